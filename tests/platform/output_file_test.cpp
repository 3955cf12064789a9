// OutputFile: a new file is seen only once it is placed, whole; until then (and
// whenever it is abandoned) the old file of that name is exactly as it was, and
// nothing of the new one is left in the directory.
#include "platform/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch.h"

namespace {

using host::OutputFile;
using host::OutputOptions;
using host::OutputStep;
using host::Replace;
using testing_support::ScratchDir;

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

mode_t mode_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Bytes that a text comparison would cut short.
const std::string kOldBytes("old\0\xff bytes", 11);

OutputOptions named_or_not(bool unnamed) {
  OutputOptions o;
  o.unnamed_when_new = unnamed;
  return o;
}

TEST(OutputFile, ANewNameAppearsOnlyWhenPlaced) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed until placed" : "a hidden name until placed");
    ScratchDir dir;
    OutputFile out;
    ASSERT_TRUE(out.create(dir.file("NEW.BIN"), named_or_not(unnamed))) << out.error();
    EXPECT_FALSE(out.target_existed());
    EXPECT_EQ(out.temp_path().empty(), unnamed);
    ASSERT_TRUE(out.write("abc", 3));
    ASSERT_TRUE(out.complete());
    // Nothing under the target's name yet; a named one hides beside it.
    const std::vector<std::string> before = dir.list();
    EXPECT_FALSE(dir.exists("NEW.BIN"));
    if (unnamed) {
      EXPECT_TRUE(before.empty());
    } else {
      ASSERT_EQ(before.size(), 1u);
      EXPECT_EQ(before[0].rfind(".NEW.BIN~", 0), 0u) << before[0];
    }
    ASSERT_TRUE(out.place()) << out.error();
    EXPECT_EQ(dir.list(), std::vector<std::string>{"NEW.BIN"});
    EXPECT_EQ(dir.read("NEW.BIN"), "abc");
    EXPECT_EQ(mode_of(dir.file("NEW.BIN")), new_file_mode());
  }
}

