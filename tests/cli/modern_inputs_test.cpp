// The converters on the inputs artists save today, from the command line: a PNG
// copy of a PCX sheet cuts the same sprite files and palette, an animated GIF, an
// APNG and PNG files made from an FLI's frames give the FLI's library and
// palette, a built palette keeps every colour, and what cannot be used is
// refused with nothing written. Every input is made here from small fixtures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "formats/png.h"
#include "tests/cli/run_tool.h"
#include "tests/formats/make_images.h"
#include "tests/support/fli.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::run_tool;
using testing_support::ScratchDir;
using testing_support::ToolRun;
using testing_support::tool_path;
namespace img = test_images;

// The image makers return byte vectors, while ScratchDir and the PCX writer here work with
// strings. The bytes go over unchanged, zeros included.
std::string str(const img::Bytes& b) { return {b.begin(), b.end()}; }

// --- Fixtures -------------------------------------------------------------------

// A picture of palette indices of any size, written as a PCX the way a paint
// program writes one (each line run-length encoded on its own, padded to an
// even length), as an indexed PNG, or as truecolour.
struct Picture {
  int width = 0, height = 0;
  // Row by row from the top left, width * height entries. Index 0 is the background.
  std::vector<std::uint8_t> pixels;
  // Red, green and blue in turn with 8 bits each, so colour i starts at 3 * i.
  std::array<std::uint8_t, 768> palette{};

  Picture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), 0) {}
  explicit Picture(const testing_support::Sheet& s) : Picture(320, 200) {
    pixels = s.pixels;
    palette = s.palette;
  }
  // No bounds check: x must lie in 0 to width - 1 and y in 0 to height - 1, or the index reaches
  // another row or leaves the vector.
  std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
  // Both corners belong to the frame, so x1 == x2 draws a vertical line one pixel wide. The inside
  // is not touched.
  void frame(int x1, int y1, int x2, int y2, std::uint8_t c) {
    for (int x = x1; x <= x2; ++x) at(x, y1) = at(x, y2) = c;
    for (int y = y1; y <= y2; ++y) at(x1, y) = at(x2, y) = c;
  }
  formats::Rgb colour(std::uint8_t i) const {
    return {palette[3u * i], palette[3u * i + 1], palette[3u * i + 2]};
  }

  // Builds the 128-byte header, the run-length lines, the marker byte 0x0C and the 768 palette
  // bytes, in that order. A width of 371 gives lines of 372 bytes, while the header still states
  // 370 as the last column, so a reader has to tell the padding from the picture.
  std::string pcx() const {
    const int line = width + (width & 1);
    std::string out(128, '\0');
    // PCX signature, version 5, run-length encoding, 8 bits a pixel. Together with the single
    // plane set at byte 65 this makes one byte per pixel. The window's left and top fields stay
    // zero.
    out[0] = 0x0A, out[1] = 5, out[2] = 1, out[3] = 8;
    auto put16 = [&](std::size_t at, int v) {
      out[at] = static_cast<char>(v & 0xFF);
      out[at + 1] = static_cast<char>(v >> 8);
    };
    put16(8, width - 1);
    put16(10, height - 1);
    out[65] = 1;
    put16(66, line);
    for (int y = 0; y < height; ++y) {
      int x = 0;
      while (x < line) {
        const std::uint8_t c = x < width ? pixels[static_cast<std::size_t>(y * width + x)] : 0;
        int n = 1;
        // A run ends at 63, the most its six count bits hold, and at the end of the line, so no
        // run spills into the next row. The padding byte counts as colour 0 and may join a run of
        // zeros before it.
        while (x + n < line && n < 63 && (x + n < width ? pixels[static_cast<std::size_t>(y * width + x + n)] : 0) == c) {
          ++n;
        }
        // A byte with its two top bits set reads as a count, so a single pixel of 0xC0 or more has
        // to be written as a run of one: 0xC5 becomes 0xC1 0xC5. Smaller single values go out
        // bare.
        if (n > 1 || c >= 0xC0) out += static_cast<char>(0xC0 + n);
        out += static_cast<char>(c);
        x += n;
      }
    }
    out += '\x0C';
    out.append(palette.begin(), palette.end());
    return out;
  }

  // Indexed at `bits` bits a pixel: a PLTE of 2^bits entries (the palette's first).
  std::string png_indexed(int bits) const {
    img::PngSpec s;
    s.colour = img::PngColour::Indexed;
    s.bit_depth = bits;
    s.width = width;
    s.height = height;
    s.samples.assign(pixels.begin(), pixels.end());
    // The palette has 2^bits entries, so each pixel must be below that: at 4 bits there are 16
    // entries and index 16 would point past them.
    for (int i = 0; i < (1 << bits); ++i) s.palette.push_back(colour(static_cast<std::uint8_t>(i)));
    return str(img::make_png(s));
  }
  // RGB, 8 or 16 bits a sample (a 16-bit sample repeats its byte).
  std::string png_rgb(int bits = 8) const {
    img::PngSpec s;
    s.colour = img::PngColour::Rgb;
    s.bit_depth = bits;
    s.width = width;
    s.height = height;
    for (const std::uint8_t p : pixels) {
      const formats::Rgb c = colour(p);
      // 257 is 0x101, so the product repeats the byte: 0x12 becomes 0x1212. Dropping the low half
      // gives the 8-bit colour back exactly.
      for (const std::uint8_t v : {c.r, c.g, c.b}) s.samples.push_back(bits == 16 ? static_cast<std::uint16_t>(v * 257) : v);
    }
    return str(img::make_png(s));
  }
};

