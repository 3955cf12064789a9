// The command line's own rules, the same for the three programs: usage errors,
// --help and --version, and that none of it needs a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/run_tool.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::run_tool;
using testing_support::ScratchDir;
using testing_support::ToolRun;

using testing_support::contains;

// Every row starts its program in a scratch directory made for that row alone, so an empty listing
// afterwards proves that this run left no file behind. The exit code, the silence on stdout and
// the shape of stderr are the same for the whole table; a row supplies just the arguments and the
// part of the message that is its own.
TEST(CommandLine, UsageErrorsExit64WithNothingOnStdoutAndNothingWritten) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    // Looked for anywhere in stderr, so a row may quote the telling part alone, as "exclude one
    // another" does.
    const char* message;
  };
  // Several rows sit just past a limit: HEROINE has 7 letters where a sprite base may have 6, and
  // abcdefghi has 9 where a DOS name may have 8. HEROES has exactly 6, so its row gets past the
  // name check and fails on the second input instead. -vx is read as -v and -x together, which is
  // why the message names '-x'.
  const Case cases[] = {
      {"zarnpack", {"-v"}, "one of -o, -l or -x is needed"},
      {"zarnpack", {"-q"}, "unknown option '-q'"},
      {"zarnpack", {"--frobnicate"}, "unknown option '--frobnicate'"},
      {"zarnpack", {"-o"}, "option '-o' needs an argument"},
      {"zarnpack", {"-o", ""}, "empty archive name"},
      {"zarnpack", {"-o", "ABCDEFGHIJKLM"}, "'ABCDEFGHIJKLM' would be 'ABCDEFGHIJKLM.ozw', which is not a DOS name"},
      // The default extension is added whole or not at all.
      {"zarnpack", {"-o", "abcdefghi"}, "'abcdefghi' would be 'abcdefghi.ozw', which is not a DOS name: a DOS name "
                                        "has at most 8 characters"},
      {"zarnpack", {"-o", "out/two.dots.ozw"}, "'two.dots.ozw' is not a DOS name"},
      {"zarnpack", {"-o", "game.ozwx"}, "'game.ozwx' is not a DOS name"},
      {"zarnpack", {"-o", "x", "longer-than-8.txt"}, "longer-than-8.txt: no DOS 8.3 name"},
      {"zarnpack", {"-o", "dir/"}, "'dir/' names a folder, not a file"},
      {"zarnpack", {"-o", "a", "-l", "b"}, "exclude one another"},
      {"zarnpack", {"-l", "a", "extra"}, "-l takes no operands"},
      {"zarnpack", {"-l", "a", "-C", "."}, "-C goes with -o or -x"},
      {"zarnpack", {"-C", "", "-o", "a"}, "empty directory name"},
      {"pcx2ozs", {"SHEET"}, "-o or -p is needed"},
      {"pcx2ozs", {"-o", "HERO"}, "no input file named"},
      {"pcx2ozs", {"-o", "HEROES", "SHEET", "MORE"}, "one input file only"},
      {"pcx2ozs", {"-o", "HEROINE", "SHEET"}, "-o: 'HEROINE' is not a sprite file base: at most 6 characters"},
      {"pcx2ozs", {"-o", "sprites/HEROINE", "SHEET"}, "'HEROINE' is not a sprite file base"},
      {"pcx2ozs", {"-o", "HE.RO", "SHEET"}, "'HE.RO' is not a sprite file base"},
      {"pcx2ozs", {"-o", "HE RO", "SHEET"}, "'HE RO' is not a sprite file base"},
      {"pcx2ozs", {"-p", "", "SHEET"}, "-p: empty file name"},
      {"fli2ozl", {"ANIM"}, "-o is needed"},
      {"fli2ozl", {"-o", "", "ANIM"}, "-o: empty file name"},
      {"fli2ozl", {"-o", "LIBRARY_NAME1", "ANIM"}, "-o: 'LIBRARY_NAME1' would be 'LIBRARY_NAME1.ozl'"},
      {"fli2ozl", {"-o", "L", "-p", "PALETTE_NAME1", "ANIM"}, "-p: 'PALETTE_NAME1' would be 'PALETTE_NAME1.pal'"},
      {"fli2ozl", {"-o", "L", "-p", "my palette", "ANIM"}, "-p: 'my palette' would be 'my palette.pal'"},
      {"fli2ozl", {"--no-collision=yes", "-o", "L", "ANIM"}, "option '--no-collision' takes no argument"},
      {"fli2ozl", {"-o", "L", "--palette"}, "option '--palette' needs an argument"},
      {"pcx2ozs", {"-vx", "SHEET"}, "unknown option '-x'"},
  };
  for (const Case& c : cases) {
    std::string trace = c.program;
    // The quotes keep an empty argument visible: the empty archive name traces as zarnpack '-o'
    // ''.
    for (const std::string& a : c.args) trace += " '" + a + "'";
    SCOPED_TRACE(trace);
    ScratchDir d;
    const ToolRun r = run_tool(testing_support::tool_path(c.program), c.args, d.path());
    // 64 is EX_USAGE in sysexits.h.
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match at index 0 alone, so this asks whether stderr starts with
    // the program's name.
    EXPECT_EQ(r.err.rfind(std::string(c.program) + ": ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    // The newline in front makes the usage text start a line of its own, after the message.
    EXPECT_TRUE(contains(r.err, "\nUsage: " + std::string(c.program) + " ")) << r.err;
    EXPECT_TRUE(d.list().empty());
  }
}

TEST(CommandLine, HelpAndVersionNeedNoTerminal) {
  for (const char* program : {"zarnpack", "pcx2ozs", "fli2ozl"}) {
    SCOPED_TRACE(program);
    // A new session has no controlling terminal; stdin is /dev/null.
    for (const char* help : {"--help", "-h"}) {
      const ToolRun r = run_tool(testing_support::tool_path(program), {help}, ".", true);
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.err, "");
      // Help that was asked for goes to stdout and opens with the usage line, without the program
      // prefix that error messages carry.
      EXPECT_EQ(r.out.rfind("Usage: " + std::string(program) + " ", 0), 0u) << r.out;
      EXPECT_TRUE(contains(r.out, "--version")) << r.out;
    }
    const ToolRun v = run_tool(testing_support::tool_path(program), {"--version"}, ".", true);
    EXPECT_EQ(v.code, 0);
    // OZ_PROJECT_VERSION has to be a string literal, since it is joined to its neighbours at
    // compile time. The whole output is compared, so a second line would fail.
    EXPECT_EQ(v.out, std::string(program) + " " OZ_PROJECT_VERSION "\n");
    EXPECT_EQ(v.err, "");
  }
}

TEST(CommandLine, BatchRunsNeedNoTerminal) {
  ScratchDir d;
  d.write("A.TXT", "a");
  const ToolRun r = run_tool(testing_support::tool_path("zarnpack"), {"-o", "x"}, d.path(), true);
  EXPECT_EQ(r.code, 0) << r.err;
  // Without -v a run that packs everything is silent; joining the two streams checks both at once.
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(d.exists("x.ozw"));
}

}  // namespace
