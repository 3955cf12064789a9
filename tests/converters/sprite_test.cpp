// The sprite encoder: records byte for byte, erasure, empty boxes, the buffer limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "tests/support/scratch.h"
#include "tools/converters/sprite.h"

namespace {

using converters::sprite_output;
using testing_support::le16;
using testing_support::ScratchDir;

// Values are ints so that bytes above 127 can be listed without a narrowing error, and zero bytes
// are kept, where a string literal would end at the first one.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// The record starts with 27 fixed bytes: 8 of signature, four 16-bit fields at offsets 8, 10, 12
// and 14, and 11 zeros. Width and height are passed minus one. datasize counts everything after
// the header, collision extents included.
std::string header(int wm1, int hm1, int colsize, int datasize) {
  return bytes({3, 'O', 'Z', 'R', 3, 's', 'p', 'r'}) + le16(wm1) + le16(hm1) + le16(colsize) + le16(datasize) +
         std::string(11, '\0');
}

// Encodes into a library file in a scratch directory and hands back its bytes.
struct Encoder : ::testing::Test {
  ScratchDir dir;
  host::HeadlessMachine hm;
  // Built from hm, so it has to stay declared below it: members are initialised in declaration
  // order.
  host::MachineScope scope{hm.m};
  std::vector<std::uint8_t> page = std::vector<std::uint8_t>(65536, 0);
  // The nonzero fill makes a byte the encoder skips show up in the comparison instead of passing
  // for a zero.
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(converters::kOutputBufferBytes, 0xAA);
  host::dos::File lib;

  // sprite_output is shared global state, so its pointers are aimed at this fixture's own members
  // before each test. The library is left open because encode() begins with a seek on it.
  Encoder() {
    hm.set_cwd(dir.path());
    host::run_static_inits();
    sprite_output.source = page.data();
    sprite_output.outbuf = buffer.data();
    sprite_output.destination = converters::Destination::Library;
    sprite_output.library = &lib;
    host::dos::assign(lib, "OUT.OZL");
    host::dos::rewrite(lib);
  }
  void set(int x, int y, std::uint8_t c) { page[static_cast<std::size_t>(y * 320 + x)] = c; }
  std::uint8_t at(int x, int y) const { return page[static_cast<std::size_t>(y * 320 + x)]; }
  // Rewinds the library, encodes one box, then closes the file so that the whole record can be
  // read back. Reopening with rewrite empties it, so each call returns a single record. The pixels
  // in the box are cleared on the way, so encoding the same picture again means drawing it again.
  std::string encode(int x1, int y1, int x2, int y2, bool collision) {
    sprite_output.collision = collision;
    host::dos::seek(lib, 0);
    converters::savesprite(static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1),
                           static_cast<std::int16_t>(x2), static_cast<std::int16_t>(y2));
    host::dos::close(lib);
    EXPECT_EQ(host::dos::io_result(), 0);
    std::string all = dir.read("OUT.OZL");
    host::dos::assign(lib, "OUT.OZL");
    host::dos::rewrite(lib);
    return all;
  }
};

TEST_F(Encoder, OnePixelRecords) {
  set(7, 9, 5);
  // Nine data bytes: skip 0, run length 1, the pixel 5, the end-of-row marker FFFF and the
  // end-of-record marker FFFE.
  EXPECT_EQ(encode(7, 9, 7, 9, false), header(0, 0, 0, 9) + bytes({0, 0, 1, 0, 5, 0xFF, 0xFF, 0xFE, 0xFF}));
  set(7, 9, 5);
  std::string with = encode(7, 9, 7, 9, true);
  // Collision data adds 4 bytes per row and 4 per column, 8 for a single pixel, which takes the
  // data size from 9 to 17.
  EXPECT_EQ(with, header(0, 0, 8, 17) + bytes({0, 0, 0, 0, 0, 0, 0, 0}) +
                      bytes({0, 0, 1, 0, 5, 0xFF, 0xFF, 0xFE, 0xFF}));
  EXPECT_EQ(at(7, 9), 0);  // encoding consumes the picture
}

// The collision size comes from the corners, not from the bytes written. Here width and height are
// both 99 - 101 + 1 = -1, giving 4 * -1 + 4 * -1 = -8, stored as FFF8, while the data size is just
// the 2 bytes of the end marker.
TEST_F(Encoder, EmptyBoxesAreWrittenNotRefused) {
  // Reversed corners: no rows, no columns; the Page is not read.
  EXPECT_EQ(encode(101, 51, 99, 49, true), header(0xFFFE, 0xFFFE, 0xFFF8, 2) + bytes({0xFE, 0xFF}));
  EXPECT_EQ(encode(101, 51, 99, 49, false), header(0xFFFE, 0xFFFE, 0, 2) + bytes({0xFE, 0xFF}));
  // Rows but no columns: each row gets the entry W - 1, 0 and its end-of-row marker.
  EXPECT_EQ(encode(320, 5, 318, 6, true),
            header(0xFFFE, 1, 4 * -1 + 4 * 2, 4 + 4 + 4 + 2) + le16(-2) + le16(0) + le16(-2) + le16(0) +
                bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF}));
}