// A sheet of a few sprites, all of colours below 2^bits (colours 1, 2, 3 ...
// folded into that range), on a palette whose entries past 2^bits are black,
// as an indexed PNG of that depth leaves them.
Picture sheet_in_colours(int bits, int width = 320, int height = 200) {
  // The positions need a picture wider than 240 and taller than 60. Below that the sprites would
  // run into each other or leave the pixels.
  Picture p(width, height);
  const int top = (1 << bits) - 1;
  // Gives 1 to top and never 0, so what is drawn never turns into background. At 4 bits top is 15:
  // c(14) is 15 and c(15) wraps to 1. At 1 bit each colour becomes 1.
  auto c = [top](int v) { return static_cast<std::uint8_t>(1 + (v % top)); };
  // The inside is (11,21)-(49,59), 39 by 39. The loop leaves about one pixel in five at 0, so the
  // lines of the record alternate between skips and pixels.
  p.frame(10, 20, 50, 60, c(14));
  for (int y = 21; y < 60; ++y) {
    for (int x = 11; x < 50; ++x) {
      if ((x * 3 + y) % 5 != 0) p.at(x, y) = c(x + y);
    }
  }
  // Left empty inside: a box of 39 by 24 without a single opaque pixel, which has no collision
  // box.
  p.frame(100, 5, 140, 30, c(3));
  p.frame(width - 40, height - 30, width - 1, height - 1, c(7));  // on the right and bottom edges
  // The one opaque pixel inside the corner frame, at (19,14) counted from the inside's top left.
  // The manifest test relies on that place.
  p.at(width - 20, height - 15) = c(9);
  p.at(200, height - 40) = c(1);  // a stray pixel: an empty box
  const testing_support::Sheet distinct;  // colour i = (i, 255 - i, 7i mod 256): all different
  // The used colours must differ from each other, or a truecolour copy could not be turned back
  // into the same indices.
  for (int i = 0; i <= top; ++i) {
    for (int k = 0; k < 3; ++k) p.palette[static_cast<std::size_t>(3 * i + k)] = distinct.palette[static_cast<std::size_t>(3 * i + k)];
  }
  return p;
}

// The sprite files BASE0.OZS ... of a folder, in number order.
std::vector<std::string> sprite_files(const ScratchDir& d, const std::string& base) {
  std::vector<std::string> out;
  // Stops at the first missing number, so a gap hides the files after it, and without BASE0.OZS
  // the result is empty. Callers check the count where two empty lists would compare equal.
  for (int n = 0; d.exists(base + std::to_string(n) + ".OZS"); ++n) out.push_back(d.read(base + std::to_string(n) + ".OZS"));
  return out;
}

ToolRun run_in(const ScratchDir& d, const std::string& tool, const std::vector<std::string>& args) {
  return run_tool(tool_path(tool), args, d.path());
}

// --- Sheets ---------------------------------------------------------------------