// A replaced file's permission bits go to the new file (unless asked not to),
// whichever way it is put over the old one.
TEST(OutputFile, AReplacedFileGivesItsModeToTheNewOne) {
  struct Case {
    const char* what;
    Replace replace;
    bool keep_mode;
  } cases[] = {{"renamed over", Replace::Rename, true},
               {"swapped with it", Replace::Exchange, true},
               {"renamed over, a new file's mode", Replace::Rename, false},
               {"swapped with it, a new file's mode", Replace::Exchange, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("OLD.DAT", kOldBytes);
    ASSERT_EQ(chmod(dir.file("OLD.DAT").c_str(), 0604), 0);
    OutputOptions o;
    o.replace = c.replace;
    o.keep_mode = c.keep_mode;
    OutputFile out;
    ASSERT_TRUE(out.create(dir.file("OLD.DAT"), o)) << out.error();
    EXPECT_TRUE(out.target_existed());
    ASSERT_TRUE(out.write("new", 3));
    ASSERT_TRUE(out.complete());
    EXPECT_EQ(dir.read("OLD.DAT"), kOldBytes);
    ASSERT_TRUE(out.place()) << out.error();
    EXPECT_EQ(dir.list(), std::vector<std::string>{"OLD.DAT"});
    EXPECT_EQ(dir.read("OLD.DAT"), "new");
    EXPECT_EQ(mode_of(dir.file("OLD.DAT")), c.keep_mode ? 0604u : new_file_mode());
  }
}

// However an output ends before it is placed, the old file stays byte for byte
// and nothing else is left.
TEST(OutputFile, AbandonedLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* what;
    bool old_there;
    bool unnamed;
    std::function<void(OutputFile&)> end;
  } cases[] = {
      {"abandoned while open, replacing", true, true, [](OutputFile& o) { o.abandon(); }},
      {"abandoned when complete, replacing", true, true,
       [](OutputFile& o) {
         ASSERT_TRUE(o.complete());
         o.abandon();
       }},
      {"goes with its object, replacing", true, true, [](OutputFile& o) { OutputFile gone = std::move(o); }},
      {"abandoned when complete, new and unnamed", false, true,
       [](OutputFile& o) {
         ASSERT_TRUE(o.complete());
         o.abandon();
       }},
      {"goes with its object, new and named", false, false, [](OutputFile& o) { OutputFile gone = std::move(o); }},
      {"abandoned when complete, new and named", false, false,
       [](OutputFile& o) {
         ASSERT_TRUE(o.complete());
         o.abandon();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (c.old_there) dir.write("KEEP.DAT", kOldBytes);
    OutputFile out;
    ASSERT_TRUE(out.create(dir.file("KEEP.DAT"), named_or_not(c.unnamed))) << out.error();
    ASSERT_TRUE(out.write("lost", 4));
    c.end(out);
    EXPECT_FALSE(out.place());  // nothing left to place
    if (c.old_there) {
      EXPECT_EQ(dir.list(), std::vector<std::string>{"KEEP.DAT"});
      EXPECT_EQ(dir.read("KEEP.DAT"), kOldBytes);
    } else {
      EXPECT_TRUE(dir.list().empty());
    }
  }
}

TEST(OutputFile, ALinkKeepsPointingAtTheFileItNames) {
  for (Replace replace : {Replace::Rename, Replace::Exchange}) {
    SCOPED_TRACE(replace == Replace::Rename ? "renamed over" : "swapped with it");
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("REAL").c_str(), 0755), 0);
    dir.write("REAL/TARGET.DAT", kOldBytes);
    ASSERT_EQ(symlink("REAL/TARGET.DAT", dir.file("LINK.DAT").c_str()), 0);
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.file("REAL/TARGET.DAT").c_str(), real), nullptr);
    OutputOptions o;
    o.replace = replace;
    OutputFile out;
    ASSERT_TRUE(out.create(dir.file("LINK.DAT"), o)) << out.error();
    EXPECT_TRUE(out.target_existed());
    EXPECT_EQ(out.path(), real);
    ASSERT_TRUE(out.write("new", 3));
    ASSERT_TRUE(out.complete());
    ASSERT_TRUE(out.place()) << out.error();
    struct stat st{};
    ASSERT_EQ(lstat(dir.file("LINK.DAT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read("REAL/TARGET.DAT"), "new");
    EXPECT_EQ(testing_support::list_dir(dir.file("REAL")), std::vector<std::string>{"TARGET.DAT"});
  }
}

// With replace_links the link itself goes and a plain file takes its name: the
// file it named, wherever it is, stays as it was; a placing taken back puts the
// link back as it was.
TEST(OutputFile, ReplaceLinksPutsAPlainFileWhereTheLinkWas) {
  struct Case {
    const char* what;
    const char* link_to;  // relative to the folder
    bool unnamed;
    Replace replace;
    bool undoable;  // placed by place_undoable(), then taken back
  } cases[] = {
      {"a link to a file outside, renamed over", "../OUTSIDE.DAT", false, Replace::Rename, false},
      {"a link to a file outside, swapped with it", "../OUTSIDE.DAT", true, Replace::Exchange, false},
      {"a link to a file beside it, unnamed", "REAL.DAT", true, Replace::Rename, false},
      {"a link that names nothing", "NOWHERE.DAT", true, Replace::Exchange, false},
      {"a link to a directory", "SUB", false, Replace::Exchange, false},
      {"placed so that it can be taken back, then taken back", "../OUTSIDE.DAT", true, Replace::Exchange, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir top;
    ASSERT_EQ(mkdir(top.file("DIR").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(top.file("DIR/SUB").c_str(), 0755), 0);
    top.write("OUTSIDE.DAT", kOldBytes);
    top.write("DIR/REAL.DAT", kOldBytes);
    ASSERT_EQ(chmod(top.file("OUTSIDE.DAT").c_str(), 0600), 0);
    const std::string link = top.file("DIR/LINK.DAT");
    ASSERT_EQ(symlink(c.link_to, link.c_str()), 0);
    OutputOptions o = named_or_not(c.unnamed);
    o.unnamed_when_replacing = c.unnamed;
    o.replace = c.replace;
    o.replace_links = true;
    OutputFile out;
    ASSERT_TRUE(out.create(link, o)) << out.error();
    EXPECT_TRUE(out.target_existed());
    EXPECT_EQ(out.path(), link) << "the link is not followed";
    ASSERT_TRUE(out.write("new", 3));
    ASSERT_TRUE(out.complete());
    struct stat st{};
    if (c.undoable) {
      ASSERT_TRUE(out.place_undoable()) << out.error();
      ASSERT_EQ(lstat(link.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      ASSERT_TRUE(out.undo_place());
      out.abandon();
      ASSERT_EQ(lstat(link.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is back";
      char to[64] = {};
      ASSERT_GT(readlink(link.c_str(), to, sizeof to - 1), 0);
      EXPECT_STREQ(to, c.link_to);
    } else {
      ASSERT_TRUE(out.place()) << out.error();
      ASSERT_EQ(lstat(link.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, new_file_mode()) << "a new file's permissions, not those of what the link named";
      EXPECT_EQ(top.read("DIR/LINK.DAT"), "new");
    }
    EXPECT_EQ(top.read("OUTSIDE.DAT"), kOldBytes);
    EXPECT_EQ(top.read("DIR/REAL.DAT"), kOldBytes);
    EXPECT_EQ(mode_of(top.file("OUTSIDE.DAT")), 0600u);
    EXPECT_EQ(testing_support::list_dir(top.file("DIR")), (std::vector<std::string>{"LINK.DAT", "REAL.DAT", "SUB"}));
    EXPECT_TRUE(testing_support::list_dir(top.file("DIR/SUB")).empty());
  }
}

// Only a regular file is replaced: anything else of that name is refused at
// once and left alone.
TEST(OutputFile, OnlyARegularFileIsReplaced) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("SUB").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("PIPE").c_str(), 0644), 0);
  struct Case {
    std::string path;
    int error;
  } cases[] = {{dir.file("SUB"), EISDIR}, {dir.file("PIPE"), EACCES}, {"/dev/null", EACCES}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OutputFile out;
    EXPECT_FALSE(out.create(c.path));
    EXPECT_EQ(out.error(), c.error);
    EXPECT_EQ(out.failed_step(), OutputStep::Create);
    EXPECT_EQ(out.fd(), -1);
  }
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"PIPE", "SUB"}));
}

// A directory put where the new file goes fails the placing as a rename over it
// would; the new file goes, the directory stays.
TEST(OutputFile, APlacingThatFailsAbandons) {
  struct Case {
    const char* what;
    bool old_there;
    bool unnamed;
    Replace replace;
  } cases[] = {{"new, unnamed", false, true, Replace::Rename},
               {"new, named", false, false, Replace::Rename},
               {"replacing, renamed over", true, true, Replace::Rename},
               {"replacing, swapped with it", true, true, Replace::Exchange}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (c.old_there) dir.write("OUT.DAT", kOldBytes);
    OutputOptions o = named_or_not(c.unnamed);
    o.replace = c.replace;
    OutputFile out;
    ASSERT_TRUE(out.create(dir.file("OUT.DAT"), o)) << out.error();
    ASSERT_TRUE(out.write("new", 3));
    ASSERT_TRUE(out.complete());
    if (c.old_there) {
      ASSERT_EQ(unlink(dir.file("OUT.DAT").c_str()), 0);
    }
    ASSERT_EQ(mkdir(dir.file("OUT.DAT").c_str(), 0755), 0);
    EXPECT_FALSE(out.place());
    EXPECT_EQ(out.failed_step(), OutputStep::Place);
    EXPECT_EQ(out.error(), EISDIR);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"OUT.DAT"});
    EXPECT_TRUE(testing_support::list_dir(dir.file("OUT.DAT")).empty());
  }
}