TEST_F(Encoder, TransparentBoxHasEmptyExtents) {
  std::string rec = encode(10, 10, 12, 11, true);  // W 3, H 2, nothing drawn
  // An empty row or column is stored with its extent reversed, far edge first, so it can be told
  // from one that has a pixel at offset 0.
  std::string data = le16(2) + le16(0) + le16(2) + le16(0) +                 // rows: W-1, 0
                     le16(1) + le16(0) + le16(1) + le16(0) + le16(1) + le16(0) +  // columns: H-1, 0
                     bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF});
  EXPECT_EQ(rec, header(2, 1, 20, static_cast<int>(data.size())) + data);
}

TEST_F(Encoder, RunsSkipsAndTheBoxEdge) {
  // Row 0 of the box: opaque, two transparent, opaque. Row 1: a run touching x2
  // with an opaque pixel just right of the box.
  set(20, 30, 1);
  set(23, 30, 2);
  set(22, 31, 3);
  set(23, 31, 4);
  set(24, 31, 9);  // outside
  set(19, 30, 8);  // outside
  // A skip counts from the end of the previous run, not from the box edge: row 30 gives 0,1 and
  // then 2,1. In row 31 the run stops at x2 with length 2, although column 24 is opaque too.
  std::string rec = encode(20, 30, 23, 31, true);
  std::string collision = le16(0) + le16(3) + le16(2) + le16(3) +                        // rows
                          le16(0) + le16(0) + le16(1) + le16(0) + le16(1) + le16(1) +  // columns 20, 21, 22
                          le16(0) + le16(1);                                          // column 23
  std::string stream = le16(0) + le16(1) + bytes({1}) + le16(2) + le16(1) + bytes({2}) + le16(-1) +  // row 30
                       le16(2) + le16(2) + bytes({3, 4}) + le16(-1) + le16(-2);                      // row 31
  EXPECT_EQ(rec, header(3, 1, 24, static_cast<int>(collision.size() + stream.size())) + collision + stream);
  for (int x = 20; x <= 23; ++x) {
    EXPECT_EQ(at(x, 30), 0);
    EXPECT_EQ(at(x, 31), 0);
  }
  EXPECT_EQ(at(24, 31), 9);
  EXPECT_EQ(at(19, 30), 8);
}

// The record as the format describes it, pixel by pixel: each row's opaque
// extent, then each column's, then the runs of every row.
std::string reference_record(const std::vector<std::uint8_t>& page, int x1, int y1, int x2, int y2, bool collision) {
  // Takes the picture as it was before encoding, since the encoder clears the box.
  auto px = [&](int x, int y) { return page[static_cast<std::size_t>(y * 320 + x)]; };
  std::string col;
  if (collision) {
    for (int y = y1; y <= y2; ++y) {
      // These starting values survive when no opaque pixel is found, which yields the reversed
      // extent W - 1, 0.
      int left = x2, right = x1;
      for (int x = x1; x <= x2; ++x) if (px(x, y) != 0) { left = x; break; }
      for (int x = x2; x >= x1; --x) if (px(x, y) != 0) { right = x; break; }
      col += le16(left - x1) + le16(right - x1);
    }
    for (int x = x1; x <= x2; ++x) {
      // Same fallback for columns: an empty one yields H - 1, 0.
      int top = y2, bottom = y1;
      for (int y = y1; y <= y2; ++y) if (px(x, y) != 0) { top = y; break; }
      for (int y = y2; y >= y1; --y) if (px(x, y) != 0) { bottom = y; break; }
      col += le16(top - y1) + le16(bottom - y1);
    }
  }
  std::string stream;
  for (int y = y1; y <= y2; ++y) {
    int x = x1, prev_end = x1;
    while (true) {
      while (x <= x2 && px(x, y) == 0) ++x;
      // Transparent pixels after the last run get no entry; the end-of-row marker covers them.
      if (x > x2) break;
      int end = x;
      while (end <= x2 && px(end, y) != 0) ++end;
      stream += le16(x - prev_end) + le16(end - x);
      for (int k = x; k < end; ++k) stream.push_back(static_cast<char>(px(k, y)));
      prev_end = x = end;
    }
    stream += le16(-1);
  }
  stream += le16(-2);
  const int colsize = collision ? 4 * (x2 - x1 + 1) + 4 * (y2 - y1 + 1) : 0;
  return header(x2 - x1, y2 - y1, colsize, static_cast<int>(col.size() + stream.size())) + col + stream;
}