TEST(ModernSheets, APngCopyOfAPcxCutsTheSameSpritesAndPalette) {
  struct Case {
    std::string what;
    // Bounds the colours drawn as well as setting the PNG's depth, so that each index fits into
    // it.
    int bits;
    int width, height;
    bool truecolour;  // else indexed at `bits`
  };
  const std::vector<Case> cases = {
      {"indexed, 8 bits", 8, 320, 200, false},   {"indexed, 4 bits", 4, 320, 200, false},
      {"indexed, 2 bits", 2, 320, 200, false},   {"indexed, 1 bit", 1, 320, 200, false},
      {"indexed, 8 bits, 371x150", 8, 371, 150, false},  // the PCX is cut by its header's size too
      {"indexed, 4 bits, 600x420", 4, 600, 420, false},
      {"truecolour with --use-palette of the PCX", 8, 320, 200, true},
      {"truecolour, 371x150", 8, 371, 150, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Picture p = sheet_in_colours(c.bits, c.width, c.height);
    ScratchDir d;
    d.write("sheet.pcx", p.pcx());
    d.write("sheet.png", c.truecolour ? p.png_rgb() : p.png_indexed(c.bits));
    const ToolRun from_pcx = run_in(d, "pcx2ozs", {"-o", "A", "-p", "A", "sheet.pcx"});
    ASSERT_EQ(from_pcx.code, 0) << from_pcx.err;
    std::vector<std::string> args = {"-o", "B", "-p", "B", "sheet.png"};
    // Truecolour pixels carry no indices. Reading the palette from the PCX lets the tool find each
    // colour's old number, and the sprite bytes can then be the same.
    if (c.truecolour) args.insert(args.begin(), {"--use-palette", "sheet.pcx"});
    const ToolRun from_png = run_in(d, "pcx2ozs", args);
    ASSERT_EQ(from_png.code, 0) << from_png.err;
    const std::vector<std::string> a = sprite_files(d, "A"), b = sprite_files(d, "B");
    // The two framed boxes, the stray pixel and the corner frame. Without this count, two runs
    // that cut nothing would pass the comparison below.
    EXPECT_EQ(a.size(), 4u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(d.read("A.pal"), d.read("B.pal"));
  }
}

TEST(ModernSheets, AGivenPaletteFileMatchesItsSixBitColours) {
  // Every 6-bit colour distinct: (i mod 64, i / 64, 63 - i mod 64).
  Picture p = sheet_in_colours(8);
  std::string pal;
  for (int i = 0; i < 256; ++i) {
    // The first and second values together give i back, so no two entries are equal. For i = 70
    // the entry is (6, 1, 57).
    const std::uint8_t v[3] = {static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>(i / 64),
                               static_cast<std::uint8_t>(63 - i % 64)};
    for (int k = 0; k < 3; ++k) {
      pal += static_cast<char>(v[k]);
      // Widens 6 bits to 8 by repeating the top bits at the bottom: 63 becomes 255, 57 becomes 231
      // and 6 becomes 24. Shifting right by 2 returns the value in the palette file.
      p.palette[static_cast<std::size_t>(3 * i + k)] = static_cast<std::uint8_t>(v[k] << 2 | v[k] >> 4);
    }
  }
  for (const int bits : {8, 16}) {
    SCOPED_TRACE(std::to_string(bits) + " bits a sample");
    ScratchDir d;
    d.write("sheet.pcx", p.pcx());
    d.write("game.pal", pal);
    d.write("sheet.png", p.png_rgb(bits));
    // The reference takes its indices straight from the PCX. The run below has to find the same
    // indices from colours alone.
    ASSERT_EQ(run_in(d, "pcx2ozs", {"-o", "A", "sheet.pcx"}).code, 0);
    const ToolRun r = run_in(d, "pcx2ozs", {"--use-palette", "game.pal", "-o", "B", "-p", "B", "sheet.png"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sprite_files(d, "A"), sprite_files(d, "B"));
    // The palette written must be the given file byte for byte, so neither the order nor the 6-bit
    // values may change on the way.
    EXPECT_EQ(d.read("B.pal"), pal);
  }
}

// The sprite record's pixels, as a map from box position to index (0 transparent).
std::vector<std::uint8_t> record_pixels(const std::string& rec, int& w, int& h) {
  // Joins two bytes, low one first. The casts keep a byte of 0x80 or more from being extended with
  // its sign.
  auto u16 = [&](std::size_t at) { return static_cast<std::uint8_t>(rec[at]) | static_cast<std::uint8_t>(rec[at + 1]) << 8; };
  w = static_cast<std::int16_t>(u16(8)) + 1;
  h = static_cast<std::int16_t>(u16(10)) + 1;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(std::max(w, 0) * std::max(h, 0)), 0);
  // The pixels start behind the 27-byte header and a block whose length is at offset 12, so
  // records with and without collision data are both read.
  std::size_t at = 27 + static_cast<std::size_t>(u16(12));
  for (int y = 0; y < h; ++y) {
    int x = 0;
    // A line is a series of skip, count and count pixel bytes, ended by 0xFFFF in the place of a
    // skip. Skip 2, count 3 leaves x = 0 and 1 transparent and fills 2 to 4. The marker has no
    // count after it, so just its own 2 bytes are passed below.
    for (int skip = u16(at); skip != 0xFFFF; skip = u16(at)) {
      const int count = u16(at + 2);
      at += 4;
      x += skip;
      for (int i = 0; i < count; ++i) px[static_cast<std::size_t>(y * w + x++)] = static_cast<std::uint8_t>(rec[at++]);
    }
    at += 2;
  }
  return px;
}

TEST(ModernSheets, ABuiltPaletteKeepsEveryColourOfThePng) {
  // A truecolour sheet on a white background (its top-left pixel, so index 0),
  // colours whose 6-bit values differ, one frame in a colour of its own.
  const int w = 90, h = 40;
  // 240 colours (every pair of i mod 15 and i mod 16), their 6-bit values distinct.
  auto rgb = [](int i) { return formats::Rgb{static_cast<std::uint8_t>(4 * (i % 15)), static_cast<std::uint8_t>(8 * (i % 16)), 200}; };
  // White cannot come out of rgb(), whose red stays at or below 56, so a white pixel is background
  // and nothing else.
  std::vector<formats::Rgb> pixels(static_cast<std::size_t>(w * h), formats::Rgb{255, 255, 255});
  auto at = [&](int x, int y) -> formats::Rgb& { return pixels[static_cast<std::size_t>(y * w + x)]; };
  // The frame runs from (2,2) to (80,30), which leaves an inside of 77 by 27 that starts at (3,3).
  // The sizes and the offset of 3 in the checks below come from here.
  for (int x = 2; x <= 80; ++x) at(x, 2) = at(x, 30) = formats::Rgb{1, 2, 3};
  for (int y = 2; y <= 30; ++y) at(2, y) = at(80, y) = formats::Rgb{1, 2, 3};
  for (int y = 3; y < 30; ++y) {
    for (int x = 3; x < 80; ++x) {
      // Pixels where x + y divides by 3 stay white and must come out transparent. The others use
      // at most 240 colours, which with white and the frame's colour still fit into one palette of
      // 256.
      if ((x + y) % 3 != 0) at(x, y) = rgb(x * 7 + y);
    }
  }
  img::PngSpec s;
  s.colour = img::PngColour::Rgb;
  s.width = w;
  s.height = h;
  for (const formats::Rgb& c : pixels) s.samples.insert(s.samples.end(), {c.r, c.g, c.b});
  ScratchDir d;
  d.write("sheet.png", str(img::make_png(s)));
  const ToolRun r = run_in(d, "pcx2ozs", {"-o", "S", "-p", "S", "sheet.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> sprites = sprite_files(d, "S");
  ASSERT_EQ(sprites.size(), 1u);
  const std::string pal = d.read("S.pal");
  ASSERT_EQ(pal.size(), 768u);
  int bw = 0, bh = 0;
  const std::vector<std::uint8_t> px = record_pixels(sprites[0], bw, bh);
  ASSERT_EQ(bw, 77);
  ASSERT_EQ(bh, 27);
  for (int y = 0; y < bh; ++y) {
    for (int x = 0; x < bw; ++x) {
      // Compares colours, not index numbers: which index a colour gets in a built palette is up to
      // the tool, apart from 0 for the background.
      const formats::Rgb want = at(x + 3, y + 3);
      const std::uint8_t i = px[static_cast<std::size_t>(y * bw + x)];
      if (want == formats::Rgb{255, 255, 255}) {
        EXPECT_EQ(i, 0) << x << "," << y;
        continue;
      }
      // Index 0 would be skipped as transparent, so a coloured pixel that received it would vanish
      // from the sprite.
      ASSERT_NE(i, 0) << x << "," << y;
      // The palette file holds 6 bits a component, hence the shift by 2. Red 56 is stored as 14.
      EXPECT_EQ(static_cast<std::uint8_t>(pal[3u * i]), want.r >> 2) << x << "," << y;
      EXPECT_EQ(static_cast<std::uint8_t>(pal[3u * i + 1]), want.g >> 2) << x << "," << y;
      EXPECT_EQ(static_cast<std::uint8_t>(pal[3u * i + 2]), want.b >> 2) << x << "," << y;
    }
  }
  // --transparent makes another colour index 0: the frame's, so nothing is drawn.
  const ToolRun t = run_in(d, "pcx2ozs", {"--transparent", "FFFFFF", "-o", "T", "sheet.png"});
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_EQ(sprite_files(d, "T"), sprites);
}

TEST(ModernSheets, WhatCannotBeIndicesIsRefusedWithNothingWritten) {
  // Asks colour(x, y) for each pixel, row by row, and takes red, green, blue and alpha from the
  // answer, so a case can spoil a single pixel by its position.
  auto rgba_png = [](int w, int h, auto colour) {
    img::PngSpec s;
    s.colour = img::PngColour::Rgba;
    s.width = w;
    s.height = h;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::array<std::uint16_t, 4> c = colour(x, y);
        s.samples.insert(s.samples.end(), c.begin(), c.end());
      }
    }
    return str(img::make_png(s));
  };
  struct Case {
    std::string what;
    std::string png;
    std::vector<std::string> options;
    std::string message;
  };
  // The first picture has 32 * 9 = 288 different colours. With index 0 taken by the top-left one,
  // 255 places remain. Rows 0 to 7 fill them exactly, and the first pixel of row 8 is one too
  // many.
  const std::vector<Case> cases = {
      {"256 colours besides the transparent one",
       rgba_png(32, 9, [](int x, int y) { return std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(x * 8), static_cast<std::uint16_t>(y), 7, 255}; }),
       {}, "sheet.png: at byte "},
      {"a partly transparent pixel",
       rgba_png(8, 8, [](int x, int y) { return std::array<std::uint16_t, 4>{9, 9, 9, static_cast<std::uint16_t>(x == 5 && y == 6 ? 128 : 255)}; }),
       {}, "(5,6)"},
      {"a colour the given palette lacks",
       // 4 >> 2 is 1: no 6-bit entry 0 of the palette file matches it.
       rgba_png(8, 8, [](int x, int) { return std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(x == 3 ? 4 : 0), 0, 0, 255}; }),
       {"--use-palette", "black.pal"}, "040000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    d.write("sheet.png", c.png);
    // Written for each case, though one alone names it, and before the listing, so it is part of
    // the expected folder.
    d.write("black.pal", std::string(768, '\0'));
    const std::vector<std::string> before = d.list();
    std::vector<std::string> args = c.options;
    // Sprites, palette and manifest are all asked for, so whichever of them were written before
    // the refusal would show up in the listing.
    args.insert(args.end(), {"-o", "S", "-p", "S", "--manifest", "s.json", "sheet.png"});
    const ToolRun r = run_in(d, "pcx2ozs", args);
    EXPECT_EQ(r.code, 65);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(d.list(), before) << "nothing written";
  }
}

TEST(ModernSheets, TheManifestListsEverySpriteAsItWasCut) {
  const Picture p = sheet_in_colours(8, 400, 240);
  ScratchDir d;
  d.write("sheet.png", p.png_indexed(8));
  ASSERT_EQ(run_in(d, "pcx2ozs", {"-v", "-o", "S", "-p", "S", "--manifest", "sheet.json", "sheet.png"}).code, 0);
  // The same sheet without collision blocks and without a palette, to show which manifest fields
  // depend on those options and which do not.
  ASSERT_EQ(run_in(d, "pcx2ozs", {"--no-collision", "-o", "N", "--manifest", "plain.json", "sheet.png"}).code, 0);
  const nlohmann::json m = nlohmann::json::parse(d.read("sheet.json"));
  EXPECT_EQ(m["sheet"], "sheet.png");
  EXPECT_EQ(m["palette"], "S.pal");
  ASSERT_EQ(m["sprites"].size(), 4u);
  // Sprites come in reading order: this frame's top is at y = 5 and the larger one's at y = 20.
  // The box is the inside of the frame, so x = 100 + 1 and w = 140 - 100 - 1 = 39.
  const nlohmann::json& first = m["sprites"][0];
  EXPECT_EQ(first["file"], "S0.OZS");
  EXPECT_EQ(first["x"], 101);
  EXPECT_EQ(first["y"], 6);
  EXPECT_EQ(first["w"], 39);
  EXPECT_EQ(first["h"], 24);
  EXPECT_TRUE(first["collision"].is_null()) << "an empty inside has no opaque box";
  const nlohmann::json& big = m["sprites"][1];
  EXPECT_EQ(big["file"], "S1.OZS");
  EXPECT_EQ(big["x"], 11);
  EXPECT_EQ(big["w"], 39);
  // Counted from the box's own corner, not the sheet's. Opaque pixels reach all four sides, so the
  // holes in the pattern do not make it smaller.
  EXPECT_EQ(big["collision"], (nlohmann::json{{"x", 0}, {"y", 0}, {"w", 39}, {"h", 39}}));
  const nlohmann::json& stray = m["sprites"][2];  // the pixel at (200, 200)
  EXPECT_EQ(stray["x"], 201);
  // The box starts right of the pixel and ends left of it, from 201 to 199, and 199 - 201 + 1 is
  // -1. Such sizes are kept in the manifest, not turned into 0.
  EXPECT_EQ(stray["w"], -1);
  EXPECT_EQ(stray["h"], -1);
  const nlohmann::json& corner = m["sprites"][3];  // the pixel (380, 225) inside the edge frame
  // The inside of this frame starts at (361,211), so the pixel is at 380 - 361 = 19 and 225 - 211
  // = 14.
  EXPECT_EQ(corner["collision"], (nlohmann::json{{"x", 19}, {"y", 14}, {"w", 1}, {"h", 1}}));
  const nlohmann::json plain = nlohmann::json::parse(d.read("plain.json"));
  EXPECT_TRUE(plain["palette"].is_null());
  // With the option the key is missing altogether, unlike the null above, which stands for a block
  // that was wanted but has no opaque pixel to enclose.
  for (const nlohmann::json& s : plain["sprites"]) EXPECT_FALSE(s.contains("collision"));
  for (std::size_t i = 0; i < m["sprites"].size(); ++i) {
    EXPECT_EQ(m["sprites"][i]["x"], plain["sprites"][i]["x"]);
    EXPECT_TRUE(d.exists(m["sprites"][i]["file"].get<std::string>()));
  }
}

// --- Animations -----------------------------------------------------------------

// The frames of an FLI as the player draws them (from a black screen), and the
// DAC's colours after the last, 8 bits a component.
struct FliFrames {
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<formats::Rgb> colours;
};
// Steps over the 128-byte header and goes from frame to frame by the size each one states, its own
// 16-byte header included. The frame count is at offset 6.
FliFrames play(const std::string& fli) {
  FliFrames out;
  // Page and colours live across the loop because a frame may store just what changed. Clearing
  // them between frames would lose the rest of the picture.
  std::vector<std::uint8_t> page(64000, 0);
  std::array<std::uint8_t, 768> dac{};
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint8_t>(fli[at]) | static_cast<std::uint8_t>(fli[at + 1]) << 8; };
  const int count = u16(6);
  std::size_t at = 128;
  for (int f = 0; f < count; ++f) {
    const std::size_t size = u16(at) | static_cast<std::size_t>(u16(at + 2)) << 16;
    const std::vector<std::uint8_t> data(fli.begin() + static_cast<std::ptrdiff_t>(at + 16),
                                         fli.begin() + static_cast<std::ptrdiff_t>(at + size));
    engine_fli::decode_frame(data, static_cast<std::uint16_t>(u16(at + 6)), page.data(), dac);
    // Stores a copy, since the next frame is drawn over the same page.
    out.frames.push_back(page);
    at += size;
  }
  for (int i = 0; i < 256; ++i) {
    // The DAC has 6 bits a component. Repeating the top bits makes 63 into 255, and the converters
    // get the old value back by dropping two bits.
    auto e = [&](int k) { const auto v = dac[static_cast<std::size_t>(3 * i + k)]; return static_cast<std::uint8_t>(v << 2 | v >> 4); };
    out.colours.push_back({e(0), e(1), e(2)});
  }
  return out;
}