// What a signal handler calls: the hidden temporaries of the outputs in flight
// go (all of them, or one owner's). An output whose file a discard took does not
// remove what has that name by the time it is abandoned.
TEST(OutputFile, TheRegistryDiscardsHiddenTemporaries) {
  ScratchDir dir;
  dir.write("A.DAT", "a");
  dir.write("B.DAT", "b");
  const int owner_a = 0;
  const int owner_b = 0;
  OutputOptions oa;
  oa.owner = &owner_a;
  OutputOptions ob;
  ob.owner = &owner_b;
  OutputFile a;
  OutputFile b;
  ASSERT_TRUE(a.create(dir.file("A.DAT"), oa));
  ASSERT_TRUE(b.create(dir.file("B.DAT"), ob));
  ASSERT_FALSE(a.temp_path().empty());
  ASSERT_FALSE(b.temp_path().empty());
  EXPECT_EQ(dir.list().size(), 4u);
  host::discard_unfinished_outputs(&owner_a);
  EXPECT_EQ(access(a.temp_path().c_str(), F_OK), -1);
  EXPECT_EQ(access(b.temp_path().c_str(), F_OK), 0);
  host::discard_unfinished_outputs();
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.DAT", "B.DAT"}));
  // Someone else's file under the name A's temporary had.
  testing_support::write_file(a.temp_path(), "theirs");
  const std::string theirs = a.temp_path();
  a.abandon();
  b.abandon();
  EXPECT_EQ(testing_support::read_file(theirs), "theirs");
  EXPECT_EQ(dir.read("A.DAT"), "a");
  EXPECT_EQ(dir.read("B.DAT"), "b");
}

