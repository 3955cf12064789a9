// "-" as a file: standard input for the inputs, standard output for the
// archive and the library. The bytes are those of the runs on files; a run that
// fails writes nothing to standard output and leaves nothing in $TMPDIR.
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
using testing_support::ToolSetup;

using testing_support::contains;

std::string sheet() { return testing_support::framed_sheet(false, true).pcx(); }

// Gives each folder the same four inputs. outputs() leaves these names out, so an input added here
// has to be added there too.
void fill(const ScratchDir& d) {
  d.write("SHEET.PCX", sheet());
  d.write("ANN2.FLI", read_file(test_data("fli/ANN2.FLI")));
  d.write("A.TXT", "first member");
  d.write("B.DAT", std::string(3000, 'b'));
}

// The files a run left in its folder, but for the inputs.
std::vector<std::pair<std::string, std::string>> outputs(const ScratchDir& d) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : d.list()) {
    // IN.OZW is an input as well, though fill does not write it: the dash test copies it in.
    if (name != "SHEET.PCX" && name != "ANN2.FLI" && name != "A.TXT" && name != "B.DAT" && name != "IN.OZW") {
      files.emplace_back(name, d.read(name));
    }
  }
  return files;
}

// Each case runs twice in folders that start out equal, once on named files and once with "-", and
// then compares messages, stdout and the files left behind.
TEST(Stdio, DashRunsGiveTheBytesOfFileRuns) {
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> by_file;
    std::vector<std::string> by_dash;
    const char* stdin_file;  // what the dash run reads on stdin ("" for nothing)
    const char* stdout_as;   // the file run's output that the dash run writes to stdout ("" for none)
  };
  // In "fli2ozl: both ways" the file run leaves L.ozl, while the dash run reads ANN2.FLI from
  // stdin and writes the library to stdout; stdout_as names L.ozl, so those two are compared.
  const Case cases[] = {
      {"pcx2ozs: sheet from stdin", "pcx2ozs", {"-p", "P", "-o", "S", "SHEET.PCX"}, {"-p", "P", "-o", "S", "-"},
       "SHEET.PCX", ""},
      {"fli2ozl: animation from stdin", "fli2ozl", {"-p", "P", "-o", "L", "ANN2.FLI"}, {"-p", "P", "-o", "L", "-"},
       "ANN2.FLI", ""},
      {"fli2ozl: library to stdout", "fli2ozl", {"-p", "P", "-o", "L", "ANN2.FLI"}, {"-p", "P", "-o", "-", "ANN2.FLI"},
       "", "L.ozl"},
      {"fli2ozl: both ways", "fli2ozl", {"-o", "L", "ANN2.FLI"}, {"-o", "-", "-"}, "ANN2.FLI", "L.ozl"},
      {"zarnpack: archive to stdout", "zarnpack", {"-o", "GAME", "A.TXT", "B.DAT"}, {"-o", "-", "A.TXT", "B.DAT"}, "",
       "GAME.ozw"},
      {"zarnpack: listing from stdin", "zarnpack", {"-l", "IN.OZW"}, {"-l", "-"}, "IN.OZW", ""},
      {"zarnpack: extraction from stdin", "zarnpack", {"-x", "IN.OZW", "-C", "OUT"}, {"-x", "-", "-C", "OUT"},
       "IN.OZW", ""},
  };
  ScratchDir source;
  fill(source);
  // Packed once and copied into both folders of each case, so that listing and extraction read
  // identical bytes in either run.
  ASSERT_EQ(run_tool(testing_support::tool_path("zarnpack"), {"-o", "IN.OZW", "A.TXT", "B.DAT"}, source.path()).code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir by_file;
    ScratchDir by_dash;
    ScratchDir tmp;
    for (const ScratchDir* d : {&by_file, &by_dash}) {
      fill(*d);
      d->write("IN.OZW", source.read("IN.OZW"));
      // Made for every case, not just the extraction, because OUT is listed in both folders at the
      // end.
      mkdir(d->file("OUT").c_str(), 0755);
    }
    const ToolRun f = run_tool(testing_support::tool_path(c.program), c.by_file, by_file.path());
    ASSERT_EQ(f.code, 0) << f.err;
    ToolSetup setup;
    // A TMPDIR of its own for each case makes a temporary file that outlives the run show up in
    // the last check.
    setup.env = {"TMPDIR=" + tmp.path()};
    // Without a stdin file the child gets /dev/null; with one, the same bytes come through a pipe,
    // which has no size to ask for and cannot seek.
    if (*c.stdin_file != 0) {
      setup.stdin_bytes = true;
      setup.input = by_dash.read(c.stdin_file);
    }
    const ToolRun d = run_tool(testing_support::tool_path(c.program), c.by_dash, by_dash.path(), setup);
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(d.err, f.err);
    // A library or archive sent to stdout must match the file run's output and must not appear as
    // a file too. In the other cases stdout itself has to match, which is what compares the two
    // listings.
    if (*c.stdout_as != 0) {
      EXPECT_EQ(d.out, by_file.read(c.stdout_as));
      EXPECT_FALSE(by_dash.exists(c.stdout_as));
      by_dash.write(c.stdout_as, d.out);  // so that the rest compares equal
    } else {
      EXPECT_EQ(d.out, f.out);
    }
    EXPECT_EQ(outputs(by_dash), outputs(by_file));
    EXPECT_EQ(testing_support::list_dir(by_dash.file("OUT")), testing_support::list_dir(by_file.file("OUT")));
    EXPECT_TRUE(tmp.list().empty()) << "nothing left in $TMPDIR";
  }
}

