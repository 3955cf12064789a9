// ozview as a build script runs it: no controlling terminal, stdin /dev/null.
// PNG files and text need none; the terminal view says that it needs one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/run_tool.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::run_tool;
using testing_support::ScratchDir;
using testing_support::test_data;
using testing_support::ToolRun;

using testing_support::contains;

// One animation goes through each mode in turn: the modes that print text or write PNG files must
// end with code 0 without a terminal, while the bare file name, which asks for the view, must fail
// cleanly. Each run overwrites r, so its checks have to stand before the next run.
TEST(OzviewCommandLine, WorksWithoutATerminalExceptForTheView) {
  const std::string ozview = testing_support::tool_path("ozview");
  const std::string fli = test_data("fli/ANN2.FLI");
  ScratchDir out;

  ToolRun r = run_tool(ozview, {"--png", out.path(), fli}, ".", true);
  EXPECT_EQ(r.code, 0) << r.err;
  // Adding the two streams together checks both for silence at once: a successful export prints
  // nothing.
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(out.exists("ANN2-000.png"));
  EXPECT_TRUE(out.exists("ANN2-018.png"));
  // Numbering starts at 000, so 19 frames end at 018. The scratch directory began empty, so a
  // count of 19 also rules out stray files beside the frames.
  EXPECT_EQ(out.list().size(), 19u);

  r = run_tool(ozview, {"--info", fli}, ".", true);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "frames 19")) << r.out;

  for (const char* help : {"--help", "-h"}) {
    r = run_tool(ozview, {help}, ".", true);
    EXPECT_EQ(r.code, 0);
    // rfind with position 0 can match only at the very start, so this is a starts-with test; 0u
    // means that the text begins with the usage line.
    EXPECT_EQ(r.out.rfind("Usage: ozview ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  r = run_tool(ozview, {"--version"}, ".", true);
  EXPECT_EQ(r.code, 0);
  // The version macro is joined to the literals on either side, so the build has to define it as a
  // quoted string.
  EXPECT_EQ(r.out, "ozview " OZ_PROJECT_VERSION "\n");

  r = run_tool(ozview, {fli}, ".", true);
  // A missing terminal has a code of its own, 90, so a script can tell it from a bad option (64)
  // or an unusable input (65 and 66).
  EXPECT_EQ(r.code, 90);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "ozview: no terminal to draw on")) << r.err;

  r = run_tool(ozview, {"--frobnicate", fli}, ".", true);
  EXPECT_EQ(r.code, 64);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "unknown option '--frobnicate'")) << r.err;
}

}  // namespace

