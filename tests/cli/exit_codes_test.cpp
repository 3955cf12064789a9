// The one exit-code table of the batch mode, each row from a real cause: the
// real binaries on files made for the case, as a script meets them. Every
// failure says its cause on stderr, names the file as it was typed, writes
// nothing to stdout and leaves the folder as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/exit_codes.h"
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

// Three framed sprites and a stray pixel.
std::string sample_sheet() { return testing_support::framed_sheet(true, true).pcx(); }

// `n` stray pixels: a sprite each.
std::string sheet_of(int n) {
  // Pixels stand 4 apart, 80 to a row, so no two touch and each is cut as its own sprite. For k =
  // 149 the pixel is at x = 4 * 69 = 276, y = 4 * 1 = 4.
  testing_support::Sheet s;
  for (int k = 0; k < n; ++k) s.set(4 * (k % 80), 4 * (k / 80), 9);
  return s.pcx();
}

// The folder every case starts from.
void fill(const ScratchDir& d) {
  chmod(d.path().c_str(), 0755);  // reachable for the user nobody too
  const std::string sheet = sample_sheet();
  d.write("SHEET.PCX", sheet);
  d.write("CUT.PCX", sheet.substr(0, sheet.size() / 2));
  std::string huge = read_file(test_data("pcx/planet.pcx"));  // its window made 9000 wide
  // 8999 is 0x2327, so byte 8 takes 0x27 and byte 9 takes 0x23, low byte first. The field holds
  // the last column, not the width, hence one less than 9000.
  huge[8] = static_cast<char>(8999 & 0xFF);
  huge[9] = static_cast<char>(8999 >> 8);
  d.write("HUGE.PCX", huge);
  // 150 sprites are more than the 100 numbers, 0 to 99, that a six-character base leaves in an 8.3
  // name.
  d.write("MANY.PCX", sheet_of(150));
  const std::string fli = read_file(test_data("fli/ANN2.FLI"));
  d.write("ANN2.FLI", fli);
  d.write("CUT.FLI", fli.substr(0, 10000));
  d.write("A.FLI", read_file(test_data("fli/a.fli")));
  d.write("A.TXT", "a");
  d.write("SECRET.PCX", sheet);
  // Mode 0 does not stop root from reading, so the rows that count on it also run the tool as
  // nobody.
  chmod(d.file("SECRET.PCX").c_str(), 0);
  mkdir(d.file("DIR").c_str(), 0755);
  // This folder takes the very name that "-p PAL" turns into, so the palette has nowhere to go.
  mkdir(d.file("PAL.pal").c_str(), 0755);
  mkdir(d.file("RO").c_str(), 0555);
  // Nothing ever writes to it, so a plain blocking open for reading would hang: the row needs a
  // tool that answers without waiting for a writer.
  mkfifo(d.file("FIFO").c_str(), 0644);
}

