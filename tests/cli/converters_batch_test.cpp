// pcx2ozs and fli2ozl from the command line: the real binaries against the
// interactive programs on the headless machine, on the same inputs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "tests/cli/run_tool.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"
#include "tools/converters/fli2ozl.h"
#include "tools/converters/pcx2ozs.h"

namespace {

using testing_support::run_tool;
using testing_support::ScratchDir;
using testing_support::ToolRun;

using testing_support::contains;

// Fills a converter's form (Space clears the check box) and answers every wait.
int fill_form(const ScratchDir& d, host::ProgramMain main, const std::string& input, const std::string& output,
              const std::string& palette, bool collision, std::vector<std::string>* screens = nullptr) {
  // The typed tabs walk through the three name fields to the check box, and one more leads on to
  // where Enter starts the conversion. The keys are queued in advance, so their order must match
  // the order of the form's fields.
  host::HeadlessMachine hm;
  hm.set_cwd(d.path());
  // Takes a copy of the screen at each wait for a key, so a test can look for messages that a
  // later screen no longer shows.
  if (screens != nullptr) hm.front.on_key_wait = [&](host::Machine& m) { screens->push_back(host::screen_text(m)); };
  hm.type(input + "\t" + output + "\t" + palette + "\t");
  if (!collision) hm.key(' ');
  hm.type("\t\r");
  // Spare key presses for the waits after the form has been sent; a run that asks for more than
  // the script holds ends in the exception caught below.
  for (int i = 0; i < 4; ++i) hm.key(' ');
  try {
    return hm.run(main);
  } catch (const host::ScriptExhausted&) {
    // Callers assert a result of 0, so a script that ran dry fails the test there and does not
    // escape as an exception.
    return -1;
  }
}

// Comparing the lists first catches a file that only one side wrote. The inputs are in the lists
// as well, so a converter that altered its input on one side would show up. The assertion leaves
// only this helper; the calling test goes on.
void expect_same_files(const ScratchDir& a, const ScratchDir& b) {
  ASSERT_EQ(a.list(), b.list());
  for (const std::string& name : a.list()) EXPECT_EQ(a.read(name), b.read(name)) << name;
}

testing_support::Sheet sample_sheet() { return testing_support::framed_sheet(true, true); }

TEST(ConvertersBatch, Pcx2ozsWritesTheBytesOfTheInteractiveRun) {
  for (bool collision : {true, false}) {
    SCOPED_TRACE(collision ? "with collision blocks" : "--no-collision");
    const std::string sheet = sample_sheet().pcx();
    ScratchDir interactive;
    ScratchDir batch;
    interactive.write("SHEET.PCX", sheet);
    batch.write("SHEET.PCX", sheet);
    std::vector<std::string> screens;
    ASSERT_EQ(fill_form(interactive, pcx2ozs_main, "sheet", "HERO", "colors", collision, &screens), 0);
    std::vector<std::string> args{"-v", "-p", "colors", "-o", "HERO", "SHEET.PCX"};
    if (!collision) args.insert(args.begin(), "--no-collision");
    const ToolRun r = run_tool(testing_support::tool_path("pcx2ozs"), args, batch.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    expect_same_files(batch, interactive);
    EXPECT_TRUE(interactive.exists("HERO2.OZS") && interactive.exists("colors.pal"));
    EXPECT_EQ(r.err,
              "pcx2ozs: Saving sprite (101,6)-(139,29).\n"
              "pcx2ozs: Saving sprite (11,21)-(49,59).\n"
              "pcx2ozs: Saving sprite (301,151)-(299,149).\n"
              "pcx2ozs: Saved a total of 3 sprites.\n"
              "pcx2ozs: Saved palette.\n");
    bool listed = false;
    for (const std::string& s : screens) listed = listed || contains(s, "Saving sprite (301,151)-(299,149).");
    EXPECT_TRUE(listed);
  }
}

TEST(ConvertersBatch, Pcx2ozsPaletteAloneAndPathsKeepTheirDirectories) {
  const std::string sheet = sample_sheet().pcx();
  ScratchDir interactive;
  ScratchDir batch;
  interactive.write("SHEET.PCX", sheet);
  mkdir(batch.file("in").c_str(), 0755);
  batch.write("in/SHEET.PCX", sheet);
  ASSERT_EQ(fill_form(interactive, pcx2ozs_main, "sheet", "", "pal", true), 0);
  // A "." in a directory part does not stop the default extension.
  const ToolRun r = run_tool(testing_support::tool_path("pcx2ozs"), {"-p", "./pal", "./in/SHEET.PCX"}, batch.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(batch.read("pal.pal"), interactive.read("pal.pal"));
}

TEST(ConvertersBatch, Fli2ozlWritesTheBytesOfTheInteractiveRun) {
  const std::string fli = testing_support::read_file(testing_support::test_data("fli/ANN2.FLI"));
  for (bool collision : {true, false}) {
    SCOPED_TRACE(collision ? "with collision blocks" : "--no-collision");
    ScratchDir interactive;
    ScratchDir batch;
    interactive.write("ANN2.FLI", fli);
    batch.write("ANN2.FLI", fli);
    ASSERT_EQ(fill_form(interactive, fli2ozl_main, "ann2", "ann", "ann", collision), 0);
    std::vector<std::string> args{"-o", "ann", "-p", "ann", "ANN2.FLI"};
    if (!collision) args.insert(args.begin(), "--no-collision");
    const ToolRun r = run_tool(testing_support::tool_path("fli2ozl"), args, batch.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    expect_same_files(batch, interactive);
    EXPECT_GT(batch.read("ann.ozl").size(), 19u * 27);
  }
}

// `n` stray pixels: a sprite each, in reading order.
std::string sheet_of(int n) {
  testing_support::Sheet s;
  for (int k = 0; k < n; ++k) s.set(4 * (k % 80), 4 * (k / 80), 9);
  return s.pcx();
}

// A base of n characters leaves 8 - n digits of an 8.3 name: a sheet with
// more sprites than that numbers is refused after the scan, before anything
// is written (the palette either), naming the count and the longest base.
TEST(ConvertersBatch, SpriteCountFitsTheFileBase) {
  struct Case {
    const char* base;
    int sprites;
    const char* refusal;  // "" when the run writes them all
    const char* last;     // the last file written
  };
  const Case cases[] = {
      {"ABCDEF", 100, "", "ABCDEF99.OZS"},
      {"ABCDEF", 101, "101 sprites, but the file base ABCDEF (6 characters) numbers only 100 (ABCDEF0.OZS to "
                      "ABCDEF99.OZS): use a base of at most 5 characters", ""},
      {"out/ABCDE", 1000, "", "ABCDE999.OZS"},
      {"out/ABCDE", 1001, "1001 sprites, but the file base ABCDE (5 characters) numbers only 1000 (ABCDE0.OZS to "
                          "ABCDE999.OZS): use a base of at most 4 characters", ""},
      {"ABC", 1001, "", "ABC1000.OZS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + ", " + std::to_string(c.sprites) + " sprites");
    ScratchDir d;
    d.write("SHEET.PCX", sheet_of(c.sprites));
    mkdir(d.file("out").c_str(), 0755);
    const ToolRun r = run_tool(testing_support::tool_path("pcx2ozs"), {"-p", "out/P", "-o", c.base, "SHEET.PCX"},
                               d.path());
    const std::string folder = std::string(c.base).find('/') != std::string::npos ? "out/" : "";
    if (*c.refusal != 0) {
      EXPECT_EQ(r.code, 65);
      EXPECT_EQ(r.err, "pcx2ozs: SHEET.PCX: " + std::string(c.refusal) + "\n");
      EXPECT_EQ(d.list(), (std::vector<std::string>{"SHEET.PCX", "out"}));
      EXPECT_TRUE(testing_support::list_dir(d.file("out")).empty());
    } else {
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_TRUE(d.exists(folder + c.last));
      EXPECT_TRUE(d.exists("out/P.pal"));
    }
  }
}

}  // namespace

namespace {

// Sprite files of an earlier run that cut more sprites go with the new run's
// commit, each said with -v; numbers after a gap are not the earlier run's and
// stay, and a run that fails removes nothing.
TEST(ConvertersBatch, Pcx2ozsRemovesTheSpriteFilesOfALargerEarlierRun) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> files;  // what the folder holds after, besides the sheet
  } cases[] = {
      {"a clean run", {"-v", "-o", "SPR", "SHEET.PCX"}, 0, {"SPR0.OZS", "SPR1.OZS", "SPR2.OZS", "SPR9.OZS", "SUB.pal"}},
      {"a run that fails", {"-v", "-o", "SPR", "-p", "SUB", "SHEET.PCX"}, 73,
       {"SPR0.OZS", "SPR1.OZS", "SPR2.OZS", "SPR3.OZS", "SPR4.OZS", "SPR9.OZS", "SUB.pal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    d.write("SHEET.PCX", sample_sheet().pcx());
    for (const char* old : {"SPR0.OZS", "SPR1.OZS", "SPR2.OZS", "SPR3.OZS", "SPR4.OZS", "SPR9.OZS"}) d.write(old, "old");
    ASSERT_EQ(mkdir(d.file("SUB.pal").c_str(), 0755), 0);  // a palette that cannot be written
    const ToolRun r = run_tool(testing_support::tool_path("pcx2ozs"), c.args, d.path());
    EXPECT_EQ(r.code, c.code) << r.err;
    std::vector<std::string> expected = c.files;
    expected.push_back("SHEET.PCX");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(d.list(), expected);
    const bool removed = c.code == 0;
    EXPECT_EQ(contains(r.err, "pcx2ozs: Removed SPR3.OZS (left from an earlier run).\n"
                              "pcx2ozs: Removed SPR4.OZS (left from an earlier run).\n"),
              removed)
        << r.err;
    EXPECT_FALSE(contains(r.err, "SPR9.OZS")) << r.err;
    EXPECT_EQ(d.read("SPR9.OZS"), "old");
    if (removed) {
      EXPECT_NE(d.read("SPR0.OZS"), "old");
    }
  }
}

}  // namespace
