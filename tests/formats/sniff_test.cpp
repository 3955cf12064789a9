// Inputs told apart by their first bytes, whatever their names: the table asks
// each test in turn (an APNG before a still PNG), and hands each to its reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/sniff.h"
#include "tests/formats/make_images.h"

namespace {

using formats::InputKind;
using test_images::Bytes;

// Makes small inputs of the kinds the program tells apart, plus some it should not recognise, and
// checks both the kind sniff() reports and what decode_any() then does with the same bytes. No
// file name is passed, so only content can decide. The PNG, APNG and GIF inputs show the same two
// pixels, 1 and 0, so one comparison serves whichever reader was chosen.
TEST(Sniff, EachInputIsKnownByItsContent) {
  test_images::PngSpec still;
  still.width = 2;
  still.height = 1;
  still.samples = {1, 0};
  still.palette = {{1, 2, 3}, {4, 5, 6}};
  test_images::ApngSpec anim;
  anim.base = still;
  anim.frames.push_back(test_images::ApngFrame{0, 0, 2, 1, 1, 10, 0, 0, {1, 0}});
  test_images::GifSpec gif{2, 1, {{1, 2, 3}, {4, 5, 6}}, {}};
  gif.frames.push_back(test_images::GifFrame{0, 0, 2, 1, {1, 0}, {}, false, true, 0, -1, 0});
  Bytes pcx(128, 0);
  pcx[0] = 0x0A, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8;
  // The two differ only in byte 4, and both must come out as InputKind::Fli.
  Bytes fli = {0, 0, 0, 0, 0x11, 0xAF, 1, 0}, flc = {0, 0, 0, 0, 0x12, 0xAF, 1, 0};
  struct Case {
    const char* name;
    Bytes bytes;
    InputKind kind;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"PNG", test_images::make_png(still), InputKind::Png, true},
      {"APNG", test_images::make_apng(anim), InputKind::Apng, true},
      {"GIF", test_images::make_gif(gif), InputKind::Gif, true},
      {"PCX", pcx, InputKind::Pcx, false},
      {"FLI", fli, InputKind::Fli, false},
      {"FLC", flc, InputKind::Fli, false},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', '!', '!', '!'}, InputKind::Unknown, false},
      {"nothing", Bytes{}, InputKind::Unknown, false},
      {"half a PNG signature", Bytes{0x89, 'P', 'N', 'G'}, InputKind::Unknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formats::sniff(c.bytes), c.kind);
    // Being recognised is not enough to be decoded: PCX and FLI have kinds of their own, yet end
    // in Unsupported just like unknown bytes.
    const auto r = formats::decode_any(c.bytes, {});
    EXPECT_EQ(r.ok(), c.decodes) << (r.ok() ? "" : r.error().what);
    if (!c.decodes) {
      EXPECT_EQ(r.error().kind, formats::ErrorKind::Unsupported);
    } else {
      EXPECT_EQ(r.value().frames.at(0).pixels, (Bytes{1, 0}));
      EXPECT_TRUE(r.value().indexed);
    }
  }
  EXPECT_EQ(formats::decode_any(pcx, {}).error().what, "a PCX file is read by the engine");
  EXPECT_EQ(formats::decode_any(Bytes{}, {}).error().what, "not a PNG, APNG, GIF, PCX or FLI file");
}

}  // namespace
