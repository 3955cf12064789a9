// Every system call of a real run made to fail, and the run killed at each:
// the real programs under strace, which fails one chosen call (the Nth of its
// kind) with EIO, ENOSPC or EACCES, or delivers SIGKILL as the call is entered.
//
//   - A run that ends with 0 leaves exactly what a clean run leaves.
//   - A run that ends otherwise leaves the old files, or (a failure once the
//     set was committed) every new one: never a mix. A hidden file it leaves
//     is one its message names, and the next run removes it.
//   - A killed run may leave anything the commit allows; the next run leaves
//     exactly what a clean run leaves, no hidden file among it.
//
// The calls made to fail are chosen from a clean run's trace: each distinct
// call site (the same system call from the same stack) at its first and its
// last call, so that a loop over many files costs two runs, not one per file.
// Where strace cannot unwind stacks, every call is taken up to a bound per
// kind, spread over the run. Each run has a deadline: a hang fails the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/run_tool.h"
#include "tests/support/fli.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::run_tool;
using testing_support::ScratchDir;
using testing_support::sheet_of_three;
using testing_support::ToolRun;
using testing_support::ToolSetup;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Past it a run is a hang (a sanitized build starts slowly).
constexpr int kDeadlineMs = kSanitized ? 60000 : 20000;
// Without stack traces: the calls of one kind taken at most.
constexpr std::size_t kCallsPerKind = 24;

// The calls that open, read, write, look at, name and sync files and folders,
// and lock folders. "?": a kind this processor has no such call for is no
// error of strace.
const char* const kKinds =
    "?openat,?open,?read,?pread64,?write,?pwrite64,?newfstatat,?fstat,?statx,?stat,?lstat,?rename,?renameat,"
    "?renameat2,?link,?linkat,?unlink,?unlinkat,?fsync,?fdatasync,?close,?getdents64,?flock,?ftruncate,"
    "?copy_file_range,?splice";

const char* const kErrors[] = {"EIO", "ENOSPC", "EACCES"};

