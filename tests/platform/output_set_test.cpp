// OutputSet: the outputs of a run take their names together or not at all.
// Every step of a set is made to fail, to be interrupted by a signal, and to be
// cut off by SIGKILL in turn (through the output seam, in forked children), and
// two runs are made to meet in one folder; each time the folder must hold the
// old set or the new one, byte for byte, and (after the next run) no hidden file.
#include "platform/output_set.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/batch.h"
#include "platform/dos.h"
#include "platform/folder_lock.h"
#include "platform/headless.h"
#include "tests/support/scratch.h"

namespace {

using host::OutputSet;
using host::OutputStep;
using testing_support::ScratchDir;

using Files = std::map<std::string, std::string>;  // path below the scratch folder -> bytes

const char* step_name(OutputStep s) {
  switch (s) {
    case OutputStep::None: return "none";
    case OutputStep::Create: return "create";
    case OutputStep::Write: return "write";
    case OutputStep::Complete: return "complete";
    case OutputStep::Place: return "place";
    case OutputStep::Remove: return "remove";
    case OutputStep::SyncDir: return "sync folder";
    case OutputStep::Lock: return "lock";
  }
  return "?";
}

// Every file below dir (one level of folders), hidden ones included.
Files snapshot(const ScratchDir& dir) {
  Files files;
  for (const std::string& n : dir.list()) {
    struct stat st{};
    lstat(dir.file(n).c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      for (const std::string& m : testing_support::list_dir(dir.file(n))) files[n + "/" + m] = dir.read(n + "/" + m);
    } else {
      files[n] = dir.read(n);
    }
  }
  return files;
}

// The set of a run: two files replaced and one new in the folder, a palette
// replaced in a folder of its own, and a stale file removed. `tag` tells two
// runs' bytes apart.
const Files kOld = {{"A.DAT", "old a"}, {"B.DAT", "old b\0\xff"}, {"STALE.DAT", "stale"}, {"PAL/P.PAL", "old p"}};
Files new_set(const std::string& tag) {
  return {{"A.DAT", tag + " a"}, {"B.DAT", tag + " b"}, {"C.DAT", tag + " c"}, {"PAL/P.PAL", tag + " p"}};
}

void fill_old(const ScratchDir& dir) {
  mkdir(dir.file("PAL").c_str(), 0755);
  for (const auto& [name, bytes] : kOld) dir.write(name, bytes);
}

// Writes the set of `tag` into dir and commits it: 0, or the errno value of
// the first failure (the set's, or a write's).
int write_set(const ScratchDir& dir, const std::string& tag, OutputSet& set) {
  host::OutputOptions options;
  options.unnamed_when_replacing = true;
  for (const auto& [name, bytes] : new_set(tag)) {
    host::OutputFile* out = set.add(dir.file(name), options);
    if (out == nullptr) return set.error();
    if (!out->write(bytes.data(), bytes.size())) return out->error();
  }
  return set.remove_on_commit(dir.file("STALE.DAT")) && set.commit() ? 0 : set.error();
}

// The two ways the files are made: unnamed, or under hidden names as on a file
// system without unnamed files.
struct Way {
  const char* name;
  bool hidden_names;
};
const Way kWays[] = {{"unnamed files", false}, {"hidden names", true}};

class SeamsReset {
 public:
  explicit SeamsReset(bool hidden_names) { host::output_seams().no_unnamed_files = hidden_names; }
  ~SeamsReset() { host::output_seams() = host::OutputSeams{}; }
};

// The steps of a clean run of the set, in order.
std::vector<std::pair<OutputStep, std::string>> steps_of_a_clean_run(bool hidden_names) {
  ScratchDir dir;
  fill_old(dir);
  SeamsReset reset(hidden_names);
  std::vector<std::pair<OutputStep, std::string>> steps;
  host::output_seams().step = [&](OutputStep s, const std::string& path) {
    steps.emplace_back(s, path);
    return 0;
  };
  OutputSet set;
  EXPECT_EQ(write_set(dir, "new", set), 0);
  return steps;
}

TEST(OutputSet, ACommittedSetIsTheNewSetAndNothingElse) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    SeamsReset reset(way.hidden_names);
    ScratchDir dir;
    fill_old(dir);
    OutputSet set;
    host::OutputOptions options;
    options.unnamed_when_replacing = true;
    for (const auto& [name, bytes] : new_set("new")) {
      host::OutputFile* out = set.add(dir.file(name), options);
      ASSERT_NE(out, nullptr) << set.error();
      ASSERT_TRUE(out->write(bytes.data(), bytes.size()));
      ASSERT_TRUE(out->complete());
    }
    ASSERT_TRUE(set.remove_on_commit(dir.file("STALE.DAT")));
    ASSERT_TRUE(set.remove_on_commit(dir.file("NEVER.DAT")));  // nothing of that name: nothing to do
    // Until the commit the folder is the old set (and, where files need names,
    // their hidden names).
    Files before = snapshot(dir);
    std::erase_if(before, [](const auto& f) { return f.first.find("~ozt.") != std::string::npos; });
    EXPECT_EQ(before, kOld);
    ASSERT_TRUE(set.commit()) << set.error() << " " << set.failed_path();
    EXPECT_EQ(snapshot(dir), new_set("new"));
    EXPECT_EQ(set.removed(), std::vector<std::string>{dir.file("STALE.DAT")});
    EXPECT_TRUE(set.empty());
  }
}

