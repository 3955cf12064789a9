// The fault matrix: a clean run of each program's main path counts its file
// operations and heap allocations; then every one of them is made to fail in
// turn (and every read and write to come up short). Each failing run must end
// with the report and exit code that its failure calls for, without hanging,
// and leave every file either as it was before the run or as the clean run
// wrote it: nothing partial, nothing temporary, no old file lost.
//
// Each failing run goes in a child process with a deadline, so that a hang is
// a failure of this test and not of the suite.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/exit_codes.h"
#include "platform/batch.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "tests/support/fli.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"
#include "tools/converters/fli2ozl.h"
#include "tools/converters/pcx2ozs.h"
#include "tools/zarnpack/zarnpack.h"

namespace {

using host::FileOp;
using testing_support::ScratchDir;

using Files = std::map<std::string, std::string>;  // name (relative to the scratch directory) -> bytes

constexpr int kDeadlineMs = 10000;

const char* op_name(FileOp op) {
  switch (op) {
    case FileOp::Open: return "open";
    case FileOp::Create: return "create";
    case FileOp::Read: return "read";
    case FileOp::Write: return "write";
    case FileOp::Seek: return "seek";
    case FileOp::Close: return "close";
    case FileOp::Delete: return "delete";
    case FileOp::Rename: return "rename";
    case FileOp::Search: return "search";
  }
  return "?";
}

// The error a failing operation reports.
int error_for(FileOp op) {
  switch (op) {
    case FileOp::Open: return 5;
    case FileOp::Create: return 5;
    case FileOp::Read: return 100;
    case FileOp::Write: return 101;
    case FileOp::Seek: return 100;
    case FileOp::Close: return 101;
    case FileOp::Delete: return 5;
    case FileOp::Rename: return 5;
    case FileOp::Search: return 18;
  }
  return 0;
}

// What a batch run ends with for that error (common/exit_codes.h): a read or a
// write that failed is 74; a file that could not be made (its create, or the
// close that puts it in place) 73; one that could not be opened to be read 66.
int batch_code_for(FileOp op, int error) {
  if (error == 100 || error == 101) return exit_codes::kIoErr;
  return op == FileOp::Create || op == FileOp::Rename ? exit_codes::kCantCreate : exit_codes::kNoInput;
}

// The run time's words for the error, as the report shows them: the screen's
// "Runtime error 5: file access denied.", a batch message's "(runtime error 5:
// file access denied)".
std::string runtime_words(int error, bool batch) {
  std::string s = host::dos::runtime_error_text(error);
  if (!batch) return s;
  s[0] = 'r';
  s.pop_back();
  return s;
}

Files snapshot(const ScratchDir& dir) {
  Files files;
  for (const std::string& name : dir.list()) files[name] = dir.read(name);
  return files;
}

// What a batch run says on stderr, collected.
class CollectedReport final : public host::BatchReport {
 public:
  void error(std::string_view text) override { errors += std::string(text) + "\n"; }
  void listing(std::string_view) override {}
  std::string errors;
};

// One program's main path: the files it starts from, the keys, the program (a
// batch run reports on stderr, not on the screen).
struct Scenario {
  const char* name;
  std::function<void(const ScratchDir&)> fill;
  std::string keys;
  std::function<void()> main;
  bool batch = false;
  // For a run that a failed directory search cut short: whether the outputs it
  // wrote are sound (zarnpack packs fewer files then).
  std::function<bool(const Files& before, const Files& after)> sound_short_listing;
  // A report other than the failed operation's run-time error that the failure
  // may rightly give (fli2ozl: a header that cannot be read is no animation).
  std::function<bool(FileOp op, int code, const std::string& screen)> other_report = nullptr;
  // The run's outputs are one set: a run that fails leaves every file as it was.
  bool one_set = false;
};

struct Outcome {
  int code = -1;
  std::string screen;
  bool hung = false;
  bool waited_for_more_keys = false;
};

// How a run is disturbed: the file operation with this index fails (or, when
// `short_transfer`, a read or write gets half through), or the heap allocation
// with this index is refused. Index -1: nothing fails.
struct Disturbance {
  bool heap = false;
  int index = -1;
  bool short_transfer = false;
};

struct Counts {
  std::vector<FileOp> ops;
  std::vector<std::size_t> counts;  // bytes asked for, for reads and writes
  int allocations = 0;
};

int run_program(const Scenario& s, const ScratchDir& dir, const Disturbance& d, Counts* counts, Outcome& out) {
  host::HeadlessMachine hm;
  hm.set_cwd(dir.path());
  hm.type(s.keys);
  int seen_ops = 0;
  int seen_allocations = 0;
  hm.m.dos.fault = [&](FileOp op, const std::string&, std::uint64_t, std::size_t count, std::size_t* allowed) {
    if (counts != nullptr) {
      counts->ops.push_back(op);
      counts->counts.push_back(count);
    }
    if (d.heap || seen_ops++ != d.index) return 0;
    if (d.short_transfer) {
      if (allowed != nullptr) *allowed = count / 2;
      return 0;
    }
    return error_for(op);
  };
  hm.m.heap.fault = [&](std::size_t) {
    if (counts != nullptr) ++counts->allocations;
    return d.heap && seen_allocations++ == d.index;
  };
  CollectedReport report;
  if (s.batch) hm.m.batch = &report;
  try {
    out.code = hm.run_code(s.main);
  } catch (const host::ScriptExhausted&) {
    out.waited_for_more_keys = true;
  }
  out.screen = s.batch ? report.errors : hm.screen_text();
  return out.code;
}

// Runs the scenario in a child process; a child that does not finish within the
// deadline is a hang.
Outcome run_isolated(const Scenario& s, const ScratchDir& dir, const Disturbance& d) {
  int fds[2];
  if (pipe(fds) != 0) return Outcome{};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Outcome out;
    run_program(s, dir, d, nullptr, out);
    std::string msg = std::to_string(out.code) + "\n" + (out.waited_for_more_keys ? "1" : "0") + "\n" + out.screen;
    std::size_t done = 0;
    while (done < msg.size()) {
      ssize_t n = write(fds[1], msg.data() + done, msg.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  Outcome out;
  std::string msg;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.hung = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      out.hung = true;
      break;
    }
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    msg.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (out.hung) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out.hung) return out;
  const std::size_t a = msg.find('\n');
  const std::size_t b = a == std::string::npos ? a : msg.find('\n', a + 1);
  if (b == std::string::npos) {
    out.code = -2;  // the child died before it could tell
    out.screen = "(child ended with status " + std::to_string(status) + ")";
    return out;
  }
  out.code = std::stoi(msg.substr(0, a));
  out.waited_for_more_keys = msg.substr(a + 1, b - a - 1) == "1";
  out.screen = msg.substr(b + 1);
  return out;
}

// Every file is as it was, or as the clean run left it; no file is there that
// neither had.
void expect_nothing_partial(const Files& before, const Files& clean, const Files& after) {
  for (const auto& [name, bytes] : after) {
    SCOPED_TRACE(name);
    auto was = before.find(name);
    auto good = clean.find(name);
    const bool as_before = was != before.end() && was->second == bytes;
    const bool as_clean = good != clean.end() && good->second == bytes;
    EXPECT_TRUE(as_before || as_clean) << "a file that is neither the old one nor complete (" << bytes.size()
                                       << " bytes)";
  }
  for (const auto& [name, bytes] : before) {
    auto now = after.find(name);
    auto good = clean.find(name);
    EXPECT_TRUE(now != after.end() || good == clean.end()) << name << " was lost";
  }
}

class FaultMatrix : public ::testing::TestWithParam<int> {};

std::vector<Scenario> scenarios();

TEST_P(FaultMatrix, EveryFileOperationAndAllocationFailsCleanly) {
  const Scenario s = scenarios()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(s.name);

  // The clean run: what it does and what it leaves.
  ScratchDir clean_dir;
  s.fill(clean_dir);
  const Files before = snapshot(clean_dir);
  Counts counts;
  Outcome clean_out;
  ASSERT_EQ(run_program(s, clean_dir, Disturbance{}, &counts, clean_out), 0) << clean_out.screen;
  ASSERT_FALSE(clean_out.waited_for_more_keys);
  const Files clean = snapshot(clean_dir);
  ASSERT_NE(clean, before);
  ASSERT_FALSE(counts.ops.empty());


  std::map<FileOp, int> tried;
  std::vector<Disturbance> runs;
  for (int k = 0; k < static_cast<int>(counts.ops.size()); ++k) {
    runs.push_back(Disturbance{false, k, false});
    const FileOp op = counts.ops[static_cast<std::size_t>(k)];
    const bool transfers = counts.counts[static_cast<std::size_t>(k)] > 0;
    if ((op == FileOp::Read || op == FileOp::Write) && transfers) runs.push_back(Disturbance{false, k, true});
  }
  for (int k = 0; k < counts.allocations; ++k) runs.push_back(Disturbance{true, k, false});
  RecordProperty("file_operations", static_cast<int>(counts.ops.size()));
  RecordProperty("allocations", counts.allocations);
  RecordProperty("disturbed_runs", static_cast<int>(runs.size()));

  for (const Disturbance& d : runs) {
    const FileOp op = d.heap ? FileOp::Open : counts.ops[static_cast<std::size_t>(d.index)];
    const std::string what = d.heap ? "allocation " + std::to_string(d.index)
                                    : std::string(d.short_transfer ? "short " : "") + op_name(op) + " (operation " +
                                          std::to_string(d.index) + ")";
    SCOPED_TRACE(what);
    if (!d.heap) ++tried[op];
    ScratchDir dir;
    s.fill(dir);
    const Outcome out = run_isolated(s, dir, d);
    ASSERT_FALSE(out.hung) << "no end within " << kDeadlineMs << " ms";
    ASSERT_NE(out.code, -2) << out.screen;
    EXPECT_FALSE(out.waited_for_more_keys) << out.screen;
    const Files after = snapshot(dir);
    if (op != FileOp::Search || out.code != 0) expect_nothing_partial(before, clean, after);
    if (s.one_set && out.code != 0) {
      EXPECT_TRUE(after == before) << "a failed run placed some of its outputs";
    }

    if (d.heap) {
      // Too little memory: the toolkit's error 1, the engine's 5 or the run
      // time's 203, before anything is written; a batch run's internal error.
      if (s.batch) {
        EXPECT_EQ(out.code, exit_codes::kSoftware) << out.screen;
      } else {
        EXPECT_TRUE(out.code == 1 || out.code == 5 || out.code == 203) << out.code << "\n" << out.screen;
      }
      EXPECT_FALSE(out.screen.empty());
      EXPECT_TRUE(after == before) << "files changed";
      continue;
    }
    if (op == FileOp::Search) {
      // A directory search ends at its first error, unreported: zarnpack packs
      // what it found (or, in a batch run, ends with 66 when that is nothing);
      // the engine's existence check says the file is missing.
      if (s.batch && out.code == zarnpack::kExitNothingToPack &&
          out.screen.find("nothing to pack") != std::string::npos) {
        // zarnpack found nothing before the search ended.
      } else if (out.code == 0) {
        EXPECT_TRUE(s.sound_short_listing && s.sound_short_listing(before, after)) << out.screen;
      } else {
        EXPECT_EQ(out.code, s.batch ? exit_codes::kNoInput : 2) << out.screen;
        EXPECT_NE(out.screen.find("File does not exist."), std::string::npos) << out.screen;
      }
      continue;
    }
    const int error = d.short_transfer ? (op == FileOp::Read ? 100 : 101) : error_for(op);
    const int expected = s.batch ? batch_code_for(op, error) : error;
    if (out.code != expected && s.other_report && s.other_report(op, out.code, out.screen)) continue;
    EXPECT_EQ(out.code, expected) << out.screen;
    EXPECT_NE(out.screen.find(runtime_words(error, s.batch)), std::string::npos) << out.screen;
  }
  // The main paths use these operations; each was made to fail at least once.
  for (FileOp op : {FileOp::Open, FileOp::Create, FileOp::Read, FileOp::Write, FileOp::Close, FileOp::Rename}) {
    EXPECT_GT(tried[op], 0) << op_name(op);
  }
}

// --- The programs' main paths -----------------------------------------------------

// A zarnpack archive whose members are each the bytes of the file of that name.
bool archive_of_sources(const std::string& archive, const Files& sources) {
  auto u8 = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(archive[i])); };
  auto le32 = [&](std::size_t i) { return u8(i) | u8(i + 1) << 8 | u8(i + 2) << 16 | u8(i + 3) << 24; };
  if (archive.size() < 2) return false;
  const std::size_t n = u8(0) | u8(1) << 8;
  std::size_t end = 2 + 21 * n;
  if (n == 0 || archive.size() < end) return false;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t e = 2 + 21 * k;
    const std::string name = archive.substr(e + 1, u8(e));
    const std::size_t size = le32(e + 13);
    const std::size_t offset = le32(e + 17);
    auto src = sources.find(name);
    if (src == sources.end() || offset != end || archive.size() < offset + size) return false;
    if (archive.compare(offset, size, src->second) != 0) return false;
    end += size;
  }
  return end == archive.size();
}