TEST(ExitCodes, EachFromARealCause) {
  // One row is one run of one tool in a freshly filled folder, so a row cannot depend on what
  // another left behind.
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    // The numbers follow sysexits.h: 64 usage, 65 bad data, 66 no input, 73 cannot create, 74
    // input/output error.
    int code;
    const char* message;  // what stderr says, the name as typed
    // Changes how the process is started: its standard streams, its user or its file size limit.
    // Null keeps the defaults of ToolSetup.
    std::function<void(ToolSetup&)> setup = nullptr;
    // Runs after fill() and before the folder is listed, so what it adds belongs to the state the
    // run must leave unchanged.
    std::function<void(const ScratchDir&)> prepare = nullptr;  // more files for this case
  };
  // The message is looked for anywhere in stderr, so a row may stop short of details that depend
  // on the fixture, as "the file ends at byte" does.
  const Case cases[] = {
      {"usage: an unknown option", "zarnpack", {"-q"}, 64, "zarnpack: unknown option '-q'"},
      {"usage: a name that breaks the 8.3 rule", "fli2ozl", {"-o", "library_of_frames", "ANN2.FLI"}, 64,
       "'library_of_frames' would be 'library_of_frames.ozl', which is not a DOS name"},
      {"usage: -o - to a terminal", "fli2ozl", {"-o", "-", "ANN2.FLI"}, 64, "standard output is a terminal",
       [](ToolSetup& s) { s.stdout_terminal = true; }},
      {"usage: an archive to a terminal", "zarnpack", {"-o", "-", "A.TXT"}, 64, "standard output is a terminal",
       [](ToolSetup& s) { s.stdout_terminal = true; }},
      {"usage: - from a terminal", "pcx2ozs", {"-o", "S", "-"}, 64, "standard input is a terminal",
       [](ToolSetup& s) { s.stdin_terminal = true; }},
      {"missing input", "pcx2ozs", {"-o", "S", "nothere.pcx"}, 66, "pcx2ozs: nothere.pcx: no such file"},
      {"missing member", "zarnpack", {"-o", "GAME", "A.TXT", "GONE.TXT"}, 66, "zarnpack: GONE.TXT: no such file"},
      {"a folder as input", "pcx2ozs", {"-o", "S", "DIR"}, 66, "pcx2ozs: DIR: a folder, not a file"},
      {"a FIFO as input", "fli2ozl", {"-o", "L", "FIFO"}, 66, "fli2ozl: FIFO: not a plain file (a FIFO)"},
      {"an input without permission", "pcx2ozs", {"-o", "S", "SECRET.PCX"}, 66,
       "pcx2ozs: SECRET.PCX: cannot be read: Permission denied", [](ToolSetup& s) { s.as_nobody = true; }},
      {"a member without permission", "zarnpack", {"-o", "RO/GAME", "A.TXT", "SECRET.PCX"}, 66,
       "zarnpack: SECRET.PCX: cannot be read: Permission denied", [](ToolSetup& s) { s.as_nobody = true; }},
      {"nothing to pack", "zarnpack", {"-C", "DIR", "-o", "GAME"}, 66, "zarnpack: nothing to pack: DIR holds no files"},
      {"damaged sheet", "pcx2ozs", {"-o", "S", "CUT.PCX"}, 65, "pcx2ozs: CUT.PCX: damaged: the file ends at byte"},
      {"damaged animation", "fli2ozl", {"-o", "L", "CUT.FLI"}, 65,
       "fli2ozl: CUT.FLI: damaged: the file ends at byte 10000, inside frame 6 of 19"},
      {"wrong size", "pcx2ozs", {"-p", "P", "HUGE.PCX"}, 65,
       "pcx2ozs: HUGE.PCX: at byte 8: the picture is 9000x49, more than 8192x8192"},
      {"wrong kind for pcx2ozs", "pcx2ozs", {"-o", "S", "ANN2.FLI"}, 65, "pcx2ozs: ANN2.FLI: not a PCX picture"},
      {"wrong kind for fli2ozl", "fli2ozl", {"-o", "L", "SHEET.PCX"}, 65, "fli2ozl: SHEET.PCX: not an FLI animation"},
      {"too much to pack", "zarnpack", {"-C", "DIR", "-o", "GAME"}, 65,
       "zarnpack: Too many files! An archive holds at most 1000.", nullptr,
       [](const ScratchDir& d) {
         // Counting from 0 to 1000 inclusive makes 1001 files, one more than an archive takes.
         // They are empty, so their number alone is the cause.
         for (int k = 0; k <= 1000; ++k) d.write("DIR/F" + std::to_string(k), "");
       }},
      {"oversized sprite", "fli2ozl", {"-o", "L", "A.FLI"}, 65, "fli2ozl: Sprite (0,0)-(319,199) is too large"},
      {"too many sprites", "pcx2ozs", {"-o", "ABCDEF", "MANY.PCX"}, 65,
       "pcx2ozs: MANY.PCX: 150 sprites, but the file base ABCDEF (6 characters) numbers only 100"},
      {"output folder missing", "fli2ozl", {"-o", "no/where", "ANN2.FLI"}, 73,
       "fli2ozl: no/where.ozl: cannot be created: its folder no/ does not exist"},
      {"output name taken by a folder", "pcx2ozs", {"-p", "PAL", "SHEET.PCX"}, 73,
       "pcx2ozs: PAL.pal: cannot be created: a folder has its name"},
      {"read-only output folder", "zarnpack", {"-o", "RO/GAME", "A.TXT"}, 73,
       "zarnpack: RO/GAME.ozw: cannot be created: its folder is read-only", [](ToolSetup& s) { s.as_nobody = true; }},
      {"/dev/full as stdout", "fli2ozl", {"-o", "-", "ANN2.FLI"}, 74,
       "fli2ozl: cannot write to standard output: No space left on device",
       [](ToolSetup& s) { s.stdout_path = "/dev/full"; }},
      {"a closed stdout", "zarnpack", {"-o", "-", "A.TXT"}, 74, "zarnpack: cannot write to standard output: Broken pipe",
       [](ToolSetup& s) { s.stdout_closed = true; }},
      {"a full disk", "fli2ozl", {"-o", "L", "ANN2.FLI"}, 74, "fli2ozl: L.ozl: a write failed",
       [](ToolSetup& s) { s.file_size_limit = 1000; }},
  };
  // A non-empty answer is the reason why the tools cannot be run as nobody. It is asked once and
  // serves each row that needs that user.
  const std::string nobody = testing_support::nobody_unavailable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolSetup setup;
    if (c.setup) c.setup(setup);
    // GTEST_SKIP would leave the whole test function, so a row that cannot run here prints its own
    // notice and the loop goes on with the next.
    if (setup.as_nobody && !nobody.empty()) {
      std::cout << "[ SKIPPED  ] " << c.what << ": " << nobody << "\n";
      continue;
    }
    ScratchDir d;
    fill(d);
    if (c.prepare) c.prepare(d);
    // Taken after fill() and prepare, since their files must count as already there. The listing
    // after the run is compared with this one.
    const std::vector<std::string> before = d.list();
    const ToolRun r = run_tool(testing_support::tool_path(c.program), c.args, d.path(), setup);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("kt_"), std::string::npos) << "no routine's name: " << r.err;
    EXPECT_EQ(d.list(), before) << "nothing written";
    // The checks above are EXPECTs, so a failed row still gets here and its folder has ordinary
    // modes again before d goes out of scope. Skipped rows left the loop before d was made.
    chmod(d.file("RO").c_str(), 0755);
    chmod(d.file("SECRET.PCX").c_str(), 0644);
  }
}

