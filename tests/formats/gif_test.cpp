// GIF input: one colour table keeps the file's indices; every disposal method
// with and without transparency, on kept indices and on mapped colours;
// interlaced images; images past the screen clipped; local tables joined into
// one palette or refused naming the frame; delays; an animation stored as
// changed rectangles with transparency equal to the same stored whole; limits
// and damage.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/gif.h"
#include "tests/formats/checks.h"
#include "tests/formats/make_images.h"

namespace {

using formats::DecodeOptions;
using formats::ErrorKind;
using formats::IndexedFrames;
using formats::Rgb;
using test_images::Bytes;
using test_images::GifFrame;
using test_images::GifSpec;
using Ids = std::vector<int>;

// Colour ids: 1 red, 2 green, 3 blue, 4 white; id 0 is transparent.
const std::vector<Rgb> kColours = {{0, 0, 0}, {200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {250, 250, 250}};

formats::Result<IndexedFrames> decode(const Bytes& b, const DecodeOptions& o = {}) { return formats::gif::decode(b, o); }

// Builds one image of a GifSpec. The pixels must hold width x height indices, because make_gif
// cuts the rows out of them by width. A transparent value of -1 means no index is transparent.
// Delay, interlacing, local table and control block keep their defaults, and tests set those on
// the returned frame.
GifFrame frame(int left, int top, int width, int height, std::vector<std::uint8_t> pixels, int disposal = 0,
               int transparent = -1) {
  GifFrame f;
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  f.pixels = std::move(pixels);
  f.disposal = disposal;
  f.transparent = transparent;
  return f;
}

// What each pixel shows, as a colour id, through the result's palette.
std::vector<Ids> shown(const IndexedFrames& f) {
  std::vector<Ids> out;
  for (const formats::Frame& fr : f.frames) {
    Ids ids;
    for (const std::uint8_t index : fr.pixels) {
      // Index 0 is reported as 0 without looking at the palette, since it stands for transparent
      // in the result. Any other index begins at -1 and keeps it when no listed colour matches.
      // The search starts at 1, so black at a non-zero index also gives -1.
      int id = index == 0 ? 0 : -1;
      for (std::size_t k = 1; k < kColours.size() && index != 0; ++k) {
        if (kColours[k] == Rgb{f.palette[3 * index], f.palette[3 * index + 1], f.palette[3 * index + 2]}) {
          id = static_cast<int>(k);
        }
      }
      ids.push_back(id);
    }
    out.push_back(ids);
  }
  return out;
}

// The trailing 0 in the second case shows that bytes after the signature do no harm, while the
// last case, one byte short of a signature, must be refused rather than read past its end.
TEST(Gif, SniffTakesBothVersions) {
  EXPECT_TRUE(formats::gif::sniff(Bytes{'G', 'I', 'F', '8', '7', 'a'}));
  EXPECT_TRUE(formats::gif::sniff(Bytes{'G', 'I', 'F', '8', '9', 'a', 0}));
  EXPECT_FALSE(formats::gif::sniff(Bytes{'G', 'I', 'F', '8', '8', 'a'}));
  EXPECT_FALSE(formats::gif::sniff(Bytes{'G', 'I', 'F', '8', '9'}));
}

TEST(Gif, OneTableKeepsTheIndicesAndTheTable) {
  GifSpec g{3, 2, {kColours.begin(), kColours.end()}, {}};  // 5 colours: a table of 8
  // Index 7 points at a padding entry and repeats the colour of entry 0, yet it must come back as
  // 7: kept indices are not merged by colour.
  g.frames.push_back(frame(0, 0, 3, 2, {0, 1, 2, 3, 4, 7}));
  g.frames.push_back(frame(0, 0, 3, 2, {4, 4, 3, 3, 0, 0}));
  // make_table pads this copy just as it pads the global table, so both hold the same 8 entries
  // and the indices of frame 2 need no mapping.
  g.frames[1].local_table = g.global_table;  // the same table again, as a local one
  const Bytes file = test_images::make_gif(g);
  const auto r = decode(file);
  ASSERT_TRUE(r.ok()) << r.error().what;
  const IndexedFrames& f = r.value();
  EXPECT_TRUE(f.indexed);
  EXPECT_EQ(f.width, 3);
  EXPECT_EQ(f.height, 2);
  EXPECT_EQ(f.data_end, file.size());
  ASSERT_EQ(f.frames.size(), 2u);
  EXPECT_EQ(f.frames[0].pixels, (Bytes{0, 1, 2, 3, 4, 7}));
  EXPECT_EQ(f.frames[1].pixels, (Bytes{4, 4, 3, 3, 0, 0}));
  EXPECT_EQ(f.palette_entries, 8);
  for (std::size_t i = 0; i < 8; ++i) {
    // Entries 5 to 7 are the black padding added when the five colours were rounded up to a table
    // of 8.
    const Rgb want = i < kColours.size() ? kColours[i] : Rgb{0, 0, 0};
    EXPECT_EQ((Rgb{f.palette[3 * i], f.palette[3 * i + 1], f.palette[3 * i + 2]}), want) << i;
  }
}

TEST(Gif, EveryDisposalWithAndWithoutTransparency) {
  // The expected ids are the whole 3x2 canvas, row by row. A frame's disposal takes effect only
  // after it has been shown, so it is visible in third, not in second. With "background", pixels
  // (1,1) and (2,1) are cleared before blue is drawn, giving {3,1,1,1,0,0}; with "previous" they
  // return to red, giving {3,1,1,1,1,1}.
  struct Case {
    const char* name;
    int disposal, transparent;
    Ids second, third;
  };
  // 3x2 screen: frame 1 fills it with red; frame 2 puts (index 0, green) at
  // (1,1)-(2,1) with the disposal under test; frame 3 puts blue at (0,0).
  const std::vector<Case> cases = {
      {"unspecified", 0, 0, {1, 1, 1, 1, 1, 2}, {3, 1, 1, 1, 1, 2}},
      {"keep", 1, 0, {1, 1, 1, 1, 1, 2}, {3, 1, 1, 1, 1, 2}},
      {"background", 2, 0, {1, 1, 1, 1, 1, 2}, {3, 1, 1, 1, 0, 0}},
      {"previous", 3, 0, {1, 1, 1, 1, 1, 2}, {3, 1, 1, 1, 1, 1}},
      {"keep, opaque index 0", 1, -1, {1, 1, 1, 1, 0, 2}, {3, 1, 1, 1, 0, 2}},
      {"background, opaque index 0", 2, -1, {1, 1, 1, 1, 0, 2}, {3, 1, 1, 1, 0, 0}},
      {"previous, opaque index 0", 3, -1, {1, 1, 1, 1, 0, 2}, {3, 1, 1, 1, 1, 1}},
  };
  for (const bool mapped : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mapped ? "mapped, " : "indices kept, ") + c.name);
      GifSpec g{3, 2, {kColours.begin(), kColours.begin() + 4}, {}};
      g.frames.push_back(frame(0, 0, 3, 2, {1, 1, 1, 1, 1, 1}, 1));
      // With index 0 transparent, the first pixel leaves the red of frame 1 in place; with -1 it
      // overwrites the red with index 0, which shown() reports as 0. That is the only difference
      // between the two groups of cases in second.
      g.frames.push_back(frame(1, 1, 2, 1, {0, 2}, c.disposal, c.transparent));
      g.frames.push_back(frame(0, 0, 1, 1, {3}));
      DecodeOptions o;
      if (mapped) {
        // Frame 3 with a table of its own (blue at 1): the colours are mapped,
        // through a palette of black and the three colours, so that opaque
        // index 0 (black) is index 0 again.
        g.frames[2].local_table = {{0, 0, 0}, {10, 10, 200}};
        g.frames[2].pixels = {1};
        o.colours.use_palette.emplace();
        o.colours.use_palette->entries = 4;
        for (std::size_t i = 0; i < 4; ++i) {
          o.colours.use_palette->colours[3 * i] = kColours[i].r;
          o.colours.use_palette->colours[3 * i + 1] = kColours[i].g;
          o.colours.use_palette->colours[3 * i + 2] = kColours[i].b;
        }
      }
      const auto r = decode(test_images::make_gif(g), o);
      ASSERT_TRUE(r.ok()) << r.error().what;
      // Checks that each half of the outer loop really took its own path; otherwise the mapped
      // cases could pass while repeating the kept-index ones.
      EXPECT_EQ(r.value().indexed, !mapped);
      const std::vector<Ids> want = {{1, 1, 1, 1, 1, 1}, c.second, c.third};
      EXPECT_EQ(shown(r.value()), want);
    }
  }
}