// A failure at any step (made at the step by the seam) leaves the old set byte
// for byte and no file of the new one; the error says which step and file.
TEST(OutputSet, AFailureAtAnyStepLeavesTheOldSet) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const auto steps = steps_of_a_clean_run(way.hidden_names);
    ASSERT_GE(steps.size(), 12u);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      SCOPED_TRACE("step " + std::to_string(k) + ": " + step_name(steps[k].first) + " " + steps[k].second);
      ScratchDir dir;
      fill_old(dir);
      SeamsReset reset(way.hidden_names);
      std::size_t seen = 0;
      host::output_seams().step = [&](OutputStep, const std::string&) { return seen++ == k ? EIO : 0; };
      OutputSet set;
      EXPECT_EQ(write_set(dir, "new", set), EIO);
      set.abandon();
      if (steps[k].first != OutputStep::Write) {
        EXPECT_EQ(set.failed_step(), steps[k].first);
      }
      EXPECT_EQ(snapshot(dir), kOld);
    }
  }
}

// A real refusal in the middle of the placing: the files placed before it are
// taken back.
TEST(OutputSet, APlacingRefusedByTheFileSystemTakesBackTheOthers) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    SeamsReset reset(way.hidden_names);
    ScratchDir dir;
    fill_old(dir);
    OutputSet set;
    for (const auto& [name, bytes] : new_set("new")) {
      host::OutputFile* out = set.add(dir.file(name));
      ASSERT_NE(out, nullptr);
      ASSERT_TRUE(out->write(bytes.data(), bytes.size()));
    }
    ASSERT_TRUE(set.remove_on_commit(dir.file("STALE.DAT")));
    ASSERT_EQ(mkdir(dir.file("C.DAT").c_str(), 0755), 0);  // in the way of the third file
    EXPECT_FALSE(set.commit());
    EXPECT_EQ(set.error(), EISDIR);
    EXPECT_EQ(set.failed_path(), dir.file("C.DAT"));
    EXPECT_EQ(set.failed_index(), 2);
    ASSERT_EQ(rmdir(dir.file("C.DAT").c_str()), 0);
    EXPECT_EQ(snapshot(dir), kOld);
  }
}

// What a batch run's handler does: the unfinished outputs go, then the process
// ends of the signal.
void on_signal(int sig) {
  host::discard_unfinished_outputs();
  signal(sig, SIG_DFL);
  raise(sig);
}