void pack_sources(const ScratchDir& d) {
  d.write("A.TXT", "hello");
  d.write("B.PCX", std::string(5000, 'b'));  // more than two of the builder's blocks
  d.write("EMPTY", "");
}

std::string sheet() { return testing_support::sheet_of_three(); }

// The settings of the batch runs, as their command lines fill them.
zarnpack::Settings pack_settings(const std::string& archive) {
  zarnpack::Settings settings;
  settings.archive_name = archive;
  return settings;
}

// A small archive to extract, and old files of two of its members' names.
void extract_sources(const ScratchDir& d) {
  using testing_support::le16;
  using testing_support::le32;
  auto entry = [](const std::string& name, int size, int offset) {
    return std::string(1, static_cast<char>(name.size())) + name + std::string(12 - name.size(), '\0') + le32(size) +
           le32(offset);
  };
  const std::string a(3000, 'a');
  const std::string b = "bee";
  d.write("IN.WAD", le16(3) + entry("A.DAT", 3000, 65) + entry("B.DAT", 3, 3065) + entry("C.DAT", 0, 3068) + a + b);
  d.write("A.DAT", "an older a");
  d.write("C.DAT", "an older c");
}

std::vector<Scenario> scenarios() {
  return {
      {"zarnpack, a new archive", pack_sources, " OUT\r\r", [] { zarnpack_main(); }, false,
       [](const Files& before, const Files& after) {
         auto a = after.find("OUT.ozw");
         return a == after.end() || archive_of_sources(a->second, before);
       }},
      {"zarnpack, replacing an old archive",
       [](const ScratchDir& d) {
         pack_sources(d);
         d.write("OLD.WAD", "an old archive, kept until the new one is complete");
       },
       " OLD.WAD\r\r\r", [] { zarnpack_main(); }, false,
       [](const Files& before, const Files& after) {
         auto a = after.find("OLD.WAD");
         return a != after.end() && (a->second == before.at("OLD.WAD") || archive_of_sources(a->second, before));
       }},
      {"pcx2ozs, sprites and a palette over older ones",
       [](const ScratchDir& d) {
         d.write("SHEET.PCX", sheet());
         d.write("HERO1.OZS", "an older sprite");
         d.write("COLORS.pal", "an older palette");
       },
       "SHEET\tHERO\tCOLORS\t\t\r  ", [] { pcx2ozs_main(); }, false, nullptr},
      {"fli2ozl, a library and a palette over older ones",
       [](const ScratchDir& d) {
         d.write("ANIM.FLI", testing_support::fli::partial_animation());
         d.write("OUT.ozl", "an older library");
         d.write("OUT.pal", "an older palette");
       },
       "ANIM\tOUT\tOUT\t\t\r   ", [] { fli2ozl_main(); }, false, nullptr,
       [](FileOp op, int code, const std::string& screen) {
         return op == FileOp::Read && code == 4 && screen.find("Wrong file type.") != std::string::npos;
       }},
      // The same from the command line.
      {"zarnpack -o, replacing an old archive",
       [](const ScratchDir& d) {
         pack_sources(d);
         d.write("OLD.WAD", "an old archive, kept until the new one is complete");
       },
       "", [] { zarnpack::batch_pack(pack_settings("OLD.WAD")); }, true,
       [](const Files& before, const Files& after) {
         auto a = after.find("OLD.WAD");
         return a != after.end() && (a->second == before.at("OLD.WAD") || archive_of_sources(a->second, before));
       }},
      {"zarnpack -x, over older files", extract_sources, "",
       [] { host::end_program(zarnpack::extract_archive("IN.WAD", {})); }, true, nullptr,
       [](FileOp op, int code, const std::string& screen) {
         // A directory that cannot be read in full is a damaged archive.
         return op == FileOp::Read && code == 65 && screen.find("damaged archive") != std::string::npos;
       }},
      {"pcx2ozs, from the command line",
       [](const ScratchDir& d) {
         d.write("SHEET.PCX", sheet());
         d.write("HERO1.OZS", "an older sprite");
         d.write("COLORS.pal", "an older palette");
       },
       "\r\r\r",
       [] { pcx2ozs_job_main({"SHEET.PCX", "HERO", "COLORS.pal", true}); },
       true, nullptr, nullptr, true},
      {"pcx2ozs from the command line, over a larger earlier run",
       [](const ScratchDir& d) {
         d.write("SHEET.PCX", sheet());
         for (int n = 0; n < 6; ++n) d.write("HERO" + std::to_string(n) + ".OZS", "an older sprite");
         d.write("HERO7.OZS", "not the earlier run's: after a gap");
       },
       "\r\r\r",
       [] { pcx2ozs_job_main({"SHEET.PCX", "HERO", "", true}); },
       true, nullptr, nullptr, true},
      {"fli2ozl, from the command line",
       [](const ScratchDir& d) {
         d.write("ANIM.FLI", testing_support::fli::partial_animation());
         d.write("OUT.ozl", "an older library");
         d.write("OUT.pal", "an older palette");
       },
       "\r\r\r\r",
       [] { fli2ozl_job_main({"ANIM.FLI", "OUT.ozl", "OUT.pal", true}); },
       true, nullptr,
       [](FileOp op, int code, const std::string& screen) {
         return op == FileOp::Read && code == exit_codes::kDataErr && screen.find("Wrong file type") != std::string::npos;
       },
       true},
  };
}

std::string scenario_name(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"ZarnpackNewArchive", "ZarnpackReplacing", "Pcx2ozs",      "Fli2ozl",
                                      "BatchZarnpackPack",  "BatchZarnpackExtract", "BatchPcx2ozs", "BatchPcx2ozsOverALargerRun",
                                      "BatchFli2ozl"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(MainPaths, FaultMatrix, ::testing::Range(0, static_cast<int>(scenarios().size())),
                         scenario_name);

}  // namespace