TEST(Gif, ATransparentIndexOtherThanZeroBecomesZero) {
  GifSpec g{4, 1, {kColours.begin(), kColours.begin() + 4}, {}};
  g.frames.push_back(frame(0, 0, 4, 1, {1, 2, 3, 2}, 1));
  // Index 3 is blue in frame 1 but transparent here, and index 0 is opaque black, so the file's
  // numbering cannot be kept when 0 has to mean transparent.
  g.frames.push_back(frame(0, 0, 4, 1, {3, 3, 1, 0}, 1, 3));  // index 3 (blue) is transparent here
  const auto r = decode(test_images::make_gif(g));
  ASSERT_TRUE(r.ok()) << r.error().what;
  EXPECT_FALSE(r.value().indexed);
  // Blue is still a colour in frame 1; index 0 (black) is opaque in frame 2.
  const std::vector<Ids> want = {{1, 2, 3, 2}, {1, 2, 1, -1}};
  // In frame 2 the two transparent pixels let red and green of frame 1 through, then comes red,
  // then black. Black has a palette entry of its own but is not among the ids shown() searches,
  // hence the -1.
  EXPECT_EQ(shown(r.value()), want);
  EXPECT_EQ(r.value().frames[1].pixels[3], 4);  // black: the fourth colour met
}