pid_t last_child = 0;  // the process id of the last in_child
// Runs body in a forked child; its wait status.
int in_child(const std::function<void()>& body) {
  const pid_t pid = fork();
  last_child = pid;
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// An ending signal at any step: before the commit it ends the run at once;
// within the commit it waits for the commit's last look, which takes the set
// back. Either way the old set stands and nothing is left.
TEST(OutputSet, AnEndingSignalAtAnyStepLeavesTheOldSet) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const auto steps = steps_of_a_clean_run(way.hidden_names);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE("signal " + std::to_string(sig) + " at step " + std::to_string(k) + ": " +
                     step_name(steps[k].first));
        ScratchDir dir;
        fill_old(dir);
        const int status = in_child([&] {
          signal(sig, on_signal);
          SeamsReset reset(way.hidden_names);
          std::size_t seen = 0;
          host::output_seams().step = [&](OutputStep, const std::string&) {
            if (seen++ == k) raise(sig);
            return 0;
          };
          OutputSet set;
          write_set(dir, "new", set);
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(snapshot(dir), kOld);
      }
    }
  }
}

// SIGKILL at any step: every file is the old one or the new one, never a mix
// of their bytes, and the next run into the folders leaves no hidden file.
TEST(OutputSet, AKilledRunLeavesNothingAfterTheNextRun) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const auto steps = steps_of_a_clean_run(way.hidden_names);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      SCOPED_TRACE("step " + std::to_string(k) + ": " + step_name(steps[k].first));
      ScratchDir dir;
      fill_old(dir);
      const int status = in_child([&] {
        SeamsReset reset(way.hidden_names);
        std::size_t seen = 0;
        host::output_seams().step = [&](OutputStep, const std::string&) {
          if (seen++ == k) kill(getpid(), SIGKILL);
          return 0;
        };
        OutputSet set;
        write_set(dir, "new", set);
      });
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      const pid_t killed = last_child;
      for (const auto& [name, bytes] : snapshot(dir)) {
        if (name.find("~ozt.") != std::string::npos) continue;
        const bool as_old = kOld.count(name) != 0 && kOld.at(name) == bytes;
        const Files fresh = new_set("new");
        const bool as_new = fresh.count(name) != 0 && fresh.at(name) == bytes;
        EXPECT_TRUE(as_old || as_new) << name << ": " << bytes;
      }
      // The next run, in a process of its own (a fresh table of folders).
      const int next = in_child([&] {
        OutputSet set;
        _exit(set.lock_folder_of(dir.file("A.DAT")) && set.lock_folder_of(dir.file("PAL/P.PAL")) ? 0 : 1);
      });
      EXPECT_EQ(next, 0);
      // Unless the killed run's process id has been given to a new process
      // within a tick of the file's making (which the rule cannot tell from
      // its writer: the file then waits for a later run).
      const bool id_taken_again = kill(killed, 0) == 0;
      for (const auto& [name, bytes] : snapshot(dir)) {
        if (!id_taken_again) {
          EXPECT_EQ(name.find("~ozt."), std::string::npos) << name;
        }
      }
    }
  }
}

// Hidden files of the outputs' own naming are removed by the first lock of
// their folder when their writer is gone: no such process, or one that started
// after the file was made. A living writer's files and other names stay.
TEST(OutputSet, LeftoversOfWritersThatAreGoneAreRemoved) {
  ScratchDir dir;
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  struct Case {
    std::string name;
    bool stays;
  };
  std::vector<Case> cases = {
      {".A.DAT~ozt." + std::to_string(dead) + ".1", false},        // its writer has ended
      {".B.DAT~ozt." + std::to_string(getpid()) + ".7", true},     // this process's
      {".C.DAT~ozt.1.3", true},                                     // a process running since before it
      {".D.DAT~other.5", true},                                     // not an output's name
      {".E.DAT~ozt.x.1", true},
      {"F.DAT~ozt." + std::to_string(dead) + ".1", true},           // not hidden
  };
  for (const Case& c : cases) dir.write(c.name, "x");
  int removed = 0;
  const int status = in_child([&] { _exit(host::remove_stale_outputs(dir.path())); });
  ASSERT_TRUE(WIFEXITED(status));
  removed = WEXITSTATUS(status);
  EXPECT_EQ(removed, 1);
  for (const Case& c : cases) EXPECT_EQ(dir.exists(c.name), c.stays) << c.name;
}

