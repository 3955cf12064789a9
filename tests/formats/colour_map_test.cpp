// The exact colour mapper: a built palette holds the transparent colour at 0 and
// then the colours in the order they first appear, over frames; 255 others fit
// and one more is refused naming its pixel; partly transparent pixels are
// refused; a given palette takes each colour at its lowest index, and a .pal's
// 6-bit entries match every usual expansion of themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/colour_map.h"

namespace {

using formats::ColourMapper;
using formats::ColourOptions;
using formats::GivenPalette;
using formats::Rgb;
using Bytes = std::vector<std::uint8_t>;

struct Px {
  std::uint8_t r, g, b, a = 255;
};

Bytes rgba(const std::vector<Px>& pixels) {
  Bytes out;
  for (const Px& p : pixels) out.insert(out.end(), {p.r, p.g, p.b, p.a});
  return out;
}

Rgb entry(const formats::Rgb8Palette& p, int i) {
  const auto at = static_cast<std::size_t>(3 * i);
  return {p[at], p[at + 1], p[at + 2]};
}

GivenPalette given(const std::vector<Rgb>& colours, bool six_bit = false) {
  GivenPalette g;
  g.entries = static_cast<int>(colours.size());
  g.six_bit = six_bit;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    g.colours[3 * i] = colours[i].r;
    g.colours[3 * i + 1] = colours[i].g;
    g.colours[3 * i + 2] = colours[i].b;
  }
  return g;
}

constexpr Px kSky{10, 20, 30}, kRed{200, 0, 0}, kGreen{0, 210, 0}, kBlue{0, 0, 220};

TEST(ColourMap, BuiltPaletteIsTransparentThenFirstAppearanceOverFrames) {
  struct Case {
    const char* name;
    ColourOptions options;
    bool has_alpha;
    std::vector<Px> frame1, frame2;  // 3x2 each
    Bytes indices1, indices2;
    std::vector<Rgb> palette;
  };
  ColourOptions keyed_green;
  keyed_green.transparent = Rgb{0, 210, 0};
  const Px clear{1, 2, 3, 0};
  const std::vector<Case> cases = {
      {"the top-left pixel is the background", {}, false,
       {kSky, kRed, kGreen, kRed, kSky, kBlue}, {kBlue, kSky, kGreen, kRed, kRed, kRed},
       {0, 1, 2, 1, 0, 3}, {3, 0, 2, 1, 1, 1}, {{10, 20, 30}, {200, 0, 0}, {0, 210, 0}, {0, 0, 220}}},
      {"the given colour is the background", keyed_green, false,
       {kSky, kRed, kGreen, kRed, kSky, kBlue}, {kGreen, kGreen, kGreen, kGreen, kGreen, kSky},
       {1, 2, 0, 2, 1, 3}, {0, 0, 0, 0, 0, 1}, {{0, 210, 0}, {10, 20, 30}, {200, 0, 0}, {0, 0, 220}}},
      // With alpha, only alpha 0 is transparent: an opaque top-left is a colour.
      {"alpha input", {}, true,
       {kSky, clear, kRed, clear, kSky, kBlue}, {clear, clear, clear, kGreen, kRed, kSky},
       {1, 0, 2, 0, 1, 3}, {0, 0, 0, 4, 2, 1}, {{0, 0, 0}, {10, 20, 30}, {200, 0, 0}, {0, 0, 220}, {0, 210, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColourMapper m(c.options, c.has_alpha, true);
    Bytes out;
    ASSERT_FALSE(m.map(rgba(c.frame1), 3, 2, 0, 0, out).has_value());
    EXPECT_EQ(out, c.indices1);
    ASSERT_FALSE(m.map(rgba(c.frame2), 3, 2, 1, 0, out).has_value());
    EXPECT_EQ(out, c.indices2);
    ASSERT_EQ(m.entries(), static_cast<int>(c.palette.size()));
    for (int i = 0; i < m.entries(); ++i) EXPECT_EQ(entry(m.palette(), i), c.palette[static_cast<std::size_t>(i)]) << i;
    for (int i = m.entries(); i < 256; ++i) EXPECT_EQ(entry(m.palette(), i), (Rgb{0, 0, 0})) << i;
  }
}

TEST(ColourMap, TwoHundredFiftyFiveColoursBesidesTransparentFitAndOneMoreIsNamed) {
  // 16x16: the background at (0,0), then 255 distinct colours; the 256th other
  // colour sits at (3,1) of the second frame.
  std::vector<Px> full{kSky};
  for (int i = 1; i < 256; ++i) full.push_back(Px{static_cast<std::uint8_t>(i), 7, static_cast<std::uint8_t>(255 - i)});
  ColourMapper m({}, false, true);
  Bytes out;
  ASSERT_FALSE(m.map(rgba(full), 16, 16, 0, 0, out).has_value());
  EXPECT_EQ(m.entries(), 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], i);

  std::vector<Px> next(16 * 2, kSky);
  next[16 + 3] = Px{1, 2, 3};
  const auto e = m.map(rgba(next), 16, 2, 1, 99, out);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, formats::ErrorKind::Colours);
  EXPECT_EQ(e->offset, 99u);
  EXPECT_EQ(e->what, "pixel (3,1) of frame 2 has the colour 010203: more than 255 colours besides the transparent one");
}

TEST(ColourMap, PartlyTransparentPixelsAreRefusedInBothWays) {
  for (const bool with_palette : {false, true}) {
    SCOPED_TRACE(with_palette ? "given palette" : "built palette");
    ColourOptions o;
    if (with_palette) o.use_palette = given({{200, 0, 0}});
    ColourMapper m(o, true, false);
    Bytes out;
    const auto e = m.map(rgba({kRed, Px{200, 0, 0, 0}, kRed, kRed, Px{200, 0, 0, 254}, kRed}), 3, 2, 0, 5, out);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, formats::ErrorKind::Colours);
    EXPECT_EQ(e->what, "pixel (1,1) is partly transparent (alpha 254): a sprite pixel is either opaque or transparent");
  }
}