// The rectangle of pixels frame k changes from frame k - 1 (all of frame 0),
// whether any of them becomes 0 (then it is drawn whole, without transparency),
// and its pixels with the unchanged ones as index 0 (transparent) otherwise.
struct Change {
  int x = 0, y = 0, w = 320, h = 200;
  bool to_zero = false;
  std::vector<std::uint8_t> pixels;
};
// Works out the smallest picture that turns frame k - 1 into frame k, as a program that saves
// optimised animations would store it.
Change change(const FliFrames& f, std::size_t k) {
  Change c;
  const std::vector<std::uint8_t>& now = f.frames[k];
  if (k == 0) {
    c.pixels = now;
    // Frame 0 has nothing beneath it, so it is marked to be drawn whole, with index 0 as a real
    // colour.
    c.to_zero = true;
    return c;
  }
  const std::vector<std::uint8_t>& before = f.frames[k - 1];
  // The limits start inside out, so the first changed pixel sets all four of them. If x2 is still
  // -1 after the loop, nothing changed.
  int x1 = 320, y1 = 200, x2 = -1, y2 = -1;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * 320 + x);
      if (now[i] == before[i]) continue;
      x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
      // Index 0 doubles as the transparent one. A pixel that goes from 7 to 0 would be skipped and
      // still show 7, so one such pixel makes the whole rectangle opaque.
      c.to_zero = c.to_zero || now[i] == 0;
    }
  }
  if (x2 < 0) x1 = y1 = x2 = y2 = 0;  // nothing changed: one pixel, as it stands
  c = Change{x1, y1, x2 - x1 + 1, y2 - y1 + 1, c.to_zero, {}};
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * 320 + x);
      // In an opaque rectangle unchanged pixels keep their true index, because a 0 there would
      // overwrite them.
      c.pixels.push_back(c.to_zero || now[i] != before[i] ? now[i] : 0);
    }
  }
  return c;
}