// A process id in use again: the living process of that id started after the
// file last changed, so it is not the file's writer.
TEST(OutputSet, AWriterIdGivenToALaterProcessIsGone) {
  struct stat st{};
  ASSERT_EQ(stat("/proc/self", &st), 0);
  struct Case {
    const char* what;
    long pid;
    time_t changed;
    bool gone;
  } cases[] = {{"changed before process 1 started", 1, 0, true},
               {"changed while process 1 runs", 1, time(nullptr), false},
               {"this process's own, however old", getpid(), 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    st.st_ctim = timespec{c.changed, 0};
    EXPECT_EQ(host::hidden_file_writer_gone(c.pid, st), c.gone);
  }
}

}  // namespace

namespace {

// A pipe for the children of a test to say where they are.
struct Channel {
  int fd[2] = {-1, -1};
  Channel() { EXPECT_EQ(pipe(fd), 0); }
  ~Channel() {
    close(fd[0]);
    close(fd[1]);
  }
  void say(char c) const { EXPECT_EQ(write(fd[1], &c, 1), 1); }
  char hear() const {
    char c = 0;
    return read(fd[0], &c, 1) == 1 ? c : '?';
  }
};

pid_t start_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(30);  // two runs that wait for each other end here, and the test fails
    _exit(body());
  }
  return pid;
}

