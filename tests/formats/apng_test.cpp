// APNG input: every dispose and blend op on indexed and truecolour canvases,
// the default image as a frame or passed over, durations, an animation stored
// as changed rectangles equal to the same stored whole, and damaged files
// (chunks, sequence numbers, rectangles, counts, truncations) named where they
// went wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/apng.h"
#include "formats/png_chunks.h"
#include "tests/formats/checks.h"
#include "tests/formats/make_images.h"

namespace {

using formats::DecodeOptions;
using formats::ErrorKind;
using formats::IndexedFrames;
using formats::Rgb;
using test_images::ApngFrame;
using test_images::ApngSpec;
using test_images::Bytes;
using test_images::PngColour;
using Ids = std::vector<int>;

// Four colours by id: 0 transparent, 1 red, 2 green, 3 blue; indexed files hold
// the id as the index (entry 0 has tRNS alpha 0), truecolour ones the colour.
const std::vector<Rgb> kColours = {{0, 0, 0}, {200, 10, 10}, {10, 200, 10}, {10, 10, 200}};

// Indexed pixels take one sample each, Rgb three and Rgba four, so ids {0, 2} become {0, 2} when
// indexed and {0, 0, 0, 0, 10, 200, 10, 255} as Rgba. Rgb carries no alpha, so id 0 comes out
// there as plain black. Truecolour ids index kColours unchecked and must stay within 0 to 3.
std::vector<std::uint16_t> samples(const Ids& ids, PngColour colour) {
  std::vector<std::uint16_t> s;
  for (const int id : ids) {
    if (colour == PngColour::Indexed) {
      s.push_back(static_cast<std::uint16_t>(id));
      continue;
    }
    const Rgb& c = kColours[static_cast<std::size_t>(id)];
    s.insert(s.end(), {c.r, c.g, c.b});
    if (colour == PngColour::Rgba) s.push_back(id == 0 ? 0 : 255);
  }
  return s;
}

// The tests fill this by position in braces, so the field order matters: rectangle, ids row by
// row, dispose, blend, delay. When it goes through animation(), ids holds w * h entries. Left out,
// the last four mean dispose none, blend source and a tenth of a second.
struct Rect {
  int x, y, w, h;
  Ids ids;
  std::uint8_t dispose = 0, blend = 0;
  std::uint16_t delay_num = 1, delay_den = 10;
};

// An empty default_image leaves the base samples unset, which the callers pair with
// default_is_frame true. The tests with a passed-over default image give both false and a full
// canvas of ids.
ApngSpec animation(PngColour colour, int width, int height, const std::vector<Rect>& rects, bool default_is_frame = true,
                   const Ids& default_image = {}) {
  ApngSpec a;
  a.base.colour = colour;
  a.base.width = width;
  a.base.height = height;
  if (colour == PngColour::Indexed) {
    a.base.palette = kColours;
    // One tRNS byte covers entry 0 only; PNG treats palette entries past the end of tRNS as
    // opaque, so ids 1 to 3 are solid.
    a.base.trns_alpha = {0};
  }
  if (!default_image.empty()) a.base.samples = samples(default_image, colour);
  a.default_is_frame = default_is_frame;
  for (const Rect& r : rects) {
    ApngFrame f;
    f.x = r.x;
    f.y = r.y;
    f.width = r.w;
    f.height = r.h;
    f.dispose = r.dispose;
    f.blend = r.blend;
    f.delay_num = r.delay_num;
    f.delay_den = r.delay_den;
    f.samples = samples(r.ids, colour);
    a.frames.push_back(f);
  }
  return a;
}

formats::Result<IndexedFrames> decode(const Bytes& b, const DecodeOptions& o = {}) { return formats::apng::decode(b, o); }

// What each pixel of each frame shows, as colour ids (0 for index 0).
std::vector<Ids> shown(const IndexedFrames& f) {
  std::vector<Ids> out;
  for (const formats::Frame& frame : f.frames) {
    Ids ids;
    for (const std::uint8_t index : frame.pixels) {
      // Index 0 is the transparent one, so it counts as id 0 whatever colour the palette holds
      // there.
      if (index == 0) {
        ids.push_back(0);
        continue;
      }
      const Rgb c{f.palette[3 * index], f.palette[3 * index + 1], f.palette[3 * index + 2]};
      // No expected list holds -1, so a pixel with a colour outside kColours fails the comparison
      // instead of passing for transparent.
      int id = -1;
      for (std::size_t k = 1; k < kColours.size(); ++k) {
        if (kColours[k] == c) id = static_cast<int>(k);
      }
      ids.push_back(id);
    }
    out.push_back(ids);
  }
  return out;
}

TEST(Apng, SniffWantsAnimationControlBeforeTheImageData) {
  const Bytes apng = test_images::make_apng(animation(PngColour::Indexed, 3, 2, {{0, 0, 3, 2, {1, 1, 1, 1, 1, 1}}}));
  EXPECT_TRUE(formats::apng::sniff(apng));
  test_images::Chunks chunks = test_images::split_chunks(apng);
  // acTL moved after the IDAT: a still PNG with a stray chunk.
  const auto actl = chunks[1];
  // The acTL chunk was copied first because erasing shifts the rest down. IEND stays last, so
  // inserting before the end puts acTL between the image data and IEND.
  chunks.erase(chunks.begin() + 1);
  chunks.insert(chunks.end() - 1, actl);
  const Bytes late = test_images::join_chunks(chunks);
  EXPECT_FALSE(formats::apng::sniff(late));
  const auto r = decode(late);
  ASSERT_FALSE(r.ok());
  // Unsupported rather than Damaged: the chunks are whole, but there is no animation to read.
  EXPECT_EQ(r.error().kind, ErrorKind::Unsupported);
  test_images::PngSpec still;
  still.width = still.height = 1;
  still.samples = {0};
  still.palette = kColours;
  EXPECT_FALSE(formats::apng::sniff(test_images::make_png(still)));
  // The signature takes 8 bytes and IHDR 25, so the acTL chunk starts at byte 33 and its length
  // and type end at 41. Forty bytes cut off the last letter of the type.
  EXPECT_FALSE(formats::apng::sniff(Bytes(apng.begin(), apng.begin() + 40)));
}

// Dispose acts only after a frame has been shown, so the second frame shows the blend op and the
// third what dispose left. In "background, over" the transparent pixel keeps the red under it,
// giving 1, 2 at the end of the row; clearing that rectangle then leaves 0, 0 there once blue is
// drawn.
TEST(Apng, EveryDisposeAndBlendOpOnIndexedAndTruecolourCanvases) {
  struct Case {
    const char* name;
    std::uint8_t dispose, blend;
    Ids second, third;
  };
  // 3x2 canvas: frame 1 fills it with red; frame 2 puts (transparent, green) at
  // (1,1)-(2,1) with the op under test; frame 3 puts blue at (0,0).
  const std::vector<Case> cases = {
      {"none, source", 0, 0, {1, 1, 1, 1, 0, 2}, {3, 1, 1, 1, 0, 2}},
      {"none, over", 0, 1, {1, 1, 1, 1, 1, 2}, {3, 1, 1, 1, 1, 2}},
      {"background, source", 1, 0, {1, 1, 1, 1, 0, 2}, {3, 1, 1, 1, 0, 0}},
      {"background, over", 1, 1, {1, 1, 1, 1, 1, 2}, {3, 1, 1, 1, 0, 0}},
      {"previous, source", 2, 0, {1, 1, 1, 1, 0, 2}, {3, 1, 1, 1, 1, 1}},
      {"previous, over", 2, 1, {1, 1, 1, 1, 1, 2}, {3, 1, 1, 1, 1, 1}},
  };
  for (const PngColour colour : {PngColour::Indexed, PngColour::Rgba}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(colour == PngColour::Indexed ? "indexed, " : "rgba, ") + c.name);
      const Bytes file = test_images::make_apng(animation(
          colour, 3, 2, {{0, 0, 3, 2, {1, 1, 1, 1, 1, 1}}, {1, 1, 2, 1, {0, 2}, c.dispose, c.blend}, {0, 0, 1, 1, {3}}}));
      const auto r = decode(file);
      ASSERT_TRUE(r.ok()) << r.error().what;
      EXPECT_EQ(r.value().indexed, colour == PngColour::Indexed);
      // The reader must have consumed the file through its last chunk, not stopped after the last
      // frame's data.
      EXPECT_EQ(r.value().data_end, file.size());
      EXPECT_EQ(shown(r.value()), (std::vector<Ids>{{1, 1, 1, 1, 1, 1}, c.second, c.third}));
    }
  }
}

