// fli2ozl on the headless machine: the form, the two passes, the library walked
// record by record against the frames the player decodes, the palette file, the
// messages and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/headless.h"
#include "tests/support/fli.h"
#include "tests/support/player.h"
#include "tests/support/scratch.h"
#include "tools/converters/fli2ozl.h"
#include "tools/converters/sprite.h"

namespace {

using testing_support::le16;
using testing_support::le32;
using testing_support::ScratchDir;

// One 320 x 200 page, a byte a pixel; the pixel at column x, row y sits at y * 320 + x.
constexpr std::size_t kPixels = 64000;

using testing_support::contains;

// Low byte first: FE FF gives 0xFFFE. The casts stop a signed char from spreading its sign bit.
// The result is 0 to 65535, so a caller that wants a negative size must cast it to int16_t itself,
// and both bytes must lie inside the string.
int field16(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8);
}

using namespace testing_support::fli;

// --- Running the program ----------------------------------------------------------

struct Conversion {
  // Declared before the machine, so the directory exists when the constructor passes its path on
  // and is removed only after the machine is gone.
  ScratchDir dir;
  host::HeadlessMachine hm;
  std::vector<std::string> screens;          // the text screen at each key wait
  std::vector<std::uint8_t> between_passes;  // the graphics screen while the union is shown
  int mode_between = -1;
  Conversion() {
    hm.set_cwd(dir.path());
    // The hook keeps a pointer to this object, so a Conversion has to stay where it was built;
    // copying or moving one would leave the hook writing to the old object.
    hm.front.on_key_wait = [this](host::Machine& m) {
      screens.push_back(host::screen_text(m));
      // Only the first wait in mode 13h is kept. mode_between stays -1 when no such wait came,
      // which lets a test tell a missing union screen from a wrong one.
      if (m.video_mode == 0x13 && between_passes.empty()) {
        between_passes.assign(m.vga.begin(), m.vga.end());
        mode_between = m.video_mode;
      }
    };
  }
  // Fills the form (Space clears the check box) and answers the waits that follow.
  int run(const std::string& fli, const std::string& ozl, const std::string& pal, bool collision = true,
          int later_keys = 3) {
    // All keys are queued before the program starts. Each Tab moves one field on, so the third
    // lands on the check box, where Space clears it; the next Tab reaches Done and Enter presses
    // it. later_keys has to cover the waits after the form: the tests give 3 with a palette name,
    // 2 without one and 0 when nothing is shown.
    hm.type(fli + "\t" + ozl + "\t" + pal + "\t");
    if (!collision) hm.key(' ');
    hm.type("\t\r");
    for (int i = 0; i < later_keys; ++i) hm.key(' ');
    return hm.run(fli2ozl_main);
  }
  // Looks for the text as it stands on one captured screen, so a phrase that a message box has
  // wrapped is not found here; seen_message handles those.
  bool seen(const std::string& text) const {
    return std::any_of(screens.begin(), screens.end(), [&](const std::string& s) { return contains(s, text); });
  }
  // A message box's text as one line: the rows between its side bars, trimmed
  // and joined by blanks (the box wraps long texts).
  bool seen_message(const std::string& text) const {
    for (const std::string& s : screens) {
      // Started afresh for each screen, so a phrase cannot match by joining the end of one box to
      // the start of the next.
      std::string joined;
      std::size_t start = 0;
      while (start < s.size()) {
        std::size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        const std::string row = s.substr(start, end - start);
        start = end + 1;
        // B3h is the vertical line of the PC character set. A row with no bar, or with a single
        // one (r equals l), has no inside and is skipped.
        const std::size_t l = row.find('\xB3'), r = row.rfind('\xB3');
        if (l == std::string::npos || r <= l) continue;
        std::string inner = row.substr(l + 1, r - l - 1);
        // On a row of blanks find_first_not_of gives npos and this erases everything; the next
        // line then gets npos + 1, which is 0, and erases nothing more.
        inner.erase(0, inner.find_first_not_of(' '));
        inner.erase(inner.find_last_not_of(' ') + 1);
        if (inner.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += inner;
      }
      if (contains(joined, text)) return true;
    }
    return false;
  }
};

using Frames = testing_support::PlayedFrames;
using Box = testing_support::PixelBox;

// Walks a library record by record; checks each header, decodes each record's
// pixel stream into a W x H picture (0 where transparent) and checks its
// collision block against that picture.
struct Record {
  // The header's fields as unsigned 16-bit values. w1 and h1 are the width and height less one;
  // collision is the size of the collision block and so also the offset of the pixel stream; data
  // counts both blocks and the end mark.
  int w1, h1, collision, data;
  std::vector<std::uint8_t> pixels;  // W x H
};
std::vector<Record> walk(const std::string& lib) {
  std::vector<Record> out;
  std::size_t at = 0;
  while (at < lib.size()) {
    SCOPED_TRACE("record " + std::to_string(out.size() + 1));
    // A header is 27 bytes: 8 of signature, four 16-bit fields and 11 zero bytes. Stopping here
    // keeps the field reads below inside the string.
    if (lib.size() - at < 27) {
      ADD_FAILURE() << "a record header is cut short";
      break;
    }
    EXPECT_EQ(lib.substr(at, 8), "\x03OZR\x03spr");
    EXPECT_EQ(lib.substr(at + 16, 11), std::string(11, '\0'));
    Record r{field16(lib, at + 8), field16(lib, at + 10), field16(lib, at + 12), field16(lib, at + 14), {}};
    const std::size_t start = at + 27;
    const std::size_t end = start + static_cast<std::size_t>(r.data);
    if (end > lib.size()) {
      ADD_FAILURE() << "a record runs past the end of the library";
      break;
    }
    // The sizes are signed: 0xFEC1 is -319, which makes w -318, so an empty box has no rows to
    // decode and pixels stays empty.
    const int w = static_cast<std::int16_t>(r.w1) + 1, h = static_cast<std::int16_t>(r.h1) + 1;
    std::size_t p = start + static_cast<std::size_t>(r.collision);
    if (w > 0 && h > 0) {
      r.pixels.assign(static_cast<std::size_t>(w * h), 0);
      for (int y = 0; y < h; ++y) {
        int x = 0;
        for (;;) {
          // Each row is a list of skip and count pairs, with the pixels after each count, up to
          // 0xFFFF. A skip is measured from the end of the run before it: skip 3, count 2 fills
          // columns 3 and 4 and leaves x at 5, so a following skip of 1 starts at column 6.
          const int skip = field16(lib, p);
          p += 2;
          if (skip == 0xFFFF) break;
          const int count = field16(lib, p);
          p += 2;
          x += skip;
          for (int k = 0; k < count; ++k) r.pixels[static_cast<std::size_t>(y * w + x++)] = static_cast<std::uint8_t>(lib[p++]);
        }
      }
      if (r.collision != 0) {
        // Two 16-bit limits for each row and each column. A 41 x 41 box gives 4 * 41 + 4 * 41 =
        // 328 bytes.
        EXPECT_EQ(r.collision, 4 * w + 4 * h);
        std::size_t c = start;
        for (int y = 0; y < h; ++y) {
          // The starting values are what a row without pixels must hold in the file: left at w - 1
          // and right at 0, a reversed range. A lone pixel in column 5 gives 5 and 5.
          int left = w - 1, right = 0;
          for (int x = 0; x < w; ++x) {
            if (r.pixels[static_cast<std::size_t>(y * w + x)] != 0) left = std::min(left, x), right = std::max(right, x);
          }
          EXPECT_EQ(field16(lib, c), left) << "row " << y;
          EXPECT_EQ(field16(lib, c + 2), right) << "row " << y;
          c += 4;
        }
        // The column limits follow the row limits directly, so c runs on from the loop above and
        // is not reset.
        for (int x = 0; x < w; ++x) {
          int top = h - 1, bottom = 0;
          for (int y = 0; y < h; ++y) {
            if (r.pixels[static_cast<std::size_t>(y * w + x)] != 0) top = std::min(top, y), bottom = std::max(bottom, y);
          }
          EXPECT_EQ(field16(lib, c), top) << "column " << x;
          EXPECT_EQ(field16(lib, c + 2), bottom) << "column " << x;
          c += 4;
        }
      }
    }
    EXPECT_EQ(field16(lib, p), 0xFFFE);
    // The stream's own end mark and the header's size must meet at the same byte; the walk then
    // moves on by the size field, so an error in it would also upset the next record.
    EXPECT_EQ(p + 2, end) << "the data size field counts every byte of the data";
    out.push_back(r);
    at = end;
  }
  return out;
}

// Both corners of the box belong to it. The result is row by row without gaps, the same layout as
// Record::pixels, so the two can be compared directly.
std::vector<std::uint8_t> cut(const std::vector<std::uint8_t>& picture, const Box& b) {
  std::vector<std::uint8_t> out;
  for (int y = b.y1; y <= b.y2; ++y) {
    for (int x = b.x1; x <= b.x2; ++x) out.push_back(picture[static_cast<std::size_t>(y * 320 + x)]);
  }
  return out;
}

// --- The form ------------------------------------------------------------------

TEST(Fli2ozl, FormShowsItsFieldsAndEscWritesNothing) {
  Conversion c;
  c.dir.write("ANIM.FLI", partial_animation());
  c.hm.type("ANIM\tOUT\tPAL");
  c.hm.key(27);
  ASSERT_EQ(c.hm.run(fli2ozl_main), 0);
  ASSERT_FALSE(c.screens.empty());
  const std::string& form = c.screens.front();
  for (const char* label : {"FLI2OZL", "FLI filename", "OZL filename", "PAL filename", "[\xFB] Save collision data",
                            "  Done  "}) {
    EXPECT_TRUE(contains(form, label)) << label << "\n" << form;
  }
  // The exact listing catches stray temporary files as well as a library or palette.
  EXPECT_EQ(c.dir.list(), std::vector<std::string>{"ANIM.FLI"});
  EXPECT_EQ(c.hm.screen_text(), std::string(24, '\n'));  // ui_shutdown: grey on black, empty
}

TEST(Fli2ozl, EmptyOzlNameWritesNothingNotEvenThePalette) {
  Conversion c;
  c.dir.write("ANIM.FLI", partial_animation());
  ASSERT_EQ(c.run("ANIM", "", "COLORS", true, 0), 0);
  EXPECT_EQ(c.dir.list(), std::vector<std::string>{"ANIM.FLI"});
  EXPECT_EQ(c.hm.m.video_mode, 3);
  EXPECT_FALSE(c.seen("Saved"));
}

// --- The two passes ----------------------------------------------------------------

TEST(Fli2ozl, RealAnimationGivesOneRecordPerFrameCutToTheUnionBox) {
  Conversion c;
  c.dir.write("ANN2.FLI", testing_support::read_file(testing_support::test_data("fli/ANN2.FLI")));
  const Frames frames = testing_support::play_fli(c.dir.path(), "ANN2.FLI");
  ASSERT_EQ(frames.pictures.size(), 19u);
  const Box box = testing_support::union_box(frames.pictures);
  // The box must have some width and height, or the outline loops and the look at the pixel inside
  // the corner would prove nothing.
  ASSERT_LT(box.x1, box.x2);
  ASSERT_LT(box.y1, box.y2);

  ASSERT_EQ(c.run("ann2", "ANN", "COLORS"), 0);

  // Between the passes: the union of all frames, with the box outlined in 255.
  ASSERT_EQ(c.mode_between, 0x13);
  for (int x = box.x1; x <= box.x2; ++x) {
    EXPECT_EQ(c.between_passes[static_cast<std::size_t>(box.y1 * 320 + x)], 255) << x;
    EXPECT_EQ(c.between_passes[static_cast<std::size_t>(box.y2 * 320 + x)], 255) << x;
  }
  // Later frames win and 0 leaves what is there, so a pixel drawn 5 in one frame, 0 in the next
  // and 7 in a third ends as 7.
  std::vector<std::uint8_t> union_page(kPixels, 0);
  for (const auto& p : frames.pictures) {
    for (std::size_t i = 0; i < kPixels; ++i) {
      if (p[i] != 0) union_page[i] = p[i];
    }
  }
  // One pixel right of and below the box's corner, clear of the 255 outline that has overwritten
  // the union along the border.
  const std::size_t inside = static_cast<std::size_t>((box.y1 + 1) * 320 + box.x1 + 1);
  EXPECT_TRUE(std::equal(union_page.begin() + static_cast<long>(inside), union_page.begin() + static_cast<long>(inside) + 5,
                         c.between_passes.begin() + static_cast<long>(inside)));

  const std::string lib = c.dir.read("ANN.ozl");
  const std::vector<Record> records = walk(lib);
  ASSERT_EQ(records.size(), 19u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    EXPECT_EQ(records[i].w1, box.x2 - box.x1);
    EXPECT_EQ(records[i].h1, box.y2 - box.y1);
    EXPECT_NE(records[i].collision, 0);
    EXPECT_EQ(records[i].pixels, cut(frames.pictures[i], box));
  }

  EXPECT_TRUE(c.seen_message("Saved sprites from 19 frames.")) << c.screens.back();
  EXPECT_TRUE(c.seen_message("Saved palette."));
  const std::string pal = c.dir.read("COLORS.pal");
  ASSERT_EQ(pal.size(), 768u);
  EXPECT_EQ(pal, std::string(frames.dac.begin(), frames.dac.end()));
  // The VGA's palette registers take 6 bits a component, so no byte may be above 63.
  EXPECT_TRUE(std::all_of(pal.begin(), pal.end(), [](char b) { return static_cast<std::uint8_t>(b) <= 63; }));
  EXPECT_EQ(c.hm.m.video_mode, 3);
  EXPECT_EQ(c.hm.screen_text(), std::string(24, '\n'));
}

TEST(Fli2ozl, PartialFramesAreCutExactlyAndTheFirstCarriesNothingOfTheUnion) {
  for (bool collision : {true, false}) {
    SCOPED_TRACE(collision ? "with collision data" : "without collision data");
    Conversion c;
    c.dir.write("PART.FLI", partial_animation());
    const Frames frames = testing_support::play_fli(c.dir.path(), "PART.FLI");
    ASSERT_EQ(c.run("PART.FLI", "OUT.LIB", "", collision, 2), 0);  // names with a "." are used as typed
    // Written out, not computed from the frames, so this test also pins the union box itself:
    // columns 100 to 140 are 41 wide, stored as 40.
    const Box box{100, 50, 140, 90};
    const std::vector<Record> records = walk(c.dir.read("OUT.LIB"));
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i + 1));
      EXPECT_EQ(records[i].w1, 40);
      EXPECT_EQ(records[i].h1, 40);
      EXPECT_EQ(records[i].collision, collision ? 4 * 41 + 4 * 41 : 0);
      EXPECT_EQ(records[i].pixels, cut(frames.pictures[i], box));
    }
    // Frame 1 holds three pixels; rows without any are bare end-of-row markers.
    EXPECT_EQ(std::count_if(records[0].pixels.begin(), records[0].pixels.end(), [](std::uint8_t p) { return p != 0; }), 3);
    EXPECT_TRUE(c.seen_message("Saved sprites from 3 frames.")) << c.screens.back();
    EXPECT_FALSE(c.seen_message("Saved palette."));
    EXPECT_EQ(c.dir.list(), (std::vector<std::string>{"OUT.LIB", "PART.FLI"}));
  }
}

