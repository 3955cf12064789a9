// Graphics mode on a text terminal: scaling keeps thin outlines, colours map to
// the terminal's palettes, and the half-block output covers the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/terminal/graphics.h"

namespace {

using host::terminal::Rgb;

struct Frame {
  std::vector<std::uint8_t> px = std::vector<std::uint8_t>(64000, 0);
  std::array<std::uint8_t, 768> dac{};
  Frame() {
    for (int c = 0; c < 256; ++c) {
      dac[static_cast<std::size_t>(c * 3)] = static_cast<std::uint8_t>(c & 63);
      dac[static_cast<std::size_t>(c * 3 + 1)] = static_cast<std::uint8_t>((c >> 2) & 63);
      dac[static_cast<std::size_t>(c * 3 + 2)] = static_cast<std::uint8_t>(63 - (c & 63));
    }
    dac[255 * 3] = 63;  // the outline colour: white
    dac[255 * 3 + 1] = 63;
    dac[255 * 3 + 2] = 63;
  }
  void set(int x, int y, std::uint8_t c) { px[static_cast<std::size_t>(y * 320 + x)] = c; }
  Rgb rgb(std::uint8_t c) const {
    return {host::terminal::dac_to_8bit(dac[c * 3u]), host::terminal::dac_to_8bit(dac[c * 3u + 1]),
            host::terminal::dac_to_8bit(dac[c * 3u + 2])};
  }
};

TEST(GraphicsScaling, PictureSizeFitsWithSquarePixels) {
  struct Case {
    int cols, rows, w, h;
  } cases[] = {{80, 25, 80, 50}, {120, 25, 80, 50}, {80, 40, 80, 50}, {200, 60, 192, 120}, {320, 100, 320, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    int w = 0;
    int h = 0;
    host::terminal::picture_size(c.cols, c.rows, w, h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST(GraphicsScaling, OnePixelOutlineSurvivesOnATexturedPicture) {
  Frame f;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) f.set(x, y, static_cast<std::uint8_t>(1 + (x * 7 + y * 13) % 200));
  }
  // An outline at odd positions, so it falls inside the 4x4 blocks.
  for (int x = 41; x <= 250; ++x) {
    f.set(x, 33, 255);
    f.set(x, 151, 255);
  }
  for (int y = 33; y <= 151; ++y) {
    f.set(41, y, 255);
    f.set(250, y, 255);
  }
  auto pic = host::terminal::scale_frame(f.px.data(), f.dac.data(), 80, 50);
  const Rgb white = f.rgb(255);
  for (int ox = 12; ox <= 60; ++ox) {
    EXPECT_EQ(pic.at(ox, 33 / 4), white) << "top edge at " << ox;
    EXPECT_EQ(pic.at(ox, 151 / 4), white) << "bottom edge at " << ox;
  }
  for (int oy = 10; oy <= 36; ++oy) {
    EXPECT_EQ(pic.at(41 / 4, oy), white) << "left edge at " << oy;
    EXPECT_EQ(pic.at(250 / 4, oy), white) << "right edge at " << oy;
  }
  EXPECT_NE(pic.at(30, 20), white);  // the inside is the picture
}

// The first pass of the animation converter shows the union of the frames with
// its box drawn over the outermost pixels: black outside, the picture inside.
// Every side must stay white along its whole length at every picture size.
TEST(GraphicsScaling, UnionBoxKeepsAllFourSidesAtEverySize) {
  struct Box {
    int x1, y1, x2, y2;
  } boxes[] = {{37, 21, 282, 170}, {40, 20, 279, 179}, {1, 1, 318, 198}, {101, 57, 203, 122}, {0, 0, 319, 199}};
  struct Size {
    int w, h;
  } sizes[] = {{80, 50}, {100, 60}, {128, 80}, {160, 100}, {192, 120}, {240, 150}};
  for (const Box& b : boxes) {
    Frame f;
    for (int y = b.y1; y <= b.y2; ++y) {
      for (int x = b.x1; x <= b.x2; ++x) f.set(x, y, static_cast<std::uint8_t>(1 + (x * 5 + y * 11) % 120));
    }
    for (int x = b.x1; x <= b.x2; ++x) {
      f.set(x, b.y1, 255);
      f.set(x, b.y2, 255);
    }
    for (int y = b.y1; y <= b.y2; ++y) {
      f.set(b.x1, y, 255);
      f.set(b.x2, y, 255);
    }
    const Rgb white = f.rgb(255);
    for (const Size& s : sizes) {
      SCOPED_TRACE("box (" + std::to_string(b.x1) + "," + std::to_string(b.y1) + ")-(" + std::to_string(b.x2) + "," +
                   std::to_string(b.y2) + ") at " + std::to_string(s.w) + "x" + std::to_string(s.h));
      auto pic = host::terminal::scale_frame(f.px.data(), f.dac.data(), s.w, s.h);
      // The output row or column whose block holds a source row or column.
      auto block_of = [](int v, int src, int out) {
        for (int o = 0; o < out; ++o) {
          const int v0 = o * src / out;
          if (v >= v0 && v < std::max(v0 + 1, (o + 1) * src / out)) return o;
        }
        return out - 1;
      };
      auto out_x = [&](int x) { return block_of(x, 320, s.w); };
      auto out_y = [&](int y) { return block_of(y, 200, s.h); };
      // The corners' blocks are partly outside the box and may take its mean; the
      // sides between them must be whole.
      int missing = 0;
      for (int ox = out_x(b.x1) + 1; ox < out_x(b.x2); ++ox) {
        missing += pic.at(ox, out_y(b.y1)) != white;
        missing += pic.at(ox, out_y(b.y2)) != white;
      }
      for (int oy = out_y(b.y1) + 1; oy < out_y(b.y2); ++oy) {
        missing += pic.at(out_x(b.x1), oy) != white;
        missing += pic.at(out_x(b.x2), oy) != white;
      }
      EXPECT_EQ(missing, 0);
    }
  }
}

TEST(GraphicsScaling, FlatAreasKeepTheirColourAndEdgesAverage) {
  Frame f;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) f.set(x, y, x < 160 ? 10 : 20);
  }
  auto pic = host::terminal::scale_frame(f.px.data(), f.dac.data(), 80, 50);
  EXPECT_EQ(pic.at(0, 0), f.rgb(10));
  EXPECT_EQ(pic.at(79, 49), f.rgb(20));
  // A checkerboard has no line: its mean.
  Frame g;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) g.set(x, y, ((x + y) & 1) != 0 ? 255 : 0);
  }
  auto mean = host::terminal::scale_frame(g.px.data(), g.dac.data(), 80, 50);
  Rgb a = g.rgb(0);
  Rgb b = g.rgb(255);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(mean.at(5, 5)[static_cast<std::size_t>(k)], (a[static_cast<std::size_t>(k)] + b[static_cast<std::size_t>(k)]) / 2, 1);
  }
}

