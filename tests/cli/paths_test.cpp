// Paths as people type them in a shell: inputs used exactly as given (spaces,
// UTF-8, long names, lower case, a folder part), outputs in the folder given,
// the same bytes as a run on plain names, and messages that quote the path as
// it was typed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/cli/run_tool.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::read_file;
using testing_support::run_tool;
using testing_support::ScratchDir;
using testing_support::test_data;
using testing_support::ToolRun;

using testing_support::contains;

std::string sheet() { return testing_support::framed_sheet(true, false).pcx(); }

// Makes every folder of a relative path under d.
void make_folders(const ScratchDir& d, const std::string& path) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(d.file(path.substr(0, slash)).c_str(), 0755);
  }
}

// The files of a folder and their bytes, for comparing two runs.
std::vector<std::pair<std::string, std::string>> contents(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : testing_support::list_dir(dir)) files.emplace_back(name, read_file(dir + "/" + name));
  return files;
}

struct Spelling {
  const char* what;
  std::string folder;  // the inputs' folder, and the outputs' (below "out/")
  std::string sheet;   // the sheet's and the animation's names in it
  std::string animation;
};

const std::vector<Spelling>& spellings() {
  static const std::vector<Spelling> s = {
      {"spaces", "my sheets", "a sheet with spaces.pcx", "an animation.fli"},
      {"UTF-8", "\xc3\xbcn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9", "\xc3\x9c" "bersicht.pcx", "\xe6\x97\xa5\xe6\x9c\xac.fli"},
      {"40 characters", "assets", std::string(36, 's') + ".pcx", std::string(36, 'a') + ".fli"},
      {"lower case, no extension", "art", "heroes", "walk"},
      {"dots in the folder", "v1.2/../v1.2", "SHEET.PCX", "ANN2.FLI"},
  };
  return s;
}

TEST(Paths, ConvertersTakeTheirInputsAsTypedAndWriteIntoTheFoldersGiven) {
  const std::string pcx = sheet();
  const std::string fli = read_file(test_data("fli/ANN2.FLI"));
  // The reference: plain names in one folder.
  ScratchDir plain;
  plain.write("SHEET.PCX", pcx);
  plain.write("ANN2.FLI", fli);
  ASSERT_EQ(run_tool(testing_support::tool_path("pcx2ozs"), {"-p", "COLORS", "-o", "HERO", "SHEET.PCX"},
                     plain.path()).code, 0);
  ASSERT_EQ(run_tool(testing_support::tool_path("fli2ozl"), {"-p", "WALK", "-o", "WALK", "ANN2.FLI"},
                     plain.path()).code, 0);
  for (const Spelling& s : spellings()) {
    SCOPED_TRACE(s.what);
    ScratchDir d;
    const std::string in = s.folder + "/";
    const std::string out = "out/" + s.folder + "/";
    make_folders(d, in);
    make_folders(d, out);
    d.write(in + s.sheet, pcx);
    d.write(in + s.animation, fli);
    const ToolRun p = run_tool(testing_support::tool_path("pcx2ozs"),
                               {"-p", out + "COLORS", "-o", out + "HERO", in + s.sheet}, d.path());
    ASSERT_EQ(p.code, 0) << p.err;
    const ToolRun f = run_tool(testing_support::tool_path("fli2ozl"),
                               {"-p", out + "WALK", "-o", out + "WALK", in + s.animation}, d.path());
    ASSERT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(p.out + p.err + f.out + f.err, "");
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& file : contents(plain.path())) {
      if (file.first != "SHEET.PCX" && file.first != "ANN2.FLI") expected.push_back(file);
    }
    EXPECT_EQ(contents(d.file(out)), expected);
    EXPECT_EQ(d.read(in + s.sheet), pcx) << "the input is left as it was";

    // A damaged input at the same path: named as typed.
    d.write(in + s.sheet, pcx.substr(0, 1000));
    d.write(in + s.animation, fli.substr(0, 1000));
    const ToolRun bad_sheet = run_tool(testing_support::tool_path("pcx2ozs"), {"-o", "X", in + s.sheet}, d.path());
    EXPECT_EQ(bad_sheet.code, 65);
    EXPECT_EQ(bad_sheet.err.rfind("pcx2ozs: " + in + s.sheet + ": damaged: ", 0), 0u) << bad_sheet.err;
    const ToolRun bad_animation = run_tool(testing_support::tool_path("fli2ozl"), {"-o", "X", in + s.animation}, d.path());
    EXPECT_EQ(bad_animation.code, 65);
    EXPECT_EQ(bad_animation.err.rfind("fli2ozl: " + in + s.animation + ": damaged: ", 0), 0u) << bad_animation.err;
  }
}

