// pcx2ozs on the headless machine: the form, the sheet scan, the numbered sprite
// files, the progress lines, the palette file and the failure paths.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/headless.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"
#include "tools/converters/pcx2ozs.h"

namespace {

using testing_support::le16;
using testing_support::ScratchDir;
using testing_support::Sheet;

using testing_support::contains;

struct Conversion {
  ScratchDir dir;
  host::HeadlessMachine hm;
  std::vector<std::string> screens;
  Conversion() {
    hm.set_cwd(dir.path());
    hm.front.on_key_wait = [this](host::Machine& m) { screens.push_back(host::screen_text(m)); };
  }
  // Fills the form (PCX name, filebase, PAL name; Space toggles the check box off)
  // and answers the waits that follow with Space.
  int run(const std::string& pcx, const std::string& base, const std::string& pal, bool collision = true,
          int later_keys = 2) {
    hm.type(pcx + "\t" + base + "\t" + pal + "\t");
    if (!collision) hm.key(' ');
    hm.type("\t\r");
    for (int i = 0; i < later_keys; ++i) hm.key(' ');
    return hm.run(pcx2ozs_main);
  }
  bool seen(const std::string& text) const {
    for (const std::string& s : screens) {
      if (contains(s, text)) return true;
    }
    return false;
  }
};

int field16(const std::string& rec, std::size_t at) {
  return static_cast<std::uint8_t>(rec[at]) | (static_cast<std::uint8_t>(rec[at + 1]) << 8);
}

TEST(Pcx2ozs, OneFrameGivesOneSpriteAndAnEmptySheet) {
  Conversion c;
  Sheet s;
  s.frame(10, 20, 50, 60, 15);
  s.fill(20, 30, 22, 31, 200);  // the sprite inside
  c.dir.write("SHEET.PCX", s.pcx());
  ASSERT_EQ(c.run("sheet", "HERO", "COLORS"), 0);
  std::string rec = c.dir.read("HERO0.OZS");
  EXPECT_EQ(field16(rec, 8), 49 - 11);
  EXPECT_EQ(field16(rec, 10), 59 - 21);
  EXPECT_EQ(field16(rec, 12), 4 * 39 + 4 * 39);
  EXPECT_EQ(rec.size(), 27u + static_cast<std::size_t>(field16(rec, 14)));
  EXPECT_FALSE(c.dir.exists("HERO1.OZS"));
  EXPECT_TRUE(c.seen("Saving sprite (11,21)-(49,59).")) << c.screens.back();
  EXPECT_TRUE(c.seen("Saved a total of 1 sprites."));
  EXPECT_TRUE(c.seen("Press a key."));
  EXPECT_TRUE(c.seen("Saved palette."));
  for (int i = 0; i < 64000; ++i) ASSERT_EQ(kt_workpage1[i], 0) << "pixel " << i;
  // The palette file: the sheet's components divided by 4.
  std::string pal = c.dir.read("COLORS.pal");
  ASSERT_EQ(pal.size(), 768u);
  for (int i = 0; i < 768; ++i) EXPECT_EQ(static_cast<std::uint8_t>(pal[i]), s.palette[i] >> 2) << i;
}

TEST(Pcx2ozs, FramesAreNumberedInReadingOrderAndEdgesFollowTheRuns) {
  Conversion c;
  Sheet s;
  s.frame(200, 5, 210, 15, 3);   // top-left corner highest: first
  s.frame(100, 40, 319, 60, 4);  // top edge to column 319: box right 318
  s.frame(10, 40, 30, 199, 5);   // same row, further left: second; bottom edge row 199
  s.frame(40, 70, 60, 80, 6);    // right edge 60, column 61 empty: box right 59
  s.set(61, 70, 7);              // ...unless the pixel right of the corner is drawn: wider
  s.set(150, 150, 9);            // a lone pixel: an empty box
  s.set(319, 120, 9);            // a lone pixel at the right edge
  c.dir.write("S.PCX", s.pcx());
  ASSERT_EQ(c.run("S.PCX", "SP", "", false, 1), 0);
  const char* lines[] = {"Saving sprite (201,6)-(209,14).",  "Saving sprite (11,41)-(29,198).",
                         "Saving sprite (101,41)-(318,59).", "Saving sprite (41,71)-(60,79).",
                         "Saving sprite (320,121)-(318,119).", "Saving sprite (151,151)-(149,149)."};
  const std::string& last = c.screens.back();
  std::size_t at = 0;
  for (const char* l : lines) {
    SCOPED_TRACE(l);
    std::size_t found = last.find(l, at);
    ASSERT_NE(found, std::string::npos) << last;
    at = found;
  }
  EXPECT_TRUE(contains(last, "Saved a total of 6 sprites."));
  EXPECT_EQ(field16(c.dir.read("SP0.OZS"), 8), 209 - 201);
  EXPECT_EQ(field16(c.dir.read("SP2.OZS"), 8), 318 - 101);
  // The lone pixel's record: 29 bytes, reversed box, no collision block, data FE FF.
  std::string lone = c.dir.read("SP5.OZS");
  ASSERT_EQ(lone.size(), 29u);
  EXPECT_EQ(field16(lone, 8), 0xFFFE);
  EXPECT_EQ(field16(lone, 10), 0xFFFE);
  EXPECT_EQ(field16(lone, 12), 0);
  EXPECT_EQ(field16(lone, 14), 2);
  EXPECT_EQ(lone.substr(27), "\xFE\xFF");
  EXPECT_FALSE(c.dir.exists("SP6.OZS"));
  EXPECT_FALSE(c.seen("Saved palette."));
  for (const std::string& n : c.dir.list()) EXPECT_NE(n.substr(n.size() - 4), ".pal");
}

TEST(Pcx2ozs, ManySpritesScrollInsideTheWindow) {
  Conversion c;
  Sheet s;
  for (int i = 0; i < 25; ++i) s.frame(10 * (i % 10), 10 * (i / 10), 10 * (i % 10) + 5, 10 * (i / 10) + 5, 1);
  c.dir.write("S.PCX", s.pcx());
  ASSERT_EQ(c.run("S", "N", "", true, 1), 0);
  const std::string& last = c.screens.back();
  EXPECT_TRUE(contains(last, "Saved a total of 25 sprites.")) << last;
  EXPECT_FALSE(contains(last, "Saving sprite (1,1)-(4,4).")) << last;  // scrolled away
  EXPECT_TRUE(contains(last, "Saving sprite (41,21)-(44,24).")) << last;
  EXPECT_TRUE(c.dir.exists("N24.OZS"));
  // The total and "Press a key." are the window's last two rows (rows 20 and 21).
  EXPECT_EQ(c.hm.row_text(1).size(), 80u);
  std::vector<std::string> rows;
  std::size_t p = 0;
  for (int r = 0; r < 25; ++r) {
    std::size_t q = last.find('\n', p);
    rows.push_back(last.substr(p, q - p));
    p = q + 1;
  }
  EXPECT_TRUE(contains(rows[19], "Saved a total of 25 sprites.")) << rows[19];
  EXPECT_TRUE(contains(rows[20], "Press a key.")) << rows[20];
}

TEST(Pcx2ozs, EmptyFilebaseOnlySavesThePalette) {
  Conversion c;
  Sheet s;
  s.frame(10, 10, 20, 20, 1);
  c.dir.write("S.PCX", s.pcx());
  ASSERT_EQ(c.run("S", "", "P.PAL", true, 1), 0);
  EXPECT_FALSE(c.seen("Scanning PCX..."));
  EXPECT_TRUE(c.seen("Saved palette."));
  EXPECT_EQ(c.dir.list(), (std::vector<std::string>{"P.PAL", "S.PCX"}));
}

TEST(Pcx2ozs, EscInTheFormWritesNothing) {
  Conversion c;
  c.dir.write("S.PCX", Sheet().pcx());
  c.hm.type("S\tX\x1b");
  ASSERT_EQ(c.hm.run(pcx2ozs_main), 0);
  EXPECT_EQ(c.dir.list(), std::vector<std::string>{"S.PCX"});
  EXPECT_EQ(c.hm.screen_text(), std::string(24, '\n'));
}

TEST(Pcx2ozs, TitleScreenLogAndForm) {
  Conversion c;
  c.hm.key(27);
  ASSERT_EQ(c.hm.run(pcx2ozs_main), 0);
  ASSERT_FALSE(c.screens.empty());
  const std::string& form = c.screens.front();
  EXPECT_TRUE(contains(form, "PCX2OZS Multi version")) << form;
  for (const char* label : {"PCX filename", "OZS filebase", "PAL filename", "[\xFB] Save collision data", "  Done  "}) {
    EXPECT_TRUE(contains(form, label)) << label;
  }
}

TEST(Pcx2ozs, FailurePaths) {
  // A missing sheet: the engine's report, exit code 2.
  {
    Conversion c;
    ASSERT_EQ(c.run("NOSUCH", "X", "", true, 0), 2);
    EXPECT_TRUE(contains(c.hm.screen_text(), "File does not exist.")) << c.hm.screen_text();
    EXPECT_TRUE(contains(c.hm.screen_text(), "NOSUCH.PCX"));
  }
  // A photo scans as one box too large for a record: a clear message, no file.
  {
    Conversion c;
    c.dir.write("MYSHA.PCX", testing_support::read_file(testing_support::test_data("pcx/mysha.pcx")));
    EXPECT_EQ(c.run("MYSHA", "PH", "", true, 0), 10);
    // Whole lines at the top of a cleared screen, not wrapped in the scan window.
    EXPECT_EQ(c.hm.screen_text(),
              "Sprite (1,1)-(318,198) is too large: its record needs more than\n"
              "65535 data bytes, which a sprite record cannot hold. It was not written." +
                  std::string(23, '\n'))
        << c.hm.screen_text();
    EXPECT_EQ(c.dir.list(), std::vector<std::string>{"MYSHA.PCX"});
  }
  // A sheet shorter than the loader's first read leaves error 100 pending; it
  // surfaces at the first checked operation, the first sprite file.
  {
    Conversion c;
    std::string tiny(128, '\0');
    tiny += std::string(10, '\x05');
    c.dir.write("TINY.PCX", tiny);
    EXPECT_EQ(c.run("TINY", "T", "", true, 0), 100);
    EXPECT_TRUE(contains(c.hm.screen_text(), "Runtime error 100: disk read error.")) << c.hm.screen_text();
  }
}

// A sheet that ends early is not cut into junk: the run stops with the read
// error and the sheet's name before anything is written, and the files of an
// earlier run stay as they were.
TEST(Pcx2ozs, ASheetThatEndsEarlyWritesNothing) {
  Sheet s;
  s.frame(10, 20, 50, 60, 15);
  s.fill(20, 30, 22, 31, 200);
  const std::string whole = s.pcx();
  struct Case {
    const char* name;
    std::size_t length;
  } cases[] = {{"shorter than the first read", 600}, {"cut in the image data", 3000}, {"no palette", whole.size() - 769}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion conv;
    conv.dir.write("SHEET.PCX", whole.substr(0, c.length));
    conv.dir.write("HERO0.OZS", "old sprite");
    conv.dir.write("COLORS.pal", "old palette");
    const auto before = conv.dir.list();
    EXPECT_EQ(conv.run("sheet", "HERO", "COLORS", true, 0), 100);
    const std::string screen = conv.hm.screen_text();
    EXPECT_TRUE(contains(screen, "Runtime error 100: disk read error.")) << screen;
    EXPECT_TRUE(contains(screen, "SHEET.PCX was not read whole.")) << screen;
    EXPECT_FALSE(conv.seen("Scanning PCX..."));
    EXPECT_EQ(conv.dir.list(), before);
    EXPECT_EQ(conv.dir.read("HERO0.OZS"), "old sprite");
    EXPECT_EQ(conv.dir.read("COLORS.pal"), "old palette");
  }
  // Nothing to write: the run ends normally, as before.
  Conversion none;
  none.dir.write("SHEET.PCX", whole.substr(0, 3000));
  EXPECT_EQ(none.run("sheet", "", "", true, 0), 0);
}

}  // namespace