TEST(Gif, InterlacedImagesDecodeAsTheirRows) {
  // 11 rows: every pass of the interlace holds some.
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 11; ++y) {
    // The values run from 1 to 4, and neighbouring rows start differently: row 0 with 1, row 1
    // with 4, row 2 with 3. A row put in its neighbour's place therefore shows.
    for (int x = 0; x < 5; ++x) px.push_back(static_cast<std::uint8_t>(1 + (y * 3 + x) % 4));  // rows differ
  }
  GifSpec g{5, 11, {kColours.begin(), kColours.end()}, {frame(0, 0, 5, 11, px)}};
  // The pixels stay in top-to-bottom order here; make_gif stores rows 0, 8, 4, 2, 6, 10, 1, 3, 5,
  // 7, 9, and the decoder has to undo that to give px back.
  g.frames[0].interlaced = true;
  const auto r = decode(test_images::make_gif(g));
  ASSERT_TRUE(r.ok()) << r.error().what;
  EXPECT_EQ(r.value().frames.at(0).pixels, px);
}

TEST(Gif, ImagesPastTheScreenAreClipped) {
  GifSpec g{4, 3, {kColours.begin(), kColours.end()}, {}};
  g.frames.push_back(frame(2, 1, 3, 3, {1, 2, 3, 4, 1, 2, 3, 4, 1}));  // 2x2 of it shows
  g.frames.push_back(frame(5, 5, 2, 1, {4, 4}));                        // none of it shows
  // The image is 6 wide on a screen 4 wide, so its rows must still be stepped by 6: pixel 6 is
  // (0,1), and a step of 4 would put it at (2,1).
  g.frames.push_back(frame(0, 0, 6, 4, std::vector<std::uint8_t>(24, 4)));
  g.frames.back().pixels[0] = 0;
  g.frames.back().pixels[5] = 0;  // (5,0): outside
  g.frames.back().pixels[6] = 3;  // (0,1)
  g.frames.back().transparent = 0;
  const auto r = decode(test_images::make_gif(g));
  ASSERT_TRUE(r.ok()) << r.error().what;
  ASSERT_EQ(r.value().frames.size(), 3u);
  // The visible part is the left two columns of the image's first two rows: 1, 2 from the first
  // and 4, 1 from the second. The third value of each row is skipped, not carried over into the
  // next row.
  EXPECT_EQ(r.value().frames[0].pixels, (Bytes{0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 4, 1}));
  // An image wholly outside the screen still counts as a frame, and it shows the canvas unchanged.
  EXPECT_EQ(r.value().frames[1].pixels, r.value().frames[0].pixels);
  EXPECT_EQ(r.value().frames[2].pixels, (Bytes{0, 4, 4, 4, 3, 4, 4, 4, 4, 4, 4, 4}));
}

