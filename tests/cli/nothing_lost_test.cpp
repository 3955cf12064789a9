// A batch run that fails leaves an existing output byte for byte as it was, and
// nothing half-written beside it: the real binaries for failures on the command
// line, the batch routines on the headless machine for a full disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/batch.h"
#include "platform/headless.h"
#include "tests/cli/run_tool.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"
#include "tools/converters/pcx2ozs.h"
#include "tools/zarnpack/zarnpack.h"

namespace {

using testing_support::run_tool;
using testing_support::ScratchDir;
using testing_support::ToolRun;

using testing_support::contains;

// The lines a batch run would print, kept for the test.
struct Collected final : host::BatchReport {
  // Each error ends in a newline, so several of them stay apart in the one string that the test
  // searches. Listings are dropped because no check here looks at them.
  std::string errors;
  void error(std::string_view text) override { errors += std::string(text) + "\n"; }
  void listing(std::string_view) override {}
};

TEST(NothingLost, FailedRunsLeaveTheOldOutputAsItWas) {
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    const char* output;
    int code;
  };
  const Case cases[] = {
      {"a missing file", "zarnpack", {"-o", "GAME.OZW", "A.TXT", "GONE.TXT"}, "GAME.OZW", 66},
      {"nothing to pack", "zarnpack", {"-C", "EMPTY", "-o", "EMPTY/GAME.OZW"}, "EMPTY/GAME.OZW", 66},
      {"an oversized sprite", "fli2ozl", {"-o", "BIG", "-p", "BIG", "A.FLI"}, "BIG.ozl", 65},
      {"a missing animation", "fli2ozl", {"-o", "BIG", "GONE"}, "BIG.ozl", 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    d.write("A.TXT", "a");
    d.write("A.FLI", testing_support::read_file(testing_support::test_data("fli/a.fli")));
    mkdir(d.file("EMPTY").c_str(), 0755);
    d.write(c.output, "the old output");
    d.write("BIG.pal", "the old palette");
    const std::vector<std::string> before = d.list();
    const ToolRun r = run_tool(testing_support::tool_path(c.program), c.args, d.path());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(d.read(c.output), "the old output");
    EXPECT_EQ(d.read("BIG.pal"), "the old palette");
    EXPECT_EQ(d.list(), before) << "no temporary file left behind";
  }
}

TEST(NothingLost, UnwritableDirectoryLeavesTheOldArchive) {
  // Root writes anywhere: as root the run is made as the user nobody.
  const bool as_root = geteuid() == 0;
  if (as_root && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "runs as root and setpriv is not installed";
  ScratchDir d;
  chmod(d.path().c_str(), 0755);
  mkdir(d.file("RO").c_str(), 0755);
  d.write("RO/A.TXT", "a");
  d.write("RO/GAME.OZW", "the old archive");
  chmod(d.file("RO").c_str(), 0555);
  const std::string zarnpack = testing_support::tool_path("zarnpack");
  const std::vector<std::string> args{"-C", "RO", "-o", "RO/GAME.OZW"};
  std::vector<std::string> nobody{"--reuid=65534", "--regid=65534", "--clear-groups", zarnpack};
  nobody.insert(nobody.end(), args.begin(), args.end());
  if (as_root && run_tool("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", zarnpack,
                                               "--version"}, d.path()).code != 0) {
    chmod(d.file("RO").c_str(), 0755);
    GTEST_SKIP() << "runs as root and the user nobody cannot run " << zarnpack << " from " << d.path();
  }
  const ToolRun r = as_root ? run_tool("/usr/bin/setpriv", nobody, d.path()) : run_tool(zarnpack, args, d.path());
  chmod(d.file("RO").c_str(), 0755);
  EXPECT_EQ(r.code, 73) << r.err;
  EXPECT_TRUE(contains(r.err, "zarnpack: RO/GAME.OZW: cannot be created: its folder is read-only (runtime error 5"))
      << r.err;
  EXPECT_EQ(d.read("RO/GAME.OZW"), "the old archive");
  EXPECT_EQ(d.list(), std::vector<std::string>{"RO"});
}

// A disk that fills up after `room` bytes of the file named `victim`, or (with
// `refuse`) a directory that does not let the file be created.
host::FaultHook fault_on(const std::string& victim, std::uint64_t room, bool refuse) {
  // A result other than 0 makes the operation fail with that error number; 0 lets it go on, with a
  // write cut to *allowed bytes.
  return [=](host::FileOp op, const std::string& name, std::uint64_t pos, std::size_t count, std::size_t* allowed) {
    if (name != victim) return 0;
    if (refuse) return op == host::FileOp::Create ? 5 : 0;
    // With room 10, a write of 4 bytes at position 8 may store 2, and one at position 10 or later
    // none. Testing pos >= room first keeps the unsigned room - pos from wrapping round.
    if (op != host::FileOp::Write) return 0;
    *allowed = pos >= room ? 0 : std::min<std::size_t>(count, static_cast<std::size_t>(room - pos));
    return 0;
  };
}

TEST(NothingLost, FullDiskOrRefusedCreationLeavesEveryOldOutputAsItWas) {
  struct Case {
    const char* what;
    std::string victim;
    bool sprites;  // pcx2ozs, else zarnpack
    bool refuse;   // creation refused (5), else the disk fills up (101)
    // Outputs placed all the same: none, as a batch run's outputs are one set
    // (the sprite files completed before the failure go with it).
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"archive, full disk", "game.ozw", false, false, {}},
      {"archive, creation refused", "game.ozw", false, true, {}},
      {"second sprite file, full disk", "HERO1.OZS", true, false, {}},
      {"palette file, full disk", "colors.pal", true, false, {}},
      {"palette file, creation refused", "colors.pal", true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    d.write("A.TXT", std::string(10000, 'a'));
    testing_support::Sheet sheet;
    sheet.frame(10, 10, 40, 40, 5);
    sheet.fill(11, 11, 39, 39, 9);
    sheet.frame(60, 10, 90, 40, 5);
    sheet.fill(61, 11, 89, 39, 9);
    d.write("SHEET.PCX", sheet.pcx());
    d.write(c.victim, "the old output");
    std::vector<std::string> expected = d.list();
    expected.insert(expected.end(), c.written.begin(), c.written.end());
    std::sort(expected.begin(), expected.end());

    host::HeadlessMachine hm;
    hm.set_cwd(d.path());
    Collected report;
    hm.m.batch = &report;
    hm.m.dos.fault = fault_on(c.victim, 10, c.refuse);
    hm.type("    ");  // the waits that a batch run answers by itself
    int code;
    if (c.sprites) {
      code = hm.run([] { pcx2ozs_job_main({"SHEET.PCX", "HERO", "colors.pal", true}); });
    } else {
      code = hm.run_code([] { zarnpack::batch_pack({"game.ozw", {}, {}}); });
    }
    // A batch run's codes: an output that cannot be made, a write that failed.
    EXPECT_EQ(code, c.refuse ? 73 : 74);
    EXPECT_TRUE(contains(report.errors, c.refuse ? c.victim + ": cannot be created: access denied (runtime error 5"
                                                 : c.victim + ": a write failed (runtime error 101"))
        << report.errors;
    EXPECT_EQ(d.read(c.victim), "the old output");
    EXPECT_EQ(d.list(), expected) << "only complete outputs, no temporary file";
  }
}

}  // namespace