TEST(Paths, ZarnpackTakesFilesAndArchivesInAnyFolder) {
  ScratchDir plain;
  plain.write("HERO.TXT", "hero");
  plain.write("MAP.DAT", "map data");
  ASSERT_EQ(run_tool(testing_support::tool_path("zarnpack"), {"-o", "GAME", "HERO.TXT", "MAP.DAT"}, plain.path()).code,
            0);
  const std::string archive = plain.read("GAME.ozw");
  const std::string listing = run_tool(testing_support::tool_path("zarnpack"), {"-l", "GAME.ozw"}, plain.path()).out;
  for (const Spelling& s : spellings()) {
    SCOPED_TRACE(s.what);
    ScratchDir d;
    const std::string in = s.folder + "/";
    make_folders(d, in);
    d.write(in + "HERO.TXT", "hero");
    d.write(in + "MAP.DAT", "map data");
    // The members take their names from the files' last components; the
    // archive goes into the folder as given.
    const ToolRun r = run_tool(testing_support::tool_path("zarnpack"),
                               {"-o", in + "game", in + "HERO.TXT", in + "MAP.DAT"}, d.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(d.read(in + "game.ozw"), archive);
    const ToolRun l = run_tool(testing_support::tool_path("zarnpack"), {"-l", in + "game.ozw"}, d.path());
    ASSERT_EQ(l.code, 0) << l.err;
    EXPECT_EQ(l.out, listing);
    const ToolRun missing = run_tool(testing_support::tool_path("zarnpack"), {"-o", "x", in + "GONE.TXT"}, d.path());
    EXPECT_EQ(missing.code, 66);
    EXPECT_TRUE(contains(missing.err, "zarnpack: " + in + "GONE.TXT: no such file")) << missing.err;
    d.write(in + "game.ozw", "broken");
    const ToolRun damaged = run_tool(testing_support::tool_path("zarnpack"), {"-l", in + "game.ozw"}, d.path());
    EXPECT_EQ(damaged.code, 65);
    EXPECT_TRUE(contains(damaged.err, "zarnpack: " + in + "game.ozw: damaged archive")) << damaged.err;
  }
}

// A name typed in another case than the file's, as DOS names are typed: the
// exact name first; only when there is none, the one name that differs from
// it in case alone; two or more such names and no exact one end the run with
// all of them named, never a guess. Inputs (as typed, the last component
// looked for) and outputs (the DOS rule of the file service) alike. A folder
// part is a host path: its case is not looked for.
TEST(Paths, ANameOfAnotherCaseIsFoundOnlyWhenItIsTheOnlyOne) {
  const std::string zarnpack = testing_support::tool_path("zarnpack");
  const std::string pcx2ozs = testing_support::tool_path("pcx2ozs");
  // Archives told apart by their one member's name.
  auto archive_of = [&](const std::string& member) {
    ScratchDir a;
    a.write(member, "x");
    EXPECT_EQ(run_tool(zarnpack, {"-o", "A.OZW", member}, a.path()).code, 0);
    return a.read("A.OZW");
  };
  const std::string a_txt = archive_of("A.TXT");
  const std::string b_txt = archive_of("B.TXT");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string program;
    std::vector<std::string> args;
    int code;
    std::string said;  // on stdout with 0, on stderr otherwise
    std::vector<std::pair<std::string, std::string>> after;  // files as they must be then
  };
  const std::string two = "no file has this very name, and 2 differ from it in case alone: ";
  const Case cases[] = {
      {"an input in another case", {{"GAME.OZW", a_txt}}, zarnpack, {"-l", "game.ozw"}, 0, "A.TXT", {}},
      {"the exact input wins", {{"game.ozw", a_txt}, {"GAME.OZW", b_txt}}, zarnpack, {"-l", "game.ozw"}, 0, "A.TXT", {}},
      {"two inputs of another case", {{"GAME.OZW", a_txt}, {"Game.ozw", b_txt}}, zarnpack, {"-l", "game.ozw"}, 66,
       "zarnpack: game.ozw: " + two + "GAME.OZW and Game.ozw\n", {}},
      {"a folder part is not looked for", {{"SUB/GAME.OZW", a_txt}}, zarnpack, {"-l", "sub/GAME.OZW"}, 66,
       "zarnpack: sub/GAME.OZW: no such file", {}},
      {"the exact sheet wins", {{"sheet.pcx", sheet()}, {"SHEET.PCX", "not a picture"}}, pcx2ozs,
       {"-o", "Q", "sheet.pcx"}, 0, "", {}},
      {"a sheet in another case", {{"SHEET.PCX", sheet()}}, pcx2ozs, {"-o", "Q", "sheet.pcx"}, 0, "", {}},
      {"two sheets of another case", {{"SHEET.PCX", sheet()}, {"Sheet.pcx", sheet()}}, pcx2ozs,
       {"-o", "Q", "sheet.pcx"}, 66, "pcx2ozs: sheet.pcx: " + two + "SHEET.PCX and Sheet.pcx\n", {}},
      {"an output replaces its exact name", {{"A.TXT", "a"}, {"game.ozw", "old"}, {"GAME.OZW", "old"}}, zarnpack,
       {"-o", "game.ozw", "A.TXT"}, 0, "", {{"game.ozw", a_txt.substr(0, 2)}, {"GAME.OZW", "old"}}},
      {"two outputs of another case", {{"A.TXT", "a"}, {"GAME.OZW", "old"}, {"Game.ozw", "old"}}, zarnpack,
       {"-o", "game.ozw", "A.TXT"}, 73, "zarnpack: game.ozw: cannot be created: " + two + "GAME.OZW and Game.ozw",
       {{"GAME.OZW", "old"}, {"Game.ozw", "old"}}},
      // The scan opens what it found by its own spelling: the first of two in
      // byte order is packed, the other named as left out.
      {"a folder of two names of another case", {{"A.txt", "first"}, {"a.txt", "second"}}, zarnpack,
       {"-o", "game.ozw"}, 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    for (const auto& [name, bytes] : c.files) {
      make_folders(d, name);
      d.write(name, bytes);
    }
    const ToolRun r = run_tool(c.program, c.args, d.path());
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 0) {
      EXPECT_TRUE(contains(r.out, c.said)) << r.out;
    } else {
      EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    }
    for (const auto& [name, bytes] : c.after) {
      EXPECT_EQ(d.read(name).substr(0, bytes.size()), bytes) << name;
    }
  }
}

// The run the issue tells of: -o game.ozw keeps the stored name GAME.OZW of
// the archive it replaces, and the listing of game.ozw right after finds it.
TEST(Paths, AnArchiveReplacedUnderItsStoredNameIsListedByTheNameTyped) {
  const std::string zarnpack = testing_support::tool_path("zarnpack");
  ScratchDir d;
  d.write("KEEP.TXT", "kept");
  d.write("GAME.OZW", "the old archive");
  ASSERT_EQ(run_tool(zarnpack, {"-o", "game.ozw"}, d.path()).code, 0);
  EXPECT_EQ(d.list(), (std::vector<std::string>{"GAME.OZW", "KEEP.TXT"}));
  const ToolRun l = run_tool(zarnpack, {"-l", "game.ozw"}, d.path());
  ASSERT_EQ(l.code, 0) << l.err;
  EXPECT_EQ(l.out.substr(0, l.out.find(' ')), "KEEP.TXT");
}

}  // namespace