std::string gif_of(const FliFrames& f, bool changes_only) {
  img::GifSpec g;
  g.width = 320;
  g.height = 200;
  g.global_table = f.colours;
  for (std::size_t k = 0; k < f.frames.size(); ++k) {
    img::GifFrame fr;
    // Whole frames are passed with to_zero set, which switches transparency off: each frame then
    // replaces the full screen.
    const Change c = changes_only ? change(f, k) : Change{0, 0, 320, 200, true, f.frames[k]};
    fr.left = c.x, fr.top = c.y, fr.width = c.w, fr.height = c.h, fr.pixels = c.pixels;
    fr.transparent = c.to_zero ? -1 : 0;
    // Frames last 5, 6 and 7 hundredths of a second. The manifest test expects 50, 60 and 70 ms,
    // and different values show up a frame that got its neighbour's time.
    fr.delay_cs = static_cast<int>(5 + k);
    g.frames.push_back(fr);
  }
  return str(img::make_gif(g));
}

std::string apng_of(const FliFrames& f, bool changes_only) {
  img::ApngSpec a;
  a.base.colour = img::PngColour::Indexed;
  a.base.width = 320;
  a.base.height = 200;
  a.base.palette = f.colours;
  a.base.trns_alpha = {0};  // entry 0 transparent: "over" keeps what is under it
  for (std::size_t k = 0; k < f.frames.size(); ++k) {
    const Change c = changes_only ? change(f, k) : Change{0, 0, 320, 200, true, f.frames[k]};
    img::ApngFrame fr;
    fr.x = c.x, fr.y = c.y, fr.width = c.w, fr.height = c.h;
    fr.delay_num = static_cast<std::uint16_t>(k + 1), fr.delay_den = 100;
    // In an APNG, 0 replaces the area, transparent pixels included, and 1 draws over it. Entry 0
    // is transparent in both cases, so replacing is what lets a pixel turn into 0.
    fr.blend = c.to_zero ? 0 : 1;
    fr.samples.assign(c.pixels.begin(), c.pixels.end());
    a.frames.push_back(fr);
  }
  return str(img::make_apng(a));
}