int exit_code_of(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Two runs into one folder at once: the second waits for the first's commit
// (or, with a timeout, gives up), and the folder ends with one run's whole set.
TEST(OutputSet, ASecondRunIntoTheFolderWaitsForTheFirst) {
  for (int timeout_ms : {-1, 0}) {
    SCOPED_TRACE(timeout_ms < 0 ? "waiting as long as it takes" : "no waiting");
    ScratchDir dir;
    fill_old(dir);
    Channel news;
    Channel go;
    const pid_t first = start_child([&] {
      bool told = false;
      host::output_seams().step = [&](OutputStep s, const std::string&) {
        if (s == OutputStep::Create && !told) {
          told = true;
          news.say('L');  // the folder is locked
          go.hear();
        }
        return 0;
      };
      OutputSet set;
      return write_set(dir, "first", set);
    });
    ASSERT_EQ(news.hear(), 'L');
    const pid_t second = start_child([&] {
      host::output_seams().step = [&](OutputStep s, const std::string&) {
        if (s == OutputStep::Lock) news.say('W');  // the folder is busy: about to wait
        return 0;
      };
      OutputSet set(host::OutputSetOptions{timeout_ms});
      const int e = write_set(dir, "second", set);
      // What its user is told.
      if (e == ETIMEDOUT && set.error_text() != dir.path() + "/: another run is writing into this folder (waited 0 ms)") {
        return 99;
      }
      return e;
    });
    EXPECT_EQ(news.hear(), 'W');
    go.say('G');
    EXPECT_EQ(exit_code_of(first), 0);
    if (timeout_ms < 0) {
      EXPECT_EQ(exit_code_of(second), 0);
      EXPECT_EQ(snapshot(dir), new_set("second"));
    } else {
      EXPECT_EQ(exit_code_of(second), ETIMEDOUT);
      EXPECT_EQ(snapshot(dir), new_set("first"));
    }
  }
}

// Two runs that write into the same two folders, each starting with another
// one: the locks go in the folders' order, so neither waits for the other
// while holding what the other waits for; each set is whole.
TEST(OutputSet, TwoRunsThatShareTwoFoldersNeverWaitForEachOther) {
  ScratchDir dir;
  mkdir(dir.file("X").c_str(), 0755);
  mkdir(dir.file("Y").c_str(), 0755);
  auto run = [&](const std::string& tag, const char* first, const char* second) {
    OutputSet set;
    for (const char* folder : {first, second}) {
      host::OutputFile* out = set.add(dir.file(std::string(folder) + "/F.DAT"));
      if (out == nullptr || !out->write(tag.data(), tag.size())) return 1;
    }
    return set.commit() ? 0 : 2;
  };
  Channel news;
  Channel go;
  const pid_t a = start_child([&] {
    bool told = false;
    host::output_seams().step = [&](OutputStep s, const std::string&) {
      if (s == OutputStep::Create && !told) {
        told = true;
        news.say('A');  // X locked
        go.hear();
      }
      return 0;
    };
    return run("a", "X", "Y");
  });
  ASSERT_EQ(news.hear(), 'A');
  const pid_t b = start_child([&] {
    bool told = false;
    host::output_seams().step = [&](OutputStep s, const std::string&) {
      if (s == OutputStep::Lock && !told) {
        told = true;
        news.say('B');  // Y locked (or let go again), waiting for X
      }
      return 0;
    };
    return run("b", "Y", "X");
  });
  EXPECT_EQ(news.hear(), 'B');
  go.say('G');
  EXPECT_EQ(exit_code_of(a), 0);
  EXPECT_EQ(exit_code_of(b), 0);
  EXPECT_EQ(dir.read("X/F.DAT"), dir.read("Y/F.DAT"));
  EXPECT_EQ(snapshot(dir).size(), 2u);
}

namespace dos = host::dos;
using host::FileOp;

void write_file(const char* name, const std::string& bytes) {
  dos::File f;
  dos::assign(f, name);
  dos::rewrite(f);
  dos::block_write(f, bytes.data(), bytes.size());
  dos::close(f);
}

// A program's set: the files take their names at the commit, all together; a
// failure or an end without the commit leaves the old files and no new one.
TEST(ProgramOutputSet, FilesTakeTheirNamesAtTheCommitOrNotAtAll) {
  struct Case {
    const char* what;
    FileOp fail_op;  // the fault hook's (Search: none)
    const char* fail_name;
    bool commit;
    int error;
    const char* error_file;
  } cases[] = {
      {"committed", FileOp::Search, "", true, 0, ""},
      {"never committed", FileOp::Search, "", false, 0, ""},
      {"the second placing fails", FileOp::Rename, "NEW.DAT", true, 5, "NEW.DAT"},
      {"the removal is refused", FileOp::Delete, "STALE.DAT", true, 5, "STALE.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("Old.Dat", "old");
    dir.write("STALE.DAT", "stale");
    host::HeadlessMachine hm;
    hm.set_cwd(dir.path());
    hm.m.dos.fault = [&c](FileOp op, const std::string& name, std::uint64_t, std::size_t, std::size_t*) {
      return op == c.fail_op && name == c.fail_name ? 5 : 0;
    };
    int error = -1;
    std::string error_file;
    const int code = hm.run_code([&] {
      dos::begin_output_set();
      write_file("OLD.DAT", "new old");
      write_file("NEW.DAT", "new");
      dos::erase_on_commit("STALE.DAT");
      dos::erase_on_commit("MISSING.DAT");
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"Old.Dat", "STALE.DAT"}));
      EXPECT_EQ(dir.read("Old.Dat"), "old");
      // A removal that is refused ends the run before the commit, as the
      // converters' check of the I/O result ends it.
      if (c.commit && dos::pending_error() == 0) dos::commit_output_set();
      error_file = dos::error_file();
      error = dos::io_result();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error_file, c.error_file);
    if (c.commit && c.error == 0) {
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"NEW.DAT", "Old.Dat"}));
      EXPECT_EQ(dir.read("Old.Dat"), "new old");
    } else {
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"Old.Dat", "STALE.DAT"}));
      EXPECT_EQ(dir.read("Old.Dat"), "old");
    }
  }
}

// Outside a set each file is placed at its close, as it always was.
TEST(ProgramOutputSet, OutsideASetEachFileIsPlacedAtItsClose) {
  ScratchDir dir;
  host::HeadlessMachine hm;
  hm.set_cwd(dir.path());
  hm.run_code([&] {
    write_file("ONE.DAT", "1");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"ONE.DAT"});
    EXPECT_FALSE(dos::in_output_set());
    EXPECT_FALSE(dos::erase_on_commit("ONE.DAT"));
    EXPECT_TRUE(dos::commit_output_set());
  });
  EXPECT_EQ(dir.list(), std::vector<std::string>{"ONE.DAT"});
}

}  // namespace