std::string strace_path() {
  for (const char* p : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return {};
}

// Empty when strace can trace here; else why not.
std::string strace_unavailable() {
  const std::string strace = strace_path();
  if (strace.empty()) return "strace is not installed (scripts/deps.sh test installs it)";
  const ToolRun r = run_tool(strace, {"-f", "-qq", "-o", "/dev/null", "/bin/true"}, "/");
  if (r.code != 0) return "strace cannot trace here (ptrace refused?): " + r.err;
  return {};
}

// A folder's files as they are: every entry below it, hidden ones included,
// by path; a file's bytes, a link's target, a folder's mark.
using Tree = std::map<std::string, std::string>;

void snapshot_into(const std::string& root, const std::string& rel, Tree& tree) {
  for (const std::string& name : testing_support::list_dir(root + "/" + rel)) {
    const std::string path = rel.empty() ? name : rel + "/" + name;
    const std::string full = root + "/" + path;
    struct stat st{};
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char to[4096];
      const ssize_t n = readlink(full.c_str(), to, sizeof to);
      tree[path] = "link to " + std::string(to, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      tree[path] = "folder";
      snapshot_into(root, path, tree);
    } else {
      tree[path] = testing_support::read_file(full);
    }
  }
}

Tree snapshot(const ScratchDir& d) {
  Tree tree;
  snapshot_into(d.path(), "", tree);
  return tree;
}

bool is_hidden_output(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return !name.empty() && name[0] == '.' && name.find("~ozt.") != std::string::npos;
}

Tree without_hidden_outputs(const Tree& tree) {
  Tree visible;
  for (const auto& [path, bytes] : tree) {
    if (!is_hidden_output(path)) visible[path] = bytes;
  }
  return visible;
}

// What differs between two trees, for a message.
std::string difference(const Tree& want, const Tree& got) {
  std::string s;
  for (const auto& [path, bytes] : got) {
    auto it = want.find(path);
    if (it == want.end()) s += "  + " + path + "\n";
    else if (it->second != bytes) s += "  ~ " + path + "\n";
  }
  for (const auto& [path, bytes] : want) {
    if (!got.contains(path)) s += "  - " + path + "\n";
  }
  return s;
}

// A run of a program: the files it starts from (made in its folder), its
// arguments, the folder it runs in (relative to the scratch folder).
struct Scenario {
  const char* name;
  const char* program;
  std::function<void(const ScratchDir&)> fill;
  std::vector<std::string> args;
};

// An archive of three members, one empty.
std::string small_archive() {
  using testing_support::le16;
  using testing_support::le32;
  auto entry = [](const std::string& name, int size, int offset) {
    return std::string(1, static_cast<char>(name.size())) + name + std::string(12 - name.size(), '\0') + le32(size) +
           le32(offset);
  };
  return le16(3) + entry("A.DAT", 3000, 65) + entry("B.DAT", 3, 3065) + entry("C.DAT", 0, 3068) +
         std::string(3000, 'a') + "bee";
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"zarnpack -o, the folder over an old archive", "zarnpack",
       [](const ScratchDir& d) {
         d.write("A.TXT", "hello");
         d.write("B.PCX", std::string(200000, 'b'));
         d.write("EMPTY", "");
         d.write("GAME.OZW", "an old archive");
       },
       {"-o", "GAME.OZW"}},
      {"zarnpack -o, named files over an old archive", "zarnpack",
       [](const ScratchDir& d) {
         mkdir(d.file("in").c_str(), 0755);
         d.write("in/a.txt", "hello");
         d.write("in/Title.Pcx", std::string(70000, 't'));
         d.write("GAME.OZW", "an old archive");
       },
       {"-o", "GAME.OZW", "in/a.txt", "in/Title.Pcx"}},
      {"zarnpack -x, over older files and a link to a file outside", "zarnpack",
       [](const ScratchDir& d) {
         d.write("IN.WAD", small_archive());
         mkdir(d.file("OUT").c_str(), 0755);
         d.write("OUT/A.DAT", "an older a");
         d.write("OUTSIDE", "a file outside the folder");
         ASSERT_EQ(symlink("../OUTSIDE", d.file("OUT/B.DAT").c_str()), 0);
       },
       {"-x", "IN.WAD", "-C", "OUT"}},
      {"pcx2ozs -p -o, over a larger earlier set", "pcx2ozs",
       [](const ScratchDir& d) {
         d.write("SHEET.PCX", sheet_of_three());
         for (int n = 0; n < 5; ++n) d.write("SPR" + std::to_string(n) + ".OZS", "an older sprite");
         d.write("SPR.pal", "an older palette");
       },
       {"-p", "SPR", "-o", "SPR", "SHEET.PCX"}},
      {"fli2ozl -p -o, over an older library and palette", "fli2ozl",
       [](const ScratchDir& d) {
         d.write("ANIM.FLI", testing_support::fli::partial_animation());
         d.write("ANIM.ozl", "an older library");
         d.write("ANIM.pal", "an older palette");
       },
       {"-p", "ANIM", "-o", "ANIM", "ANIM.FLI"}},
  };
  return all;
}

// One system call of a traced run: its kind, which call of that kind it was in
// its process (from 1, as strace's when= counts), and where it was made from.
struct Call {
  std::string kind;
  int index = 0;
  std::string site;  // the kind and the stack's frames; empty without stacks
  bool runtime_own = false;  // made by a sanitizer's runtime itself (its innermost frame there)
};