TEST(ModernAnimations, AGifAnApngAndPngFilesOfAnFlisFramesGiveItsLibrary) {
  const std::string fli = testing_support::fli::partial_animation();
  const FliFrames f = play(fli);
  ASSERT_EQ(f.frames.size(), 3u);
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  };
  // Each case holds the same three pictures in another container, so one FLI library serves as the
  // answer for them all.
  std::vector<Case> cases = {
      {"a GIF of whole frames", {{"anim.gif", gif_of(f, false)}}},
      {"a GIF of the changed rectangles", {{"anim.gif", gif_of(f, true)}}},
      {"an APNG of whole frames", {{"anim.png", apng_of(f, false)}}},
      {"an APNG of the changed rectangles", {{"anim.png", apng_of(f, true)}}},
  };
  Case sequence{"PNG files, one a frame", {}};
  for (std::size_t k = 0; k < f.frames.size(); ++k) {
    img::PngSpec s;
    s.width = 320, s.height = 200, s.palette = f.colours;
    s.samples.assign(f.frames[k].begin(), f.frames[k].end());
    // The names go on the command line in this order, which makes it the order of the frames.
    sequence.files.push_back({"walk-" + std::to_string(k) + ".png", str(img::make_png(s))});
  }
  cases.push_back(sequence);
  for (const bool collision : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (collision ? "" : ", --no-collision"));
      ScratchDir d;
      d.write("anim.fli", fli);
      std::vector<std::string> args = {"-o", "B", "-p", "B"};
      if (!collision) args.insert(args.begin(), "--no-collision");
      std::vector<std::string> fli_args = args;
      // Counted from the end because --no-collision may stand in front: the third from last is the
      // name after -o and the last is the one after -p. The copy is made before the inputs are
      // added, so these places hold.
      fli_args[fli_args.size() - 3] = "A", fli_args.back() = "A";
      fli_args.push_back("anim.fli");
      for (const auto& [name, bytes] : c.files) {
        d.write(name, bytes);
        args.push_back(name);
      }
      ASSERT_EQ(run_in(d, "fli2ozl", fli_args).code, 0);
      const ToolRun r = run_in(d, "fli2ozl", args);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(d.read("A.ozl"), d.read("B.ozl"));
      EXPECT_EQ(d.read("A.pal"), d.read("B.pal"));
    }
  }
}

