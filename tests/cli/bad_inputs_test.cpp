// Inputs that are no files to read, or files no program should trust: each
// program refuses each with its exit code, without waiting on it and without
// holding more of it than its limit. A run that does not end is killed at a
// deadline and fails the test; the peak memory of every run is bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/cli/run_tool.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::run_tool;
using testing_support::ScratchDir;
using testing_support::ToolRun;
using testing_support::ToolSetup;

#if defined(__SANITIZE_ADDRESS__)
constexpr long kMaxRssKb = 1L << 20;  // the sanitizer's own memory comes on top
#else
constexpr long kMaxRssKb = 256L << 10;
#endif
constexpr int kDeadlineMs = 20000;

using testing_support::contains;

// The programs, each with the place of its input on its command line.
struct Reader {
  const char* program;
  std::vector<std::string> before;  // the arguments before the input
  std::vector<std::string> after;
};
const Reader kReaders[] = {
    {"zarnpack", {"-l"}, {}},
    {"zarnpack", {"-x"}, {"-C", "OUT"}},
    {"zarnpack", {"-o", "GAME.OZW"}, {}},
    {"pcx2ozs", {"-o", "S"}, {}},
    {"fli2ozl", {"-o", "L"}, {}},
};

TEST(BadInputs, EachIsRefusedAtOnceWithItsCode) {
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> make;  // makes IN
    int code;
    const char* said;
  };
  const Case cases[] = {
      {"a folder", [](const ScratchDir& d) { ASSERT_EQ(mkdir(d.file("IN").c_str(), 0755), 0); }, 66,
       "IN: a folder, not a file"},
      {"a FIFO no one writes to", [](const ScratchDir& d) { ASSERT_EQ(mkfifo(d.file("IN").c_str(), 0644), 0); }, 66,
       "IN: not a plain file (a FIFO)"},
      {"a device without end", [](const ScratchDir& d) { ASSERT_EQ(symlink("/dev/zero", d.file("IN").c_str()), 0); },
       66, "IN: not a plain file (a device)"},
      {"a link to a link to a device",
       [](const ScratchDir& d) {
         ASSERT_EQ(symlink("/dev/zero", d.file("ZERO").c_str()), 0);
         ASSERT_EQ(symlink("ZERO", d.file("IN").c_str()), 0);
       },
       66, "IN: not a plain file (a device)"},
      {"a link to nothing", [](const ScratchDir& d) { ASSERT_EQ(symlink("GONE", d.file("IN").c_str()), 0); }, 66,
       "IN: no such file"},
  };
  for (const Case& c : cases) {
    for (const Reader& reader : kReaders) {
      SCOPED_TRACE(std::string(c.what) + ", " + reader.program + " " + reader.before.front());
      ScratchDir d;
      ASSERT_EQ(mkdir(d.file("OUT").c_str(), 0755), 0);
      c.make(d);
      const std::vector<std::string> files = d.list();
      std::vector<std::string> args = reader.before;
      args.push_back("IN");
      args.insert(args.end(), reader.after.begin(), reader.after.end());
      ToolSetup setup;
      setup.deadline_ms = kDeadlineMs;
      const ToolRun r = run_tool(testing_support::tool_path(reader.program), args, d.path(), setup);
      ASSERT_FALSE(r.timed_out) << "waited on its input";
      EXPECT_EQ(r.code, c.code) << r.err;
      EXPECT_TRUE(contains(r.err, std::string(reader.program) + ": " + c.said)) << r.err;
      EXPECT_EQ(d.list(), files) << "nothing written";
      EXPECT_LT(r.max_rss_kb, kMaxRssKb);
    }
  }
}

// Standard input that never ends is read up to the input's limit, then
// refused; a file that holds nothing an archive member covers (zeros, 4 GiB
// of them, sparse) is refused by its directory, without its bytes read.
TEST(BadInputs, EndlessAndHollowInputsAreRefusedWithinTheirLimits) {
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    bool endless_stdin;
    int code;
    const char* said;
  };
  const Case cases[] = {
      {"a sheet from /dev/zero", "pcx2ozs", {"-o", "S", "-"}, true, 65,
       "pcx2ozs: standard input brings more than 64 MiB"},
      {"an animation from /dev/zero", "fli2ozl", {"-o", "L", "-"}, true, 65,
       "fli2ozl: standard input brings more than 64 MiB"},
      {"an archive of zeros, listed", "zarnpack", {"-l", "ZERO.WAD"}, false, 65,
       "zarnpack: ZERO.WAD: damaged archive: bytes 2 to 4294967295 (4294967294) are in no member"},
      {"an archive of zeros, extracted", "zarnpack", {"-x", "ZERO.WAD", "-C", "OUT"}, false, 65,
       "zarnpack: ZERO.WAD: damaged archive: bytes 2 to 4294967295 (4294967294) are in no member"},
      {"an archive of zeros, packed", "zarnpack", {"-o", "GAME.OZW", "ZERO.WAD"}, false, 65,
       "zarnpack: ZERO.WAD: 2 GiB or larger"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    ASSERT_EQ(mkdir(d.file("OUT").c_str(), 0755), 0);
    d.write("ZERO.WAD", "");
    ASSERT_EQ(truncate(d.file("ZERO.WAD").c_str(), std::int64_t{1} << 32), 0);
    const std::vector<std::string> files = d.list();
    ToolSetup setup;
    setup.deadline_ms = kDeadlineMs;
    if (c.endless_stdin) setup.stdin_path = "/dev/zero";
    const ToolRun r = run_tool(testing_support::tool_path(c.program), c.args, d.path(), setup);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    EXPECT_EQ(d.list(), files) << "nothing written";
    EXPECT_TRUE(testing_support::list_dir(d.file("OUT")).empty());
    EXPECT_LT(r.max_rss_kb, kMaxRssKb);
  }
}

}  // namespace