// The calls of strace's log (-f, and -k for the stacks).
std::vector<Call> parse_trace(const std::string& log) {
  std::vector<Call> calls;
  std::map<std::pair<std::string, std::string>, int> counts;  // (process, kind) -> calls so far
  std::istringstream in(log);
  std::string line;
  Call* last = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind(" > ", 0) == 0) {
      if (last == nullptr) continue;
      if (last->site == last->kind) {
        last->runtime_own = line.find("/libasan.") != std::string::npos || line.find("/libubsan.") != std::string::npos ||
                            line.find("/liblsan.") != std::string::npos;
      }
      last->site += line;
      continue;
    }
    last = nullptr;
    std::istringstream words(line);
    std::string pid;
    words >> pid;
    std::string rest;
    std::getline(words, rest);
    rest.erase(0, rest.find_first_not_of(' '));
    const std::size_t paren = rest.find('(');
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])) || paren == std::string::npos ||
        rest.rfind("<...", 0) == 0) {
      continue;  // a resumed call, a signal, an exit
    }
    Call c;
    c.kind = rest.substr(0, paren);
    c.index = ++counts[{pid, c.kind}];
    c.site = c.kind;
    calls.push_back(c);
    last = &calls.back();
  }
  return calls;
}

// The calls to disturb: each call site's first and last call; without stacks,
// each kind's calls up to kCallsPerKind, spread evenly over the run.
std::vector<Call> chosen_calls(const std::vector<Call>& calls, bool have_stacks) {
  std::set<std::pair<std::string, int>> picked;
  if (have_stacks) {
    std::map<std::string, std::pair<const Call*, const Call*>> sites;  // first, last
    for (const Call& c : calls) {
      // The sanitizer's own calls (its start, its probes) are not the program's.
      if (c.runtime_own) continue;
      auto [it, fresh] = sites.try_emplace(c.site, &c, &c);
      if (!fresh) it->second.second = &c;
    }
    for (const auto& [site, ends] : sites) {
      picked.insert({ends.first->kind, ends.first->index});
      picked.insert({ends.second->kind, ends.second->index});
    }
  } else {
    std::map<std::string, int> per_kind;
    for (const Call& c : calls) per_kind[c.kind] = std::max(per_kind[c.kind], c.index);
    for (const auto& [kind, n] : per_kind) {
      const int step = std::max(1, static_cast<int>((n + kCallsPerKind - 1) / kCallsPerKind));
      for (int i = 1; i <= n; i += step) picked.insert({kind, i});
      picked.insert({kind, n});
    }
  }
  std::vector<Call> out;
  for (const auto& [kind, index] : picked) out.push_back({kind, index, {}});
  return out;
}

struct Traced {
  Tree before;
  Tree clean;
  std::vector<Call> calls;  // the ones to disturb
};

ToolRun run_scenario(const Scenario& s, const ScratchDir& d, const std::vector<std::string>& strace_args) {
  ToolSetup setup;
  setup.deadline_ms = kDeadlineMs;
  const std::string program = testing_support::tool_path(s.program);
  if (strace_args.empty()) return run_tool(program, s.args, d.path(), setup);
  // The leak checker cannot work in a traced process (it would end the run).
  setup.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<std::string> args = strace_args;
  args.push_back("--");
  args.push_back(program);
  args.insert(args.end(), s.args.begin(), s.args.end());
  return run_tool(strace_path(), args, d.path(), setup);
}

// The clean run, traced: what it starts from, what it leaves, its calls.
Traced trace_clean_run(const Scenario& s) {
  Traced t;
  ScratchDir d;
  s.fill(d);
  t.before = snapshot(d);
  ScratchDir logs;
  const std::string log = logs.file("trace");
  bool have_stacks = true;
  ToolRun r = run_scenario(s, d, {"-f", "-k", "-qq", "-o", log, "-e", std::string("trace=") + kKinds});
  if (r.code != 0 && r.err.find("-k") != std::string::npos) {
    // This strace cannot unwind: the calls without their sites.
    have_stacks = false;
    ScratchDir again;
    s.fill(again);
    r = run_scenario(s, again, {"-f", "-qq", "-o", log, "-e", std::string("trace=") + kKinds});
    t.clean = snapshot(again);
  } else {
    t.clean = snapshot(d);
  }
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(t.clean, t.before) << "the clean run changed nothing";
  const std::vector<Call> calls = parse_trace(testing_support::read_file(log));
  EXPECT_FALSE(calls.empty());
  t.calls = chosen_calls(calls, have_stacks);
  return t;
}