TEST(ColourMap, GivenPaletteTakesTheLowestIndexAndNamesAMissingColour) {
  ColourOptions o;
  // Red twice (3 and 5): 3 wins. Blue at 6 is past the entries given: not matched.
  o.use_palette = given({{10, 20, 30}, {0, 0, 0}, {0, 210, 0}, {200, 0, 0}, {9, 9, 9}, {200, 0, 0}});
  o.use_palette->colours[18] = 0;
  o.use_palette->colours[19] = 0;
  o.use_palette->colours[20] = 220;
  ColourMapper m(o, true, true);
  Bytes out;
  const Px clear{77, 77, 77, 0};
  ASSERT_FALSE(m.map(rgba({kSky, kRed, clear, kGreen, Px{0, 0, 0}, kRed}), 3, 2, 0, 0, out).has_value());
  EXPECT_EQ(out, (Bytes{0, 3, 0, 2, 1, 3}));
  EXPECT_EQ(m.entries(), 6);
  EXPECT_EQ(entry(m.palette(), 5), (Rgb{200, 0, 0}));

  const auto e = m.map(rgba({kSky, kSky, kSky, kSky, kSky, kBlue}), 3, 2, 6, 40, out);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, formats::ErrorKind::Colours);
  EXPECT_EQ(e->offset, 40u);
  EXPECT_EQ(e->what, "pixel (2,1) of frame 7 has the colour 0000DC, which is not in the palette");
}

TEST(ColourMap, SixBitEntriesMatchEveryUsualExpansion) {
  // Entry v holds (v, 63 - v, v / 2) for v = 0..63; entry 64 repeats entry 5.
  std::vector<Rgb> pal;
  for (int v = 0; v < 64; ++v) {
    pal.push_back(Rgb{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(63 - v), static_cast<std::uint8_t>(v / 2)});
  }
  pal.push_back(pal[5]);
  ColourOptions o;
  o.use_palette = given(pal, true);
  ColourMapper m(o, false, false);
  const std::vector<std::pair<const char*, std::uint8_t (*)(int)>> expansions = {
      {"v << 2 | v >> 4", [](int v) { return static_cast<std::uint8_t>(v << 2 | v >> 4); }},
      {"v << 2", [](int v) { return static_cast<std::uint8_t>(v << 2); }},
      {"v * 255 / 63 rounded", [](int v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); }},
      {"v << 2 | 3", [](int v) { return static_cast<std::uint8_t>(v << 2 | 3); }},
  };
  for (const auto& [name, expand] : expansions) {
    SCOPED_TRACE(name);
    std::vector<Px> pixels;
    for (int v = 0; v < 64; ++v) pixels.push_back(Px{expand(v), expand(63 - v), expand(v / 2)});
    Bytes out;
    ASSERT_FALSE(m.map(rgba(pixels), 64, 1, 0, 0, out).has_value());
    for (int v = 0; v < 64; ++v) EXPECT_EQ(out[static_cast<std::size_t>(v)], v);
  }
  // The palette handed on shows the 6-bit values in 8 bits, so that >> 2 gives them back.
  EXPECT_EQ(entry(m.palette(), 63), (Rgb{255, 0, 125}));
  EXPECT_EQ(entry(m.palette(), 64), (Rgb{20, 235, 8}));
}

}  // namespace