TEST(Apng, DefaultImagePassedOverAndPreviousOnTheFirstFrameClears) {
  for (const PngColour colour : {PngColour::Indexed, PngColour::Rgba}) {
    SCOPED_TRACE(colour == PngColour::Indexed ? "indexed" : "rgba");
    // The default image (all blue) is not a frame; frame 1 (green at (1,0))
    // disposes to "previous", which for a first frame is the empty canvas.
    const Bytes file = test_images::make_apng(
        animation(colour, 3, 2, {{1, 0, 1, 1, {2}, 2, 0}, {0, 0, 1, 1, {1}}}, false, {3, 3, 3, 3, 3, 3}));
    const auto r = decode(file);
    ASSERT_TRUE(r.ok()) << r.error().what;
    // Green is gone from the second frame because "previous" cleared it, and no 3 appears in
    // either frame, so the blue default image never reached the canvas.
    EXPECT_EQ(shown(r.value()), (std::vector<Ids>{{0, 2, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}}));
  }
}

// Drawn over red, entries 0 and 2 have alpha 0 and leave index 1 in place, while entry 3 with
// alpha 128 is copied as it is: {0, 2, 3, 2} gives {1, 1, 3, 1}. Its alpha is handed on in
// entry_alpha.
TEST(Apng, IndexedOverBlendSkipsOnlyFullyTransparentEntries) {
  ApngSpec a = animation(PngColour::Indexed, 4, 1, {{0, 0, 4, 1, {1, 1, 1, 1}}, {0, 0, 4, 1, {0, 2, 3, 2}, 0, 1}});
  a.base.trns_alpha = {0, 255, 0, 128};  // 2 is fully transparent too; 3 only partly
  const auto r = decode(test_images::make_apng(a));
  ASSERT_TRUE(r.ok()) << r.error().what;
  EXPECT_EQ(r.value().frames.at(1).pixels, (Bytes{1, 1, 3, 1}));
  EXPECT_EQ(r.value().entry_alpha[3], 128);
}