TEST(ModernAnimations, TheManifestGivesTheBoxAndEachFramesDuration) {
  const std::string fli = testing_support::fli::partial_animation();
  const FliFrames f = play(fli);
  ScratchDir d;
  d.write("anim.fli", fli);
  d.write("anim.gif", gif_of(f, true));
  d.write("anim.png", apng_of(f, true));
  ASSERT_EQ(run_in(d, "fli2ozl", {"-o", "G", "--manifest", "g.json", "anim.gif"}).code, 0);
  ASSERT_EQ(run_in(d, "fli2ozl", {"-o", "P", "-p", "P", "--manifest", "p.json", "anim.png"}).code, 0);
  ASSERT_EQ(run_in(d, "fli2ozl", {"-o", "F", "--manifest", "f.json", "anim.fli"}).code, 0);
  const nlohmann::json g = nlohmann::json::parse(d.read("g.json"));
  EXPECT_EQ(g["library"], "G.ozl");
  EXPECT_EQ(g["inputs"], nlohmann::json::array({"anim.gif"}));
  // The area the changes cover, not the 320x200 screen. The FLI is held to the same box at the end
  // of the test.
  EXPECT_EQ(g["box"], (nlohmann::json{{"x", 100}, {"y", 50}, {"w", 41}, {"h", 41}}));
  const std::vector<int> gif_ms = {50, 60, 70}, apng_ms = {10, 20, 30};
  ASSERT_EQ(g["frames"].size(), 3u);
  const nlohmann::json p = nlohmann::json::parse(d.read("p.json"));
  EXPECT_EQ(p["palette"], "P.pal");
  const nlohmann::json fl = nlohmann::json::parse(d.read("f.json"));
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(g["frames"][k]["duration_ms"], gif_ms[k]);
    EXPECT_EQ(p["frames"][k]["duration_ms"], apng_ms[k]);
    // 5 / 70 of a second is 71.4 ms, given as 71.
    EXPECT_EQ(fl["frames"][k]["duration_ms"], 71) << "speed 5 of 1/70 s";
  }
  EXPECT_EQ(fl["box"], g["box"]);
}

TEST(ModernAnimations, FramesThatCannotBeALibraryAreRefusedWithNothingWritten) {
  const FliFrames f = play(testing_support::fli::partial_animation());
  img::GifSpec two_tables;  // 256 colours in each of two local tables: 511 in all
  // The loop variable t is the green value, so the two tables have no colour in common and cannot
  // be merged into a palette of 256.
  two_tables.width = 16, two_tables.height = 16;
  for (int t = 0; t < 2; ++t) {
    img::GifFrame fr;
    fr.width = 16, fr.height = 16;
    for (int i = 0; i < 256; ++i) {
      fr.pixels.push_back(static_cast<std::uint8_t>(i));
      fr.local_table.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(t), 9});
    }
    two_tables.frames.push_back(fr);
  }
  // A valid 4x4 picture for the mixed cases. It comes first there, so the refusal has to name the
  // second file.
  img::PngSpec small;
  small.width = 4, small.height = 4, small.palette = {{1, 2, 3}, {4, 5, 6}};
  small.samples.assign(16, 1);
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"two tables of more colours than one palette holds", {{"a.gif", str(img::make_gif(two_tables))}}, "a.gif: at byte "},
      {"a GIF cut short", {{"a.gif", gif_of(f, true).substr(0, 900)}}, "a.gif: at byte "},
      {"PNG files of two sizes", {{"a.png", str(img::make_png(small))}, {"b.png", [&] {
          // Half as wide and just as high, so 2 * 4 = 8 samples: a sound PNG whose size is the one
          // thing that does not fit.
          img::PngSpec s = small;
          s.width = 2, s.samples.assign(8, 1);
          return str(img::make_png(s));
        }()}}, "b.png: at byte "},
      {"an FLI among PNG files", {{"a.png", str(img::make_png(small))}, {"b.fli", testing_support::fli::partial_animation()}},
       "b.fli: not a PNG picture"},
      {"an APNG among PNG files", {{"a.png", str(img::make_png(small))}, {"b.png", apng_of(f, true)}},
       "b.png: an APNG holds frames of its own"},
      // 400x200 opaque pixels need 80,000 bytes and more: the record limit's own message.
      {"a frame larger than a record holds", {{"a.png", [] {
          img::PngSpec s;
          s.width = 400, s.height = 200, s.palette = {{0, 0, 0}, {9, 9, 9}, {8, 8, 8}};
          // The samples alternate between 1 and 2 and never hold 0, so no pixel can be skipped as
          // transparent and each adds a byte to the record.
          for (int i = 0; i < 400 * 200; ++i) s.samples.push_back(static_cast<std::uint16_t>(1 + i % 2));
          return str(img::make_png(s));
        }()}}, "Sprite (0,0)-(399,199) is too large: its record needs more than 65535 data bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    // The library, palette and manifest are all requested, so the listing would show any of them
    // written before the refusal.
    std::vector<std::string> args = {"-o", "L", "-p", "L", "--manifest", "l.json"};
    for (const auto& [name, bytes] : c.files) {
      d.write(name, bytes);
      args.push_back(name);
    }
    // Listed after the inputs are written, so they do not count as output.
    const std::vector<std::string> before = d.list();
    const ToolRun r = run_in(d, "fli2ozl", args);
    EXPECT_EQ(r.code, 65);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(d.list(), before) << "nothing written";
  }
}

}  // namespace