// Each case must give its exit code and message, an empty stdout and an unchanged list of files.
// The case with GONE names a good member first, so it also shows that no part of an archive is
// sent before the failure.
TEST(Stdio, FailedRunsWriteNothingToStdout) {
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::string input;  // on stdin
    int code;
    const char* message;
  };
  const std::string fli = read_file(test_data("fli/ANN2.FLI"));
  // The animation is cut to 5000 bytes, which is the end its message must name. The last input is
  // (64 << 20) + 1 = 67108865 bytes, one more than 64 MiB.
  const Case cases[] = {
      {"a damaged animation, library to stdout", "fli2ozl", {"-o", "-", "-"}, fli.substr(0, 5000), 65,
       "fli2ozl: standard input: damaged: the file ends at byte 5000"},
      {"an oversized sprite, library to stdout", "fli2ozl", {"-o", "-", "A.FLI"}, "", 65, "is too large"},
      {"a missing member, archive to stdout", "zarnpack", {"-o", "-", "A.TXT", "GONE"}, "", 66, "GONE: no such file"},
      {"an empty stdin", "pcx2ozs", {"-o", "S", "-"}, "", 65, "pcx2ozs: standard input: not a PCX picture"},
      {"a damaged archive on stdin", "zarnpack", {"-l", "-"}, "\x05", 65, "standard input: damaged archive"},
      {"more than the limit", "pcx2ozs", {"-o", "S", "-"}, std::string((64 << 20) + 1, 'x'), 65,
       "standard input brings more than 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    ScratchDir tmp;
    d.write("A.TXT", "a");
    d.write("A.FLI", read_file(test_data("fli/a.fli")));
    // Listed after the inputs are written, so any name the failed run adds or removes shows up as
    // a difference.
    const std::vector<std::string> before = d.list();
    ToolSetup setup;
    setup.env = {"TMPDIR=" + tmp.path()};
    // Stdin is a pipe even when the input is empty, so the "empty stdin" case meets an immediate
    // end of a pipe and not /dev/null.
    setup.stdin_bytes = true;
    // The program may give up before it has read all of this; run_tool then stops writing, and the
    // case is still judged by its code and message.
    setup.input = c.input;
    const ToolRun r = run_tool(testing_support::tool_path(c.program), c.args, d.path(), setup);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(d.list(), before);
    EXPECT_TRUE(tmp.list().empty()) << "nothing left in $TMPDIR";
  }
}

}  // namespace