// In truecolour the same alpha of 128 is an error. The message counts frames from 1 and gives the
// pixel's place on the canvas, not in the rectangle: (1,0) inside a rectangle at (1,1) is (2,1).
TEST(Apng, PartlyTransparentPixelsAreRefusedWhenBlendedOver) {
  ApngSpec a = animation(PngColour::Rgba, 3, 2, {{0, 0, 3, 2, {1, 1, 1, 1, 1, 1}}, {1, 1, 2, 1, {2, 2}, 0, 1}});
  a.frames[1].samples[7] = 128;  // the second pixel's alpha: canvas (2,1)
  const auto r = decode(test_images::make_apng(a));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Colours);
  EXPECT_EQ(r.error().what,
            "pixel (2,1) of frame 2 is partly transparent (alpha 128): a sprite pixel is either opaque or transparent");
}

TEST(Apng, DurationsComeFromTheDelayFraction) {
  struct Case {
    std::uint16_t num, den;
    std::uint32_t ms;
  };
  // A denominator of 0 means hundredths of a second in APNG, so 3/0 is 30 ms. Fractions round to
  // the nearest millisecond: 1/3 gives 333 and 2/3 gives 667. The largest delay, 65535 seconds,
  // needs a 32-bit count of milliseconds.
  const std::vector<Case> cases = {{1, 10, 100}, {3, 0, 30}, {1, 3, 333}, {2, 3, 667}, {0, 5, 0}, {65535, 1, 65535000}};
  std::vector<Rect> rects;
  // Each case becomes one 1x1 frame of a single animation, so the frame number is the case number.
  for (const Case& c : cases) rects.push_back({0, 0, 1, 1, {1}, 0, 0, c.num, c.den});
  const auto r = decode(test_images::make_apng(animation(PngColour::Indexed, 1, 1, rects)));
  ASSERT_TRUE(r.ok()) << r.error().what;
  ASSERT_EQ(r.value().frames.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(r.value().frames[i].duration_ms, cases[i].ms) << cases[i].num << "/" << cases[i].den;
  }
}