TEST(Gif, LocalTablesAreJoinedInOrderOfAppearance) {
  GifSpec g{3, 1, {}, {}};
  g.frames.push_back(frame(0, 0, 3, 1, {0, 1, 2}, 1, 0));
  g.frames[0].local_table = {{0, 0, 0}, kColours[1], kColours[2]};
  g.frames.push_back(frame(0, 0, 3, 1, {3, 2, 1}, 1, 0));
  // The transparent entry here differs from the one in frame 1, but neither is ever shown, so
  // neither takes a place in the joined palette.
  g.frames[1].local_table = {{9, 9, 9}, kColours[3], kColours[1], kColours[4]};
  const auto r = decode(test_images::make_gif(g));
  ASSERT_TRUE(r.ok()) << r.error().what;
  const IndexedFrames& f = r.value();
  EXPECT_FALSE(f.indexed);
  EXPECT_EQ(f.frames.at(0).pixels, (Bytes{0, 1, 2}));
  // Order of appearance means the order of pixels, not of table entries. Frame 1 gave red 1 and
  // green 2; frame 2 meets white first, which becomes 3, then red again, then blue, which becomes
  // 4. With index 0 that makes 5 entries.
  EXPECT_EQ(f.frames.at(1).pixels, (Bytes{3, 1, 4}));
  EXPECT_EQ(f.palette_entries, 5);
  EXPECT_EQ(shown(f), (std::vector<Ids>{{0, 1, 2}, {4, 1, 3}}));

  // With a given palette, every colour must be in it.
  DecodeOptions o;
  o.colours.use_palette.emplace();
  // The palette holds black, red, green and blue but no white, so frame 1 maps and the first pixel
  // of frame 2 does not. In the message frames count from 1 and pixels from 0.
  o.colours.use_palette->entries = 4;
  for (std::size_t i = 0; i < 4; ++i) {
    o.colours.use_palette->colours[3 * i] = kColours[i].r;
    o.colours.use_palette->colours[3 * i + 1] = kColours[i].g;
    o.colours.use_palette->colours[3 * i + 2] = kColours[i].b;
  }
  const auto missing = decode(test_images::make_gif(g), o);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().what, "pixel (0,0) of frame 2 has the colour FAFAFA, which is not in the palette");
}

TEST(Gif, TablesWhoseUnionPassesTwoHundredFiftyFiveColoursAreRefusedNamingTheFrame) {
  // Frame 1 shows 200 colours, frame 2 another 100 (55 fit).
  auto table = [](int base) {
    // The base goes into green, so tables made with different bases share no colour and nothing in
    // frame 2 can reuse an entry of frame 1.
    std::vector<Rgb> t;
    for (int i = 0; i < 256; ++i) t.push_back(Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(base), 0});
    return t;
  };
  std::vector<std::uint8_t> first, second;
  for (int i = 0; i < 200; ++i) first.push_back(static_cast<std::uint8_t>(i + 1));
  for (int i = 0; i < 200; ++i) second.push_back(static_cast<std::uint8_t>(i < 100 ? 1 + i : 101 + i % 100));
  GifSpec g{200, 1, {}, {frame(0, 0, 200, 1, first, 1, 0), frame(0, 0, 200, 1, second, 1, 0)}};
  g.frames[0].local_table = table(1);
  g.frames[1].local_table = table(2);
  const auto r = decode(test_images::make_gif(g));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Colours);
  // Frame 1 takes 200 of the 255 places, so pixels 0 to 54 of frame 2 fill the remaining 55. Pixel
  // 55 has index 56, which is 0x38, in the table with base 2: the colour 380200.
  EXPECT_EQ(r.error().what, "pixel (55,0) of frame 2 has the colour 380200: more than 255 colours besides the transparent one");
}

