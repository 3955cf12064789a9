// Graphics mode on a text terminal: scaling keeps thin outlines, colours map to
// the terminal's palettes, and the half-block output covers the picture.
#include <gtest/gtest.h>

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