namespace {

// The count that the refusal goes by is the number of sprite files the scan
// writes, and taking it leaves the sheet as it was: the fixtures are the shapes
// where the scan's erasing decides what is found next (a frame inside another
// frame's box is part of that sprite, not a sprite of its own).
TEST(Pcx2ozs, TheSpriteCountIsWhatTheScanSaves) {
  struct Case {
    const char* what;
    std::function<void(Sheet&)> draw;
  };
  const Case cases[] = {
      {"nothing", [](Sheet&) {}},
      {"stray pixels", [](Sheet& s) { for (int k = 0; k < 30; ++k) s.set(7 * k, 3 * k, 5); }},
      {"a frame inside a frame's box", [](Sheet& s) { s.frame(10, 10, 80, 80, 3); s.frame(20, 20, 40, 40, 4); }},
      {"a filled block", [](Sheet& s) { s.fill(100, 100, 140, 130, 6); }},
      {"frames side by side", [](Sheet& s) { s.frame(0, 0, 10, 10, 1); s.frame(11, 0, 21, 10, 2); }},
      {"a frame at the page's edge", [](Sheet& s) { s.frame(300, 180, 319, 199, 7); s.set(5, 199, 8); }},
      {"a checkerboard corner", [](Sheet& s) {
         for (int y = 0; y < 40; ++y) for (int x = 0; x < 40; ++x) if ((x + y) % 2 == 0) s.set(x, y, 9);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sheet s;
    c.draw(s);
    std::vector<std::uint8_t> page = s.pixels;
    int count = -1;
    host::HeadlessMachine hm;
    hm.run([&] { count = converters::count_sprites(page.data()); });
    EXPECT_EQ(page, s.pixels) << "the sheet itself is not touched";
    Conversion conv;
    conv.dir.write("S.PCX", s.pcx());
    ASSERT_EQ(conv.run("S", "N", "", true, 1), 0);
    EXPECT_EQ(conv.dir.list().size(), static_cast<std::size_t>(count) + 1) << "sprite files and the sheet";
    EXPECT_TRUE(count == 0 || conv.dir.exists("N" + std::to_string(count - 1) + ".OZS"));
  }
}

// More sprites than the filebase can number: the interactive program says so in
// a message box and writes nothing (formerly sprite 100 of a 6-character base
// went to a 9-character name, which DOS cuts to that of sprite 10).
TEST(Pcx2ozs, TooManySpritesForTheFilebaseAreRefusedInAMessageBox) {
  Conversion c;
  Sheet s;
  for (int k = 0; k < 150; ++k) s.set(4 * (k % 80), 4 * (k / 80), 9);
  c.dir.write("SHEET.PCX", s.pcx());
  ASSERT_EQ(c.run("sheet", "ABCDEF", "PAL", true, 1), 0);
  // The box's lines, as it wraps them.
  for (const char* line : {"Too many sprites! The", "sheet holds 150, a", "filebase of 6 characters",
                           "numbers 100. Use at most 5", "characters."}) {
    EXPECT_TRUE(c.seen(line)) << line;
  }
  EXPECT_FALSE(c.seen("Scanning PCX..."));
  EXPECT_EQ(c.dir.list(), std::vector<std::string>{"SHEET.PCX"});
}

}  // namespace