TEST(Gif, DelaysAreCentiseconds) {
  GifSpec g{1, 1, {kColours.begin(), kColours.begin() + 2}, {}};
  for (const int cs : {0, 5, 100, 65535}) {
    g.frames.push_back(frame(0, 0, 1, 1, {1}));
    g.frames.back().delay_cs = cs;
  }
  g.frames.push_back(frame(0, 0, 1, 1, {1}));
  // Without a control block the file states no delay at all, and the frame must come out with 0,
  // not with the delay of the frame before it.
  g.frames.back().control = false;
  const auto r = decode(test_images::make_gif(g));
  ASSERT_TRUE(r.ok()) << r.error().what;
  std::vector<std::uint32_t> ms;
  for (const formats::Frame& f : r.value().frames) ms.push_back(f.duration_ms);
  // The largest delay a GIF can hold, 65535 centiseconds, becomes 655350 ms, which no longer fits
  // in 16 bits.
  EXPECT_EQ(ms, (std::vector<std::uint32_t>{0, 50, 1000, 655350, 0}));
}

// Four frames of 8x6 in 16 colours, each changing a rectangle of the one before
// to non-zero colours; stored whole, or as the changed rectangles with the
// unchanged pixels transparent (index 0), they decode alike.
TEST(Gif, ChangedRectanglesWithTransparencyDecodeAsTheWholeFrames) {
  constexpr int kW = 8, kH = 6;
  std::vector<Bytes> frames(1, Bytes(kW * kH));
  for (int i = 0; i < kW * kH; ++i) frames[0][static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 5);
  struct Box {
    int x, y, w, h;
  };
  const Box boxes[] = {{1, 1, 3, 2}, {5, 0, 3, 6}, {0, 5, 8, 1}};
  for (const Box& b : boxes) {
    Bytes next = frames.back();
    for (int y = b.y; y < b.y + b.h; ++y) {
      for (int x = b.x; x < b.x + b.w; ++x) {
        const auto at = static_cast<std::size_t>(y * kW + x);
        // New values lie between 1 and 15, never 0, because a pixel changed to 0 would read as
        // transparent in the rectangle version and let the old colour through. At (1,1) the old
        // value 9 % 5 = 4 becomes 1 + (4 + 1 + 7) % 15 = 13. Pixels whose x + y divides by 3 stay
        // unchanged, so each rectangle has some to leave transparent.
        if ((x + y) % 3 != 0) next[at] = static_cast<std::uint8_t>(1 + (next[at] + x * y + 7) % 15);
      }
    }
    frames.push_back(next);
  }
  std::vector<Rgb> table;
  for (int i = 0; i < 16; ++i) table.push_back(Rgb{static_cast<std::uint8_t>(i * 16), 100, static_cast<std::uint8_t>(255 - i)});
  GifSpec whole{kW, kH, table, {}}, changed{kW, kH, table, {}};
  for (std::size_t k = 0; k < frames.size(); ++k) {
    whole.frames.push_back(frame(0, 0, kW, kH, frames[k], 1));
    if (k == 0) {
      // The first frame has nothing to be compared with, so both files store it whole, with its
      // zeros opaque.
      changed.frames.push_back(whole.frames[0]);
      continue;
    }
    const Box& b = boxes[k - 1];
    std::vector<std::uint8_t> px;
    for (int y = b.y; y < b.y + b.h; ++y) {
      for (int x = b.x; x < b.x + b.w; ++x) {
        const auto at = static_cast<std::size_t>(y * kW + x);
        px.push_back(frames[k][at] == frames[k - 1][at] ? 0 : frames[k][at]);
      }
    }
    // Disposal 1 is what makes the rectangles work: each one was computed against the full picture
    // of the frame before, so that picture must stay on the canvas.
    changed.frames.push_back(frame(b.x, b.y, b.w, b.h, px, 1, 0));
  }
  for (const GifSpec* g : {&whole, &changed}) {
    SCOPED_TRACE(g == &whole ? "whole" : "changed rectangles");
    const auto r = decode(test_images::make_gif(*g));
    ASSERT_TRUE(r.ok()) << r.error().what;
    // The rectangle file mixes frames with and without a transparent index, but since that index
    // is 0 and there is one table, the file's indices must still be kept.
    EXPECT_TRUE(r.value().indexed);
    ASSERT_EQ(r.value().frames.size(), frames.size());
    for (std::size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(r.value().frames[k].pixels, frames[k]) << "frame " << k + 1;
  }
}

TEST(Gif, LimitsAndMissingPartsAreNamed) {
  const GifSpec three{4, 3, {kColours.begin(), kColours.begin() + 4},
                      {frame(0, 0, 1, 1, {1}), frame(0, 0, 5, 1, {1, 1, 1, 1, 1}), frame(0, 0, 1, 1, {2})}};
  const Bytes file = test_images::make_gif(three);
  struct Case {
    const char* name;
    formats::Limits limits;
    std::string what;
  };
  // Each limit is set so that it alone refuses the file. A width of 4 admits the screen and stops
  // only the 5-wide second image. The pixel budget counts whole canvases: 3 x 4 x 3 = 36, one over
  // 35, although the images themselves hold only 7 pixels.
  formats::Limits two_frames, narrow, budget;
  two_frames.max_frames = 2;
  narrow.max_width = 4;
  budget.max_total_pixels = 35;
  const std::vector<Case> cases = {
      {"frames", two_frames, "3 frames, more than 2"},
      {"an image wider than the limit, though clipped", narrow, "frame 2 is 5x1, more than 4x8192"},
      {"pixels over all frames", budget, "3 frames of 4x3 pixels, more than 35 pixels in all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeOptions o;
    o.limits = c.limits;
    const auto r = decode(file, o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::TooLarge);
    EXPECT_EQ(r.error().what, c.what);
  }
  // Hand-made: a 1x1 screen with no global table and an image with none either;
  // then the same with a 0x1 screen.
  Bytes bare = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0,
                2, 2, 0x44, 0x01, 0, ';'};
  auto r = decode(bare);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().what, "frame 1 has no colour table");
  // The 6-byte signature and the 7-byte screen descriptor put the image separator at 13, and the
  // error points there.
  EXPECT_EQ(r.error().offset, 13u);
  // Byte 6 is the low byte of the screen width. The table is still absent, so the second message
  // also shows that the screen is checked first.
  bare[6] = 0;
  r = decode(bare);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().what, "the GIF's screen is 0x1");
  // A graphic control block of 3 bytes before the image of a good file.
  GifSpec plain{1, 1, {kColours.begin(), kColours.begin() + 2}, {frame(0, 0, 1, 1, {1})}};
  plain.frames[0].control = false;
  Bytes bad_gcb = test_images::make_gif(plain);
  // The signature and screen descriptor take 13 bytes and the two-entry global table 3 x 2. As
  // this file has no control block, the image follows at 19, and the inserted block begins exactly
  // there.
  const std::size_t image_at = 13 + 3 * 2;
  bad_gcb.insert(bad_gcb.begin() + image_at, {0x21, 0xF9, 3, 0, 0, 0, 0});
  r = decode(bad_gcb);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().what, "a graphic control block is not 4 bytes");
  EXPECT_EQ(r.error().offset, image_at);
}