TEST(Fli2ozl, AnimationWithoutPixelsGivesEmptyBoxRecords) {
  Conversion c;
  // Three frames are built but two records are expected: the last one, which leads back to the
  // start, gives no sprite.
  c.dir.write("DARK.FLI", animation(2, {frame({palette_chunk(9)}), frame({chunk(13, "")}), frame({})}));
  ASSERT_EQ(c.run("DARK", "DARK", "", true, 2), 0);
  const std::string lib = c.dir.read("DARK.ozl");
  // 27 header bytes and the 2 of the end mark. The fields are read directly because walk would
  // take the collision field as an offset, and here no collision bytes follow the header.
  ASSERT_EQ(lib.size(), 2u * 29u);
  for (int i = 0; i < 2; ++i) {
    const std::string rec = lib.substr(static_cast<std::size_t>(29 * i), 29);
    // The sizes fit a box still at its reversed start, (319,199)-(0,0): 0 - 319 is -319, or
    // 0xFEC1, and 0 - 199 is -199, or 0xFF39. The collision size wraps in the same way: 4 * -318 +
    // 4 * -198 is -2064, or 0xF7F0.
    EXPECT_EQ(field16(rec, 8), 0xFEC1);
    EXPECT_EQ(field16(rec, 10), 0xFF39);
    EXPECT_EQ(field16(rec, 12), 0xF7F0);
    EXPECT_EQ(field16(rec, 14), 2);
    EXPECT_EQ(rec.substr(27), "\xFE\xFF");
  }
}