// --- The way back: ozview --sheet ------------------------------------------------

namespace {

// A library's records cut back from its sheet, joined.
std::string cut_back(const ScratchDir& d, const std::string& library, bool collision) {
  const ToolRun sheet = run_in(d, "ozview", {"--sheet", "back.png", library});
  // ASSERT cannot be used in a function that returns a value. A failed step is reported and the
  // joined string, most likely wrong by then, goes back to the caller's comparison.
  EXPECT_EQ(sheet.code, 0) << sheet.err;
  std::vector<std::string> args = {"-o", "R", "back.png"};
  if (!collision) args.insert(args.begin(), "--no-collision");
  const ToolRun cut = run_in(d, "pcx2ozs", args);
  EXPECT_EQ(cut.code, 0) << cut.err;
  std::string joined;
  for (const std::string& r : sprite_files(d, "R")) joined += r;
  return joined;
}

}  // namespace

TEST(ModernSheets, OzviewSheetOfALibraryCutsBackIntoItsRecords) {
  struct Case {
    std::string what;
    std::string fli;  // the library is made of it; empty: of the sprite files of a sheet
    bool collision;
  };
  const std::vector<Case> cases = {
      {"a library of an FLI", testing_support::fli::partial_animation(), true},
      {"a library of an FLI without collision blocks", testing_support::fli::partial_animation(), false},
      {"a library of a sample FLI", testing_support::read_file(testing_support::test_data("fli/BBALL.FLI")), true},
      {"sprite files with empty boxes and one on the sheet's edges", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    std::string library;
    if (!c.fli.empty()) {
      d.write("anim.fli", c.fli);
      std::vector<std::string> args = {"-o", "L", "-p", "L", "anim.fli"};
      if (!c.collision) args.insert(args.begin(), "--no-collision");
      ASSERT_EQ(run_in(d, "fli2ozl", args).code, 0);
      library = d.read("L.ozl");
    } else {
      // Adds boxes that are empty in other ways than the stray pixel: the first has a width of -1
      // but a height of 29, the second a width of 0 and a height of 1. Their sizes must survive
      // the trip through the picture too.
      Picture p = sheet_in_colours(8, 400, 240);
      p.frame(300, 10, 300, 40, 5);  // one pixel wide: the box (301,11)-(299,39)
      p.frame(310, 10, 311, 12, 5);  // two wide, three high: (311,11)-(310,11)
      d.write("sheet.png", p.png_indexed(8));
      // Names the palette L, the base name of the library, just as the branch for animations does.
      ASSERT_EQ(run_in(d, "pcx2ozs", {"-o", "S", "-p", "L", "sheet.png"}).code, 0);
      // Sprite files put end to end in number order make up a library, so no further tool is
      // needed here.
      for (const std::string& r : sprite_files(d, "S")) library += r;
      d.write("L.ozl", library);
    }
    // Compares the bytes of all records at once, so a change in their order, size, pixels or
    // collision blocks fails the row.
    EXPECT_EQ(cut_back(d, "L.ozl", c.collision), library);
  }
}

TEST(ModernViewer, ShowsExportsAndDescribesTheNewInputs) {
  const FliFrames f = play(testing_support::fli::partial_animation());
  Picture wide = sheet_in_colours(8, 1000, 100);
  ScratchDir d;
  d.write("wide.pcx", wide.pcx());
  d.write("anim.gif", gif_of(f, true));
  d.write("anim.png", apng_of(f, true));
  d.write("still.png", wide.png_rgb());
  struct Case {
    std::string file;
    std::string info;  // in --info's first line
    // The expected files in the order list() gives them. Animations get one numbered file per
    // frame, and single pictures keep their name without a number.
    std::vector<std::string> pngs;
    int width, height;
  };
  const std::vector<Case> cases = {
      {"wide.pcx", "decoded at the size its header states: 1000x100", {"wide.png"}, 1000, 100},
      {"anim.gif", "GIF picture, 320x200, 3 frames", {"anim-000.png", "anim-001.png", "anim-002.png"}, 320, 200},
      {"anim.png", "APNG animation, 320x200, 3 frames", {"anim-000.png", "anim-001.png", "anim-002.png"}, 320, 200},
      {"still.png", "PNG picture, 1000x100, 1 frame, colours mapped", {"still.png"}, 1000, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ToolRun info = run_in(d, "ozview", {"--info", c.file});
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find(c.info), std::string::npos) << info.out;
    // A separate folder keeps the listing to what was exported. In d, the export of still.png
    // would also have the name of its own input.
    ScratchDir out;
    const ToolRun png = run_in(d, "ozview", {"--png", out.path(), c.file});
    EXPECT_EQ(png.code, 0) << png.err;
    EXPECT_EQ(out.list(), c.pngs);
    // The size is checked on the first export alone. The names of the others are covered by the
    // listing above.
    const std::string first = out.read(c.pngs.front());
    const formats::Result<formats::png::Image> image =
        formats::png::read_info(std::vector<std::uint8_t>(first.begin(), first.end()), formats::Limits{});
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.value().width, c.width);
    EXPECT_EQ(image.value().height, c.height);
  }
}