// Four frames of 8x6 in 16 colours, each changing a rectangle of the one before
// to non-zero colours. Stored whole, or as the changed rectangle (copied, or
// blended over with the unchanged pixels transparent), they decode alike; so
// does the truecolour copy through the palette.
TEST(Apng, ChangedRectanglesDecodeAsTheWholeFrames) {
  constexpr int kW = 8, kH = 6;
  std::vector<Bytes> frames(1, Bytes(kW * kH));
  for (int i = 0; i < kW * kH; ++i) frames[0][static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 5);
  const Rect changes[] = {{1, 1, 3, 2, {}}, {5, 0, 3, 6, {}}, {0, 5, 8, 1, {}}};
  for (const Rect& c : changes) {
    Bytes next = frames.back();
    for (int y = c.y; y < c.y + c.h; ++y) {
      for (int x = c.x; x < c.x + c.w; ++x) {
        const auto at = static_cast<std::size_t>(y * kW + x);
        // The result is 1 to 15, never 0, because index 0 is transparent and blending over could
        // not change a pixel to it. At (1,1) the old value 4 becomes 1 + (4 + 1 + 7) % 15 = 13.
        // Pixels where x + y divides by 3 stay as they were, so rectangles hold unchanged pixels
        // too.
        if ((x + y) % 3 != 0) next[at] = static_cast<std::uint8_t>(1 + (next[at] + x * y + 7) % 15);
      }
    }
    frames.push_back(next);
  }
  std::vector<Rgb> palette;
  for (int i = 0; i < 16; ++i) palette.push_back(Rgb{static_cast<std::uint8_t>(i * 16), 100, static_cast<std::uint8_t>(255 - i)});

  auto build = [&](PngColour colour, bool rectangles, bool over) {
    ApngSpec a;
    a.base.colour = colour;
    a.base.width = kW;
    a.base.height = kH;
    if (colour == PngColour::Indexed) {
      a.base.palette = palette;
      a.base.trns_alpha = {0};
    }
    for (std::size_t k = 0; k < frames.size(); ++k) {
      ApngFrame f;
      f.blend = over && k > 0 ? 1 : 0;
      // changes[k - 1] is the rectangle that turned frame k - 1 into frame k. Frame 0 has nothing
      // before it and is stored whole.
      Rect r = k == 0 || !rectangles ? Rect{0, 0, kW, kH, {}} : changes[k - 1];
      f.x = r.x, f.y = r.y, f.width = r.w, f.height = r.h;
      for (int y = r.y; y < r.y + r.h; ++y) {
        for (int x = r.x; x < r.x + r.w; ++x) {
          const auto at = static_cast<std::size_t>(y * kW + x);
          const std::uint8_t v = frames[k][at];
          // A pixel equal to the frame before is stored as transparent when blending over, so the
          // decoder has to take it from the canvas. Frame 0 is exempt because its canvas is still
          // empty.
          const bool unchanged = over && k > 0 && frames[k - 1][at] == v;
          if (colour == PngColour::Indexed) {
            f.samples.push_back(unchanged ? 0 : v);
          } else {
            f.samples.insert(f.samples.end(), {palette[v].r, palette[v].g, palette[v].b});
            if (colour == PngColour::Rgba) f.samples.push_back(unchanged ? 0 : 255);
          }
        }
      }
      a.frames.push_back(f);
    }
    return test_images::make_apng(a);
  };
  // The 16 colours all differ, so mapping through this palette gives each truecolour pixel its
  // original index, 0 included. A palette built by order of appearance could number them
  // otherwise, and the comparison with frames would not hold.
  DecodeOptions with_palette;
  with_palette.colours.use_palette.emplace();
  with_palette.colours.use_palette->entries = 16;
  for (std::size_t i = 0; i < 16; ++i) {
    with_palette.colours.use_palette->colours[3 * i] = palette[i].r;
    with_palette.colours.use_palette->colours[3 * i + 1] = palette[i].g;
    with_palette.colours.use_palette->colours[3 * i + 2] = palette[i].b;
  }
  struct Case {
    const char* name;
    PngColour colour;
    bool rectangles, over;
  };
  const std::vector<Case> cases = {
      {"indexed, whole frames", PngColour::Indexed, false, false},
      {"indexed, rectangles copied", PngColour::Indexed, true, false},
      {"indexed, rectangles over", PngColour::Indexed, true, true},
      {"rgb, whole frames", PngColour::Rgb, false, false},
      {"rgb, rectangles copied", PngColour::Rgb, true, false},
      {"rgba, rectangles over", PngColour::Rgba, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = decode(build(c.colour, c.rectangles, c.over), with_palette);
    ASSERT_TRUE(r.ok()) << r.error().what;
    ASSERT_EQ(r.value().frames.size(), frames.size());
    for (std::size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(r.value().frames[k].pixels, frames[k]) << "frame " << k + 1;
    EXPECT_EQ(r.value().palette_entries, 16);
  }
}

// chunks is split from good, and members are initialised in the order they are declared, so good
// has to stay first.
class ApngDamage : public testing::Test {
 protected:
  // Chunks 0..10: IHDR, acTL, PLTE, tRNS, fcTL 0, IDAT, fcTL 1, fdAT 2, fcTL 3, fdAT 4, IEND.
  const Bytes good = test_images::make_apng(animation(
      PngColour::Indexed, 3, 2, {{0, 0, 3, 2, {1, 1, 1, 1, 1, 1}}, {1, 1, 2, 1, {0, 2}}, {0, 0, 1, 1, {3}}}));
  test_images::Chunks chunks = test_images::split_chunks(good);

  // Counts the 8-byte signature, then 12 bytes for each earlier chunk's length, type and CRC plus
  // its data. It reads the current chunks, so after a change it gives offsets in the changed file;
  // passing chunks.size() gives the file's length.
  std::size_t offset_of(std::size_t chunk) const {
    std::size_t at = 8;
    for (std::size_t i = 0; i < chunk; ++i) at += 12 + chunks[i].second.size();
    return at;
  }
};

// plus counts from the chunk's start, whose length and type take 8 bytes: 12 is the width field of
// an fcTL after its sequence number, 32 its dispose op and 33 its blend op. Too many frames are
// noticed at the extra fcTL, too few only at IEND.
TEST_F(ApngDamage, EachFaultIsNamedWhereItIs) {
  ASSERT_EQ(chunks.size(), 11u);
  ASSERT_TRUE(decode(good).ok());
  struct Case {
    const char* name;
    std::function<void(test_images::Chunks&)> change;
    ErrorKind kind;
    std::size_t chunk, plus;  // the error's offset: that chunk's start, plus
    std::string what;
  };
  // PNG integers are big-endian, so the highest byte goes first: 65536 is written as 0, 1, 0, 0.
  auto put = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  const std::vector<Case> cases = {
      {"a rectangle past the canvas", [&](auto& c) { put(c[6].second, 12, 2); }, ErrorKind::Damaged, 6, 12,
       "frame 2's rectangle 2x1 at (2,1) leaves the 3x2 canvas"},
      {"a rectangle whose sum wraps in 32 bits", [&](auto& c) { put(c[6].second, 12, 0xFFFFFFFF); },
       ErrorKind::Damaged, 6, 12, "frame 2's rectangle 2x1 at (4294967295,1) leaves the 3x2 canvas"},
      {"an empty rectangle", [&](auto& c) { put(c[6].second, 8, 0); }, ErrorKind::Damaged, 6, 12, "frame 2 is empty"},
      {"a sequence number out of order", [&](auto& c) { put(c[7].second, 0, 7); }, ErrorKind::Damaged, 7, 8,
       "the fdAT chunk's sequence number is 7, not 2"},
      {"more frames than acTL says", [&](auto& c) { put(c[1].second, 0, 2); }, ErrorKind::Damaged, 8, 0,
       "more frames than the 2 acTL says"},
      {"fewer frames than acTL says", [&](auto& c) { put(c[1].second, 0, 4); }, ErrorKind::Damaged, 10, 0,
       "acTL says 4 frames, the file holds 3"},
      {"no frames", [&](auto& c) { put(c[1].second, 0, 0); }, ErrorKind::Damaged, 1, 8, "acTL says 0 frames"},
      {"more frames than the limits", [&](auto& c) { put(c[1].second, 0, 65536); }, ErrorKind::TooLarge, 1, 8,
       "65536 frames, more than 65535"},
      {"a dispose op past 2", [&](auto& c) { c[6].second[24] = 3; }, ErrorKind::Damaged, 6, 32,
       "frame 2 has dispose op 3"},
      {"a blend op past 1", [&](auto& c) { c[8].second[25] = 2; }, ErrorKind::Damaged, 8, 33,
       "frame 3 has blend op 2"},
      {"a default image smaller than the canvas", [&](auto& c) { put(c[4].second, 4, 2); }, ErrorKind::Damaged, 4,
       12, "the default image's fcTL does not cover the canvas"},
      {"a frame without data",
       [&](auto& c) {
         // Removing the fdAT leaves a gap in the sequence numbers. The two chunks after it are
         // renumbered 2 and 3, or the reader could report the gap instead of the empty frame.
         c.erase(c.begin() + 7);
         put(c[7].second, 0, 2);
         put(c[8].second, 0, 3);
       },
       ErrorKind::Damaged, 6, 0,
       "frame 2 has no image data"},
      {"fdAT before the image data",
       [&](auto& c) {
         std::swap(c[5], c[7]);
         // The moved fdAT now follows fcTL 0, so it gets number 1 and its place is the only thing
         // wrong when the reader reaches it.
         put(c[5].second, 0, 1);
       },
       ErrorKind::Damaged, 5, 0,
       "an fdAT chunk outside a frame after the default image"},
      {"a short fdAT", [&](auto& c) { c[7].second.resize(3); }, ErrorKind::Damaged, 7, 0,
       "the fdAT chunk is shorter than 4 bytes"},
      {"an unknown critical chunk", [&](auto& c) { c.insert(c.begin() + 4, {"ZZZZ", {}}); }, ErrorKind::Unsupported, 4,
       0, "an unknown critical chunk ZZZZ"},
      {"a second IHDR", [&](auto& c) { c.insert(c.begin() + 2, c[0]); }, ErrorKind::Damaged, 2, 0,
       "a second IHDR chunk"},
      {"broken frame data", [&](auto& c) { c[7].second[4] ^= 0x55; }, ErrorKind::Damaged, 7, 12,
       "frame 2: damaged PNG data: IDAT: incorrect header check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from undamaged chunks, and the changed list is kept in the member because
    // offset_of measures it below.
    chunks = test_images::split_chunks(good);
    c.change(chunks);
    const auto r = decode(test_images::join_chunks(chunks));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().what, c.what);
    // Only the broken frame data case has a message starting with "frame 2: ", colon included;
    // others such as "frame 2 is empty" still need the exact offset.
    if (c.kind != ErrorKind::Damaged || c.what.rfind("frame 2: ", 0) != 0) {
      EXPECT_EQ(r.error().offset, offset_of(c.chunk) + c.plus);
    } else {
      // libpng reads ahead: within the chunk's data.
      EXPECT_GE(r.error().offset, offset_of(c.chunk) + c.plus);
      EXPECT_LE(r.error().offset, offset_of(c.chunk + 1));
    }
  }
}

TEST_F(ApngDamage, AWrongCrcIsNamedWithItsChunk) {
  for (const std::size_t chunk : {1, 4, 7, 10}) {
    Bytes bad = good;
    // The CRC is a chunk's last four bytes, so this flips a bit in its third byte. The error must
    // point at the CRC's first byte, two earlier. For chunk 10, offset_of(11) is the end of the
    // file.
    const std::size_t crc_at = offset_of(chunk + 1) - 2;
    bad[crc_at] ^= 1;
    const auto r = decode(bad);
    ASSERT_FALSE(r.ok());
    SCOPED_TRACE(r.error().what);
    EXPECT_EQ(r.error().offset, crc_at - 2);
    EXPECT_EQ(r.error().what, "the " + chunks[chunk].first + " chunk that starts at byte " +
                                  std::to_string(offset_of(chunk)) + " has a wrong CRC");
  }
}

TEST_F(ApngDamage, TruncationsEndWhereTheDataEndedAndNoFlippedByteIsFatal) {
  const test_images::Decoder d = [](std::span<const std::uint8_t> b) { return formats::apng::decode(b, {}); };
  test_images::expect_every_prefix_ends_at_its_length(good, d);
  test_images::expect_every_flipped_byte_is_survived(good, d);
  // The second file takes the paths the first does not: truecolour with alpha, a default image
  // that is not a frame, dispose to previous and blending over.
  const Bytes rgba = test_images::make_apng(animation(
      PngColour::Rgba, 3, 2, {{0, 0, 3, 2, {1, 1, 1, 1, 1, 1}}, {1, 1, 2, 1, {0, 2}, 2, 1}}, false, {3, 3, 3, 3, 3, 3}));
  test_images::expect_every_prefix_ends_at_its_length(rgba, d);
  test_images::expect_every_flipped_byte_is_survived(rgba, d);
}

}  // namespace