// Help, version and listings go to stdout like any output: a full or closed
// stdout is 74 with a message, never a silent 0 or a death by SIGPIPE.
TEST(ExitCodes, StdoutThatCannotTakeTheTextIs74) {
  ScratchDir d;
  d.write("A.TXT", "a");
  // Packs the archive that the "-l GAME.ozw" row lists. The extension is added by the tool to the
  // name GAME.
  ASSERT_EQ(run_tool(testing_support::tool_path("zarnpack"), {"-o", "GAME", "A.TXT"}, d.path()).code, 0);
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  // Three rows print text without touching a file and the last reads an archive first, so both
  // kinds of printing meet a stdout that fails.
  const Case cases[] = {
      {"zarnpack", {"--help"}}, {"pcx2ozs", {"--version"}}, {"fli2ozl", {"-h"}}, {"zarnpack", {"-l", "GAME.ozw"}},
  };
  for (const Case& c : cases) {
    // /dev/full can be opened but fails writes with "No space left on device", while the closed
    // stdout gives a broken pipe. The message check below therefore stops at "cannot write",
    // before the reason.
    for (const bool closed : {false, true}) {
      SCOPED_TRACE(std::string(c.program) + " " + c.args[0] + (closed ? ", stdout closed" : ", stdout /dev/full"));
      ToolSetup setup;
      if (closed) setup.stdout_closed = true;
      else setup.stdout_path = "/dev/full";
      const ToolRun r = run_tool(testing_support::tool_path(c.program), c.args, d.path(), setup);
      EXPECT_EQ(r.code, 74) << r.err;
      EXPECT_TRUE(contains(r.err, std::string(c.program) + ": cannot write")) << r.err;
    }
  }
}

// Ctrl+C (SIGINT) while a run waits for its standard input: 130 as the shell
// reports it, nothing on stdout, nothing left in $TMPDIR.
TEST(ExitCodes, InterruptedIs130) {
  ScratchDir d;
  // A folder of its own for temporary files, so that a leftover is not mistaken for something else
  // in d.
  ScratchDir tmp;
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const std::string fli2ozl = testing_support::tool_path("fli2ozl");
  const std::string out_path = d.file("out");
  // putenv keeps the pointer it is given instead of copying, so the string is built before the
  // fork and stays alive in the child until execl.
  const std::string tmpdir = "TMPDIR=" + tmp.path();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child reads the animation from the pipe and sends the library to a plain file, which is
  // not a terminal and can be read back afterwards. Should execl fail, _exit(127) ends the child
  // without running the test program's exit handlers, and the check for 130 fails.
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    putenv(const_cast<char*>(tmpdir.c_str()));
    execl(fli2ozl.c_str(), fli2ozl.c_str(), "-o", "-", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Some bytes, and the program is reading them when they are gone from the pipe.
  const std::string fli = read_file(test_data("fli/ANN2.FLI")).substr(0, 4096);
  // 4096 bytes fit into an empty pipe, so this write does not block. They are just the beginning
  // of the animation, and in[1] stays open, so the program sees no end of file and has to wait for
  // more.
  ASSERT_EQ(write(in[1], fli.data(), fli.size()), static_cast<ssize_t>(fli.size()));
  int waiting = 1;
  // The parent kept in[0] and can ask how many bytes are still unread. Zero means the program has
  // taken them all, so it is running and inside its read. After 5000 tries of about 1 ms the loop
  // gives up and the check below reports it.
  for (int tries = 0; tries < 5000 && waiting > 0; ++tries) {
    ASSERT_EQ(ioctl(in[0], FIONREAD, &waiting), 0);
    if (waiting > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(waiting, 0) << "the program did not read its input";
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  close(in[0]);
  close(in[1]);
  // A handler that exits with 130 and a death by the signal both count: SIGINT is 2, and 128 + 2
  // is 130, the number a shell shows.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  EXPECT_EQ(code, 130);
  EXPECT_EQ(read_file(out_path), "");
  EXPECT_TRUE(tmp.list().empty());
}

}  // namespace