// --- Failures -------------------------------------------------------------------------

TEST(Fli2ozl, MissingAnimationGivesTheEnginesReport) {
  Conversion c;
  EXPECT_EQ(c.run("nothere", "OUT", "PAL", true, 0), 2);
  const std::string screen = c.hm.screen_text();
  EXPECT_TRUE(contains(screen, "File does not exist.")) << screen;
  EXPECT_TRUE(contains(screen, "kt_checkfile"));
  EXPECT_TRUE(contains(screen, "NOTHERE.FLI"));
  EXPECT_EQ(c.hm.m.video_mode, 3);
  EXPECT_TRUE(c.dir.list().empty());
}

TEST(Fli2ozl, WholeScreenBoxIsRefusedClearlyWithoutACorruptLibrary) {
  // a.fli's frames reach every edge: a record would need more than 65535 data bytes.
  Conversion c;
  c.dir.write("A.FLI", testing_support::read_file(testing_support::test_data("fli/a.fli")));
  // A fully drawn page with one run a row would take 64000 pixels, 200 * 6 bytes of skips, counts
  // and row ends, 2080 of collision limits and the end mark's 2: 67282 bytes in all. The one later
  // key answers the wait at the union screen.
  EXPECT_EQ(c.run("A", "BIG", "BIG", true, 1), converters::kSpriteTooLargeExit);
  ASSERT_EQ(c.mode_between, 0x13);
  EXPECT_EQ(c.between_passes[0], 255);        // the outline is the screen's border
  EXPECT_EQ(c.between_passes[63999], 255);
  const std::string screen = c.hm.screen_text();
  EXPECT_TRUE(contains(screen, "Sprite (0,0)-(319,199) is too large")) << screen;
  EXPECT_EQ(c.hm.m.video_mode, 3);
  EXPECT_FALSE(c.dir.exists("BIG.ozl"));  // a library is in place only when complete
  EXPECT_FALSE(c.dir.exists("BIG.pal"));
}