class SyscallFaults : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (const std::string why = strace_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  const Scenario& scenario() const { return scenarios()[static_cast<std::size_t>(GetParam())]; }
};

// After a disturbed run, the next run leaves what the clean run leaves.
void expect_next_run_clean(const Scenario& s, const ScratchDir& d, const Tree& clean) {
  const ToolRun next = run_scenario(s, d, {});
  EXPECT_EQ(next.code, 0) << "the next run: " << next.err;
  const Tree after = snapshot(d);
  EXPECT_TRUE(after == clean) << "the next run does not leave the clean run's files:\n" << difference(clean, after);
}

TEST_P(SyscallFaults, EachFailingCallEndsTheRunOrChangesNothingItReports) {
  const Scenario& s = scenario();
  SCOPED_TRACE(s.name);
  const Traced t = trace_clean_run(s);
  RecordProperty("calls_disturbed", static_cast<int>(t.calls.size()));
  std::size_t turn = 0;
  for (const Call& c : t.calls) {
    // A sanitized build is slow to start: one error a call, by turns.
    std::vector<const char*> errors(std::begin(kErrors), std::end(kErrors));
    if (kSanitized) errors = {kErrors[turn++ % std::size(kErrors)]};
    for (const char* error : errors) {
      const std::string inject = "inject=" + c.kind + ":error=" + error + ":when=" + std::to_string(c.index);
      SCOPED_TRACE(inject);
      ScratchDir d;
      s.fill(d);
      const ToolRun r = run_scenario(s, d, {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + c.kind, "-e", inject});
      ASSERT_FALSE(r.timed_out) << "no end within " << kDeadlineMs << " ms";
      const Tree after = snapshot(d);
      if (r.code == 0) {
        EXPECT_TRUE(after == t.clean) << "exit 0, but not the clean run's files:\n"
                                      << difference(t.clean, after) << r.err;
        continue;
      }
      const Tree visible = without_hidden_outputs(after);
      EXPECT_TRUE(visible == t.before || visible == t.clean)
          << "exit " << r.code << " and a mix of old and new:\n"
          << difference(t.before, visible) << r.err;
      for (const auto& [path, bytes] : after) {
        if (!is_hidden_output(path)) continue;
        EXPECT_NE(r.err.find(path.substr(path.rfind('/') + 1)), std::string::npos)
            << path << " left and not named:\n" << r.err;
      }
      expect_next_run_clean(s, d, t.clean);
    }
  }
}

TEST_P(SyscallFaults, ARunKilledAtEachCallLeavesNothingAfterTheNextRun) {
  const Scenario& s = scenario();
  SCOPED_TRACE(s.name);
  const Traced t = trace_clean_run(s);
  for (const Call& c : t.calls) {
    const std::string inject = "inject=" + c.kind + ":signal=KILL:when=" + std::to_string(c.index);
    SCOPED_TRACE(inject);
    ScratchDir d;
    s.fill(d);
    const ToolRun r = run_scenario(s, d, {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + c.kind, "-e", inject});
    ASSERT_FALSE(r.timed_out) << "no end within " << kDeadlineMs << " ms";
    expect_next_run_clean(s, d, t.clean);
  }
}

std::string scenario_name(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"ZarnpackPackFolder", "ZarnpackPackFiles", "ZarnpackExtract", "Pcx2ozs",
                                      "Fli2ozl"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Programs, SyscallFaults, ::testing::Range(0, static_cast<int>(scenarios().size())),
                         scenario_name);

}  // namespace