TEST(GraphicsColours, DacAndPaletteMapping) {
  EXPECT_EQ(host::terminal::dac_to_8bit(0), 0);
  EXPECT_EQ(host::terminal::dac_to_8bit(63), 255);
  EXPECT_EQ(host::terminal::dac_to_8bit(32), 130);
  struct Case {
    Rgb c;
    int index;
  } cases[] = {{{0, 0, 0}, 16}, {{255, 255, 255}, 231}, {{255, 0, 0}, 196}, {{0, 0, 255}, 21},
               {{128, 128, 128}, 244}, {{95, 135, 175}, 67}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(host::terminal::nearest_256(c.c), c.index);
  }
}

TEST(GraphicsOutput, HalfBlocksCoverThePicture) {
  Frame f;
  auto pic = host::terminal::scale_frame(f.px.data(), f.dac.data(), 80, 50);
  for (bool truecolor : {false, true}) {
    std::string out = host::terminal::render_picture(
        pic, truecolor ? host::terminal::PictureColours::Direct : host::terminal::PictureColours::Cube);
    std::size_t blocks = 0;
    for (std::size_t p = out.find("\u2580"); p != std::string::npos; p = out.find("\u2580", p + 1)) ++blocks;
    EXPECT_EQ(blocks, 80u * 25u);
    EXPECT_NE(out.find("\x1b[25;1H"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[26;1H"), std::string::npos);
    EXPECT_NE(out.find(truecolor ? "\x1b[38;2;" : "\x1b[38;5;"), std::string::npos);
  }
}

}  // namespace