// Boxes of every width class (under, at and over 16 and 32 columns), at the
// Page's edges, over sparse and dense random pictures: the record matches the
// pixel-by-pixel one and the box is left transparent, the rest untouched.
TEST_F(Encoder, RecordsMatchThePixelByPixelReadingOfTheFormat) {
  struct Box {
    int x1, y1, x2, y2;
  } boxes[] = {{0, 0, 0, 0},     {5, 7, 20, 9},     {3, 3, 18, 40},    {100, 50, 131, 60}, {1, 1, 33, 2},
               {288, 150, 319, 199}, {0, 180, 319, 199}, {17, 0, 63, 199}, {300, 0, 319, 0}};
  // A fixed seed gives the same pictures on each run, so a failing box can be reproduced.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const Box& b : boxes) {
    for (int density : {5, 50, 95}) {
      for (bool collision : {true, false}) {
        SCOPED_TRACE("box (" + std::to_string(b.x1) + "," + std::to_string(b.y1) + ")-(" + std::to_string(b.x2) +
                     "," + std::to_string(b.y2) + "), " + std::to_string(density) + "% opaque" +
                     (collision ? ", collision" : ""));
        for (std::size_t i = 0; i < 64000; ++i) {
          // Opaque colours run from 1 to 255; a 0 here would count as transparent and lower the
          // density.
          page[i] = static_cast<std::uint8_t>(next() % 100 < static_cast<std::uint32_t>(density) ? 1 + next() % 255 : 0);
        }
        const std::vector<std::uint8_t> before = page;
        EXPECT_EQ(encode(b.x1, b.y1, b.x2, b.y2, collision), reference_record(before, b.x1, b.y1, b.x2, b.y2, collision));
        // Counting first reports one failure per box instead of one per pixel.
        int changed_outside = 0, left_inside = 0;
        for (int y = 0; y < 200; ++y) {
          for (int x = 0; x < 320; ++x) {
            const bool inside = x >= b.x1 && x <= b.x2 && y >= b.y1 && y <= b.y2;
            if (inside) left_inside += at(x, y) != 0;
            else changed_outside += at(x, y) != before[static_cast<std::size_t>(y * 320 + x)];
          }
        }
        EXPECT_EQ(left_inside, 0);
        EXPECT_EQ(changed_outside, 0);
      }
    }
  }
}

TEST_F(Encoder, FullScreenFitsWithoutCollisionButNotWithIt) {
  // Values 1 to 250 never hit 0, so each row is a single run of 320.
  for (std::size_t i = 0; i < 64000; ++i) page[i] = static_cast<std::uint8_t>(1 + i % 250);
  std::string rec = encode(0, 0, 319, 199, false);
  EXPECT_EQ(rec.size(), 27u + 200u * (4 + 320 + 2) + 2);
  // 200 * 326 + 2 = 65202 still fits the 16-bit size field. Collision data would add 4 * 320 + 4 *
  // 200 = 2080 and make 67282, past 65535.
  EXPECT_EQ(rec.substr(14, 2), le16(200 * 326 + 2));
}

TEST(EncoderLimit, ARecordThatDoesNotFitEndsTheRunAndWritesNothing) {
  ScratchDir dir;
  host::HeadlessMachine hm;
  hm.set_cwd(dir.path());
  int code = hm.run([] {
    // Static storage keeps the buffers and the file alive after the program has ended, while
    // sprite_output still points at them.
    static std::vector<std::uint8_t> page(65536, 7);
    static std::vector<std::uint8_t> buffer(converters::kOutputBufferBytes);
    static host::dos::File lib;
    sprite_output.source = page.data();
    sprite_output.outbuf = buffer.data();
    sprite_output.collision = true;
    sprite_output.destination = converters::Destination::Library;
    sprite_output.library = &lib;
    host::dos::assign(lib, "BIG.OZL");
    host::dos::rewrite(lib);
    converters::savesprite(0, 0, 319, 199);
  });
  EXPECT_EQ(code, converters::kSpriteTooLargeExit);
  EXPECT_NE(hm.screen_text().find("Sprite (0,0)-(319,199) is too large"), std::string::npos) << hm.screen_text();
  EXPECT_EQ(dir.list(), std::vector<std::string>{});  // the unfinished library went with the program
}

TEST(SpriteNames, NumbersWithoutFill) {
  EXPECT_EQ(converters::sprite_file_name("HERO", 0), "HERO0.OZS");
  EXPECT_EQ(converters::sprite_file_name("HERO", 10), "HERO10.OZS");
  EXPECT_EQ(converters::sprite_file_name("", 3), "3.OZS");
  EXPECT_EQ(converters::with_extension("SHEET", ".pcx"), "SHEET.pcx");
  // The result is cut to 12 characters, so a ten-letter base leaves room for just ".p".
  EXPECT_EQ(converters::with_extension("ABCDEFGHIJ", ".pcx"), "ABCDEFGHIJ.p");
  // A name that already has a dot keeps its own extension.
  EXPECT_EQ(converters::with_extension("A.B", ".pcx"), "A.B");
  EXPECT_EQ(converters::with_extension("", ".pcx"), ".pcx");
}

}  // namespace