namespace {

using testing_support::ToolSetup;

// Bounds that a run given a hostile input must keep: it ends well within the
// time (a run that does not is killed and fails the test), and, where no
// sanitizer reserves address space of its own, within 256 MiB of it.
ToolSetup bounded() {
  ToolSetup o;
  o.deadline_ms = 20000;
#if !defined(__SANITIZE_ADDRESS__)
  // 256 shifted left by 20 is 268435456 bytes. AddressSanitizer maps a huge shadow region at
  // startup, so under this limit an instrumented program could not even start.
  o.address_space_bytes = 256LL << 20;
#endif
  return o;
}

// Each row of the table is one run of the tool, checked for its end, its exit code and a piece of
// its message. The codes fall into three groups: 66 for a name that is no readable plain file, 65
// for contents that are broken or too long, 64 for a terminal given as standard input.
TEST(OzviewCommandLine, EachBadInputEndsAtOnceWithItsExitCode) {
  const std::string ozview = testing_support::tool_path("ozview");
  ScratchDir dir;
  ASSERT_EQ(symlink("/dev/zero", dir.file("zero.fli").c_str()), 0);
  // A plain blocking open of a FIFO for reading waits until a writer appears, so a tool that
  // opened this one without care would hang until the deadline.
  ASSERT_EQ(mkfifo(dir.file("nobody.fli").c_str(), 0644), 0);  // no writer ever opens it
  ASSERT_EQ(mkdir(dir.file("folder.fli").c_str(), 0755), 0);
  // The cut falls inside a frame, and its length is what the expected messages name as the place
  // of the error, byte 3000.
  dir.write("cut.fli", testing_support::read_file(test_data("fli/ANN2.FLI")).substr(0, 3000));
  dir.write("hello.txt", "hello, world");
  // An animation whose second frame claims nearly 4 GiB in a file of 200 bytes.
  std::string huge = std::string(4, '\0') + testing_support::le16(0xAF11) + testing_support::le16(2) +
                     std::string(120, '\0') + testing_support::le32(16) + std::string(12, '\0') +
                     testing_support::le32(0xFFFFFFF0) + std::string(12, '\0');
  // The parts above make 160 bytes: a header of 4 + 2 + 2 + 120 = 128, a first frame of 16 that is
  // only its own header, and the 16-byte header of the second, whose size field says 4294967280.
  // Padding to 200 leaves 40 bytes of frame data, so the error is expected at byte 200, in frame
  // 2.
  huge.resize(200, '\0');
  dir.write("huge.fli", huge);
  // Standard input: a file or device opened as it ("tty": a terminal), or a
  // file's bytes through a pipe.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // "tty" is a marker and not a path: the loop turns it into a request for a terminal and opens
    // nothing by that name.
    std::string stdin_path;
    bool through_pipe;
    int code;
    // Only a fragment of the error text, so rows can leave out the scratch directory's path, which
    // differs from run to run.
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/dev/zero by name", {"--info", "/dev/zero"}, "/dev/null", false, 66, "/dev/zero: not a plain file (a device)"},
      {"/dev/urandom by name", {"--png", dir.file("out"), "/dev/urandom"}, "/dev/null", false, 66,
       "/dev/urandom: not a plain file (a device)"},
      {"a link to /dev/zero", {"--info", dir.file("zero.fli")}, "/dev/null", false, 66, "not a plain file (a device)"},
      {"a FIFO with no writer", {"--info", dir.file("nobody.fli")}, "/dev/null", false, 66, "nobody.fli: not a plain file (a FIFO)"},
      {"a directory", {"--info", dir.file("folder.fli")}, "/dev/null", false, 66, "folder.fli: a folder, not a file"},
      {"no such file", {"--info", dir.file("none.fli")}, "/dev/null", false, 66, "none.fli: no such file"},
      {"a palette that is a device", {"-p", "/dev/zero", "--info", test_data("fli/ANN2.FLI")}, "/dev/null", false,
       66, "/dev/zero: not a plain file (a device)"},
      {"an endless stream on stdin", {"--info", "-"}, "/dev/zero", false, 65, "standard input brings more than 64 MiB"},
      {"an endless stream for --png", {"--png", dir.file("out"), "-"}, "/dev/zero", false, 65,
       "standard input brings more than 64 MiB"},
      {"a terminal on stdin", {"--info", "-"}, "tty", false, 64, "standard input is a terminal"},
      {"a cut animation through a pipe", {"--info", "-"}, dir.file("cut.fli"), true, 65,
       "standard input: at byte 3000: the file ends inside frame"},
      {"an unknown kind through a pipe", {"--info", "-"}, dir.file("hello.txt"), true, 65,
       "standard input: at byte 0: not a sprite file"},
      {"a cut animation by name", {"--png", dir.file("out"), dir.file("cut.fli")}, "/dev/null", false, 65,
       "cut.fli: at byte 3000:"},
      {"a frame that claims gigabytes, --info", {"--info", dir.file("huge.fli")}, "/dev/null", false, 65,
       "huge.fli: at byte 200: the file ends inside frame 2"},
      {"a frame that claims gigabytes, --png", {"--png", dir.file("out"), dir.file("huge.fli")}, "/dev/null", false,
       65, "huge.fli: at byte 200: the file ends inside frame 2"},
      {"a frame that claims gigabytes, through a pipe", {"--info", "-"}, dir.file("huge.fli"), true, 65,
       "standard input: at byte 200: the file ends inside frame 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolSetup o = bounded();
    o.stdin_terminal = c.stdin_path == "tty";
    o.stdin_bytes = c.through_pipe;
    // Just one source is set for each row: the file's bytes, a path to open, or, for "tty",
    // neither, as stdin_terminal already says it.
    if (c.through_pipe) {
      o.input = testing_support::read_file(c.stdin_path);
    } else if (!o.stdin_terminal) {
      o.stdin_path = c.stdin_path;
    }
    const ToolRun r = run_tool(ozview, c.args, ".", o);
    // This comes first because the exit code of a killed run says nothing about the input. Being
    // an ASSERT, it also ends the whole test, so later rows don't each wait out the deadline.
    ASSERT_FALSE(r.timed_out) << "the run did not end";
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err.rfind("ozview: ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/ANN2-000.png")));
}

