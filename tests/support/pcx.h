// Builds 320x200 256-colour PCX files in code, the way a paint program writes
// them: 128-byte header, each row run-length encoded on its own, then 0Ch and
// the 768 palette bytes (8 bits a component).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct Sheet {
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(64000, 0);
  std::array<std::uint8_t, 768> palette{};  // 0..255 per component

  Sheet();  // a palette with distinct values: colour c = (c, 255 - c, c * 7 mod 256)
  void set(int x, int y, std::uint8_t c) { pixels[static_cast<std::size_t>(y * 320 + x)] = c; }
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * 320 + x)]; }
  void frame(int x1, int y1, int x2, int y2, std::uint8_t c);  // one-pixel outline
  void fill(int x1, int y1, int x2, int y2, std::uint8_t c);
  std::string pcx() const;
};

// The sheets the programs' tests cut, with distinct colours so that a swap
// shows. framed_sheet: a 41x41 frame (colour 15) holding a 3x2 sprite of
// colour 200; with `second`, a 41x26 frame (colour 4) filled with colour 77;
// with `stray`, a lone pixel at (300,150), a frame whose box is empty.
Sheet framed_sheet(bool second, bool stray);
// Three frames: the first of framed_sheet, and two empty ones (21x21 of colour
// 9, 4x4 of colour 7).
std::string sheet_of_three();

}  // namespace testing_support