TEST(Gif, TruncationsEndWhereTheDataEndedAndNoFlippedByteIsFatal) {
  // The frames mix disposals, transparency, interlacing, clear rectangles and a local table, so
  // cuts and flipped bytes fall in many kinds of block.
  GifSpec g{5, 4, {kColours.begin(), kColours.end()}, {}};
  g.frames.push_back(frame(0, 0, 5, 4, std::vector<std::uint8_t>(20, 2), 1));
  g.frames.push_back(frame(1, 1, 3, 3, {1, 2, 3, 4, 0, 1, 2, 3, 4}, 3, 0));
  g.frames.back().interlaced = true;
  g.frames.push_back(frame(0, 0, 2, 2, {4, 3, 2, 1}, 2));
  g.frames.back().local_table = {kColours[4], kColours[3], kColours[2], kColours[1], kColours[0]};
  const Bytes file = test_images::make_gif(g);
  // The intact file has to decode first, or failures on its damaged copies would prove nothing.
  ASSERT_TRUE(decode(file).ok());
  const test_images::Decoder d = [](std::span<const std::uint8_t> b) { return formats::gif::decode(b, {}); };
  test_images::expect_every_prefix_ends_at_its_length(file, d);
  test_images::expect_every_flipped_byte_is_survived(file, d);
}

}  // namespace