// What a file gives by name it gives from standard input too, redirected or
// through a pipe: the same text (but for the name), the same PNG bytes.
TEST(OzviewCommandLine, StandardInputReadsAsTheFileDoes) {
  const std::string ozview = testing_support::tool_path("ozview");
  ScratchDir made;
  // The sprite file is made on the spot by the converter; an ASSERT, since the loop below has
  // nothing to compare without it.
  ASSERT_EQ(run_tool(testing_support::tool_path("fli2ozl"), {"-o", made.file("ANN2.ozl"), test_data("fli/ANN2.FLI")}).code,
            0);
  // Three input formats are covered, because the kind has to be recognised without a file name
  // when the bytes come from standard input.
  for (const std::string& file : {test_data("fli/ANN2.FLI"), made.file("ANN2.ozl"), test_data("pcx/mysha.pcx")}) {
    SCOPED_TRACE(file);
    const ToolRun by_name = run_tool(ozview, {"--info", file});
    ASSERT_EQ(by_name.code, 0) << by_name.err;
    ScratchDir named;
    ASSERT_EQ(run_tool(ozview, {"--png", named.path(), file}).code, 0);
    // A redirected file can still be seeked and has a known size, while a pipe has neither, so a
    // reader that relies on either would pass the first round and fail the second.
    for (bool pipe : {false, true}) {
      SCOPED_TRACE(pipe ? "through a pipe" : "redirected");
      ToolSetup o = bounded();
      o.stdin_bytes = pipe;
      if (pipe) {
        o.input = testing_support::read_file(file);
      } else {
        o.stdin_path = file;
      }
      const ToolRun info = run_tool(ozview, {"--info", "-"}, ".", o);
      ASSERT_EQ(info.code, 0) << info.err;
      std::string want = by_name.out;
      // The listing starts with the file name exactly as given on the command line, so replacing
      // that many characters at the front yields the text expected for standard input.
      want.replace(0, file.size(), "standard input");
      EXPECT_EQ(info.out, want);
      ScratchDir from_stdin;
      const ToolRun png = run_tool(ozview, {"--png", from_stdin.path(), "-"}, ".", o);
      ASSERT_EQ(png.code, 0) << png.err;
      const std::vector<std::string> names = named.list();
      // Equal counts here, together with the lookup of each name below, show that the two
      // directories match one to one, with no extra file from standard input.
      ASSERT_EQ(from_stdin.list().size(), names.size());
      const std::string base = std::filesystem::path(file).filename().string();
      const std::string stem = base.substr(0, base.rfind('.'));
      for (const std::string& n : names) {
        // Output names take the input's stem, and "stdin" stands in for it here. For ANN2.FLI the
        // stem is ANN2, so ANN2-000.png is compared with stdin-000.png.
        EXPECT_EQ(from_stdin.read("stdin" + n.substr(stem.size())), named.read(n)) << n;
      }
    }
  }
}

// Output to a pipe or file is commonly buffered, so a short text may fail only when it is flushed
// at the end. A tool that ignored that last result would report success with its text lost; code
// 74 shows that it is checked.
TEST(OzviewCommandLine, AFullOrClosedStdoutIsAnErrorForEveryText) {
  const std::string ozview = testing_support::tool_path("ozview");
  const std::vector<std::vector<std::string>> texts = {
      {"--info", test_data("fli/ANN2.FLI")}, {"--help"}, {"--version"}};
  for (const auto& args : texts) {
    for (bool closed : {false, true}) {
      SCOPED_TRACE(args[0] + (closed ? ", stdout a pipe whose reader has gone" : ", stdout /dev/full"));
      ToolSetup o = bounded();
      if (closed) {
        // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process
        // silently. The expected code and message need the write to come back as an error instead.
        o.stdout_closed = true;
      } else {
        // /dev/full opens normally and then fails each write with "No space left on device", which
        // imitates a full disk without filling one.
        o.stdout_path = "/dev/full";
      }
      const ToolRun r = run_tool(ozview, args, ".", o);
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.code, 74);
      EXPECT_TRUE(contains(r.err, closed ? "ozview: cannot write to standard output: Broken pipe"
                                         : "ozview: cannot write to standard output: No space left on device"))
          << r.err;
    }
  }
}

}  // namespace