TEST(Fli2ozl, ReadErrorOfTheFirstPassEndsAtTheLibrarysCreation) {
  Conversion c;
  std::string file = partial_animation();
  // The file header is 128 bytes and a frame header 16, so 50 bytes of the first frame are left.
  file.resize(128 + 16 + 50);  // frame 1's data end early
  c.dir.write("SHORT.FLI", file);
  EXPECT_EQ(c.run("SHORT", "OUT", "", true, 1), 100);
  EXPECT_TRUE(contains(c.hm.screen_text(), "Runtime error 100: disk read error.")) << c.hm.screen_text();
  EXPECT_EQ(c.dir.list(), std::vector<std::string>{"SHORT.FLI"});  // no library, not even an empty one
}

// A failing run leaves an existing library and palette exactly as they were:
// an animation that ends early (the read error, naming it) or a frame too large
// for a record (exit 10), and no library is made where there was none.
TEST(Fli2ozl, AFailingRunLeavesTheOldLibraryAsItWas) {
  // This string hides the function cut for the rest of the test.
  std::string cut = partial_animation();
  cut.resize(128 + 16 + 50);
  struct Case {
    const char* name;
    std::string fli;
    int code;
    const char* shown;
  } cases[] = {
      {"animation ends early", cut, 100, "ANIM.FLI was not read whole."},
      {"frame too large", testing_support::read_file(testing_support::test_data("fli/a.fli")),
       converters::kSpriteTooLargeExit, "is too large"},
  };
  for (const Case& c : cases) {
    for (bool old_files : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (old_files ? ", old files present" : ", no old files"));
      Conversion conv;
      conv.dir.write("ANIM.fli", c.fli);
      if (old_files) {
        conv.dir.write("OUT.ozl", "old library");
        conv.dir.write("OUT.pal", "old palette");
      }
      // Taken after the old files are written, so the comparison below covers both cases and also
      // shows up leftover temporary files.
      const auto before = conv.dir.list();
      EXPECT_EQ(conv.run("ANIM", "OUT", "OUT", true, 1), c.code);
      const std::string screen = conv.hm.screen_text();
      EXPECT_TRUE(contains(screen, c.shown)) << screen;
      EXPECT_EQ(conv.dir.list(), before);
      if (old_files) {
        // The listing compares names only; the contents must be read to show that the old files
        // were not rewritten.
        EXPECT_EQ(conv.dir.read("OUT.ozl"), "old library");
        EXPECT_EQ(conv.dir.read("OUT.pal"), "old palette");
      }
    }
  }
}