// Outputs made on several threads at once each have a slot of their own: a
// discard finds every one of them.
TEST(OutputFile, OutputsMadeOnManyThreadsAreAllListed) {
  ScratchDir dir;
  constexpr int kThreads = 8;
  constexpr int kEach = 16;
  std::vector<std::vector<OutputFile>> outs(kThreads);
  std::atomic<int> made{0};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        outs[t].resize(kEach);
        for (int i = 0; i < kEach; ++i) {
          if (outs[t][i].create(dir.file("F" + std::to_string(t) + "_" + std::to_string(i)), named_or_not(false))) {
            ++made;
          }
        }
      });
    }
    for (std::thread& th : threads) th.join();
  }
  ASSERT_EQ(made.load(), kThreads * kEach);
  EXPECT_EQ(dir.list().size(), static_cast<std::size_t>(kThreads * kEach));
  host::discard_unfinished_outputs();
  EXPECT_TRUE(dir.list().empty());
}

// Made and placed on one thread, written on others: each file whole.
TEST(OutputFile, WrittenOnWorkersPlacedOnTheMainThread) {
  ScratchDir dir;
  dir.write("P1.PNG", kOldBytes);  // one replaced (a hidden name), the others new
  constexpr int kFiles = 6;
  std::vector<OutputFile> outs(kFiles);
  std::vector<std::string> bytes(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    bytes[i] = std::string(100000 + i * 4099, static_cast<char>('a' + i));
    ASSERT_TRUE(outs[i].create(dir.file("P" + std::to_string(i) + ".PNG")));
  }
  std::vector<std::thread> workers;
  std::atomic<int> written{0};
  for (int i = 0; i < kFiles; ++i) {
    workers.emplace_back([&, i] {
      if (outs[i].write(bytes[i].data(), bytes[i].size())) ++written;
    });
  }
  for (std::thread& w : workers) w.join();
  ASSERT_EQ(written.load(), kFiles);
  for (OutputFile& o : outs) ASSERT_TRUE(o.complete());
  for (OutputFile& o : outs) ASSERT_TRUE(o.place()) << o.error();
  EXPECT_EQ(dir.list().size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(dir.read("P" + std::to_string(i) + ".PNG"), bytes[i]) << i;
}

// A listing kept of the directory by the listener's reports alone stays the
// directory's as it is, whichever way the outputs go.
class FollowingListing final : public host::DirectoryListener {
 public:
  explicit FollowingListing(const ScratchDir& dir) : dir_(dir) {
    for (const std::string& n : dir.list()) names.insert(n);
  }
  void changing(const std::string& path) override { EXPECT_EQ(path.rfind(dir_.path() + "/", 0), 0u) << path; }
  void changed(std::string_view added, std::string_view removed) override {
    if (!removed.empty()) names.erase(std::string(removed.substr(removed.rfind('/') + 1)));
    if (!added.empty()) names.insert(std::string(added.substr(added.rfind('/') + 1)));
  }
  std::vector<std::string> sorted() const { return {names.begin(), names.end()}; }
  std::set<std::string> names;

 private:
  const ScratchDir& dir_;
};

TEST(OutputFile, TheListenerIsToldOfEveryChangeToTheDirectory) {
  struct Case {
    const char* what;
    bool old_there;
    bool unnamed;
    Replace replace;
    bool place;
  } cases[] = {{"new, unnamed", false, true, Replace::Rename, true},
               {"new, named", false, false, Replace::Rename, true},
               {"new, named, abandoned", false, false, Replace::Rename, false},
               {"replacing, renamed over", true, true, Replace::Rename, true},
               {"replacing, swapped with it", true, true, Replace::Exchange, true},
               {"replacing, abandoned", true, true, Replace::Rename, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("OTHER", "x");
    if (c.old_there) dir.write("OUT.DAT", kOldBytes);
    FollowingListing listing(dir);
    OutputOptions o = named_or_not(c.unnamed);
    o.replace = c.replace;
    o.listener = &listing;
    OutputFile out;
    ASSERT_TRUE(out.create(dir.file("OUT.DAT"), o));
    EXPECT_EQ(listing.sorted(), dir.list());
    ASSERT_TRUE(out.write("new", 3));
    ASSERT_TRUE(out.complete());
    if (c.place) {
      ASSERT_TRUE(out.place());
    } else {
      out.abandon();
    }
    EXPECT_EQ(listing.sorted(), dir.list());
  }
}

}  // namespace
