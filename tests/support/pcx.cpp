/*
 * Draws test pictures into a 320x200 pixel array and encodes them as PCX bytes. Drawing calls
 * overwrite what earlier ones left, and pcx() reads the finished pixels and palette without
 * changing them.
 */
#include "tests/support/pcx.h"

namespace testing_support {

Sheet::Sheet() {
  for (int c = 0; c < 256; ++c) {
    palette[static_cast<std::size_t>(c * 3)] = static_cast<std::uint8_t>(c);
    palette[static_cast<std::size_t>(c * 3 + 1)] = static_cast<std::uint8_t>(255 - c);
    palette[static_cast<std::size_t>(c * 3 + 2)] = static_cast<std::uint8_t>((c * 7) & 0xFF);
  }
}

void Sheet::frame(int x1, int y1, int x2, int y2, std::uint8_t c) {
  for (int x = x1; x <= x2; ++x) {
    set(x, y1, c);
    set(x, y2, c);
  }
  for (int y = y1; y <= y2; ++y) {
    set(x1, y, c);
    set(x2, y, c);
  }
}

// Both corners are inclusive and unchecked, so they must lie within 0..319 and 0..199.
void Sheet::fill(int x1, int y1, int x2, int y2, std::uint8_t c) {
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) set(x, y, c);
  }
}

std::string Sheet::pcx() const {
  std::string out(128, '\0');
  out[0] = 0x0A;  // manufacturer
  out[1] = 5;     // version
  out[2] = 1;     // run-length encoding
  out[3] = 8;     // bits per pixel
  // The last column, not the width, low byte first: 319 is 3Fh 01h.
  out[8] = static_cast<char>(319 & 0xFF);
  out[9] = static_cast<char>(319 >> 8);
  out[10] = static_cast<char>(199);
  out[65] = 1;  // planes
  out[66] = static_cast<char>(320 & 0xFF);
  out[67] = static_cast<char>(320 >> 8);
  for (int y = 0; y < 200; ++y) {
    int x = 0;
    while (x < 320) {
      std::uint8_t c = at(x, y);
      // A count has six bits, so a blank row becomes five runs of 63 and one of 5.
      int n = 1;
      while (x + n < 320 && n < 63 && at(x + n, y) == c) ++n;
      // Bytes from C0h up read as counts, so even a single pixel of colour 200 needs a prefix: C1h
      // C8h.
      if (n > 1 || c >= 0xC0) out.push_back(static_cast<char>(0xC0 + n));
      out.push_back(static_cast<char>(c));
      x += n;
    }
  }
  out.push_back(0x0C);
  for (std::uint8_t b : palette) out.push_back(static_cast<char>(b));
  return out;
}

Sheet framed_sheet(bool second, bool stray) {
  Sheet s;
  s.frame(10, 20, 50, 60, 15);
  s.fill(20, 30, 22, 31, 200);
  if (second) {
    s.frame(100, 5, 140, 30, 4);
    s.fill(101, 6, 139, 29, 77);
  }
  if (stray) s.set(300, 150, 9);
  return s;
}

std::string sheet_of_three() {
  Sheet s = framed_sheet(false, false);
  s.frame(100, 20, 120, 40, 9);
  s.frame(5, 100, 8, 103, 7);
  return s.pcx();
}

}  // namespace testing_support