// Every hostile animation of the test data: a run that fails keeps the old
// library; one that succeeds leaves a whole library (records back to back).
TEST(Fli2ozl, HostileAnimationsNeverLeaveAPartialLibrary) {
  const std::string hostile = testing_support::test_data("fli-hostile");
  int failed = 0;
  for (const std::string& name : testing_support::list_dir(hostile)) {
    SCOPED_TRACE(name);
    Conversion c;
    c.dir.write("H.FLI", testing_support::read_file(hostile + "/" + name));
    c.dir.write("OUT.ozl", "old library");
    int code = -1;
    try {
      code = c.run("H", "OUT", "", true, 3);
    } catch (const host::ScriptExhausted&) {
      // Running out of keys is reported against this one animation, and the loop goes on to the
      // others.
      ADD_FAILURE() << "waited for more keys";
      continue;
    }
    const std::string lib = c.dir.read("OUT.ozl");
    EXPECT_EQ(c.dir.list(), (std::vector<std::string>{"H.FLI", "OUT.ozl"}));
    if (code != 0) {
      ++failed;
      EXPECT_EQ(lib, "old library") << code;
      continue;
    }
    // Steps from header to header by the data size alone. A whole library lands exactly on its
    // end: two 29-byte records go 0, 29, 58. A cut or overlong last record misses it.
    std::size_t pos = 0;
    while (pos + 27 <= lib.size()) pos += 27 + static_cast<std::size_t>(field16(lib, pos + 14));
    EXPECT_EQ(pos, lib.size());
  }
  // Without at least one failing run, the check that the old library survives would never have
  // been made.
  EXPECT_GT(failed, 0);
}

}  // namespace
