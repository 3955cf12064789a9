// Nothing lost, nothing hung, in a real terminal: full and read-only file
// systems, an old archive the user cannot delete or read, a FIFO where the
// archive should go, a member that shrinks while it is copied, refusals with an
// old archive present, and signals while an output is unfinished. In every
// case an existing file of the output's name ends as it was (or, after a
// successful run, as the new complete file), and no temporary file is left.
//
// Mounts need root; running as another user needs root and setpriv. Where that
// is not possible the case is skipped with a message.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tmux.h"
#include "tests/support/fli.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"

namespace {

using e2e::Options;
using e2e::Tmux;
using testing_support::ScratchDir;
using namespace std::chrono_literals;

const std::string kZarnpack = OZ_BINARY_DIR "/tools/zarnpack/zarnpack";
const std::string kPcx2ozs = OZ_BINARY_DIR "/tools/converters/pcx2ozs";
const std::string kFli2ozl = OZ_BINARY_DIR "/tools/converters/fli2ozl";
constexpr int kNobody = 65534;
constexpr int kRed = 1;

bool file_exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// Names in a directory that start with "." (the unfinished outputs' temporary files).
std::vector<std::string> hidden_in(const ScratchDir& dir, const std::string& sub = "") {
  std::vector<std::string> hidden;
  for (const std::string& n : testing_support::list_dir(sub.empty() ? dir.path() : dir.file(sub))) {
    if (!n.empty() && n[0] == '.') hidden.push_back(n);
  }
  return hidden;
}

// A tmpfs mounted on a directory for the life of the object.
class TmpfsMount {
 public:
  // Empty when it cannot be had (not root, no permission to mount).
  static std::optional<std::string> try_mount(const std::string& where, std::size_t bytes) {
    if (geteuid() != 0) return "not root";
    if (mkdir(where.c_str(), 0755) != 0 && errno != EEXIST) return std::string("mkdir: ") + std::strerror(errno);
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=755";
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, opts.c_str()) != 0) return std::string("mount: ") + std::strerror(errno);
    return std::nullopt;
  }
  explicit TmpfsMount(std::string where) : where_(std::move(where)) {}
  ~TmpfsMount() { umount2(where_.c_str(), MNT_DETACH); }
  bool make_read_only() const {
    return mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

 private:
  std::string where_;
};

// Stops a process the moment a file is created in a directory (or a file is
// opened), so that a test can act while an output is unfinished.
class Tripwire {
 public:
  Tripwire(const std::string& path, std::uint32_t events) {
    fd_ = inotify_init1(IN_CLOEXEC);
    if (fd_ >= 0) wd_ = inotify_add_watch(fd_, path.c_str(), events);
  }
  ~Tripwire() {
    if (fd_ >= 0) close(fd_);
  }
  bool armed() const { return fd_ >= 0 && wd_ >= 0; }
  // Waits for an event whose name passes `wanted` (every event, for a watch on
  // one file) and stops pid at once. False after the timeout.
  bool stop_on(int pid, const std::function<bool(const std::string&)>& wanted, e2e::Duration timeout = e2e::kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    alignas(inotify_event) char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        const std::string name = e->len > 0 ? std::string(e->name) : std::string();
        if (wanted(name)) {
          kill(pid, SIGSTOP);
          return true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return false;
  }

 private:
  int fd_ = -1;
  int wd_ = -1;
};

bool stopped(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T';
}

// How far the process has read the file at path, or -1 when it does not have
// it open (any more).
long long read_position(int pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  const auto wanted = std::filesystem::canonical(path, ec);
  for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec) != wanted || link_ec) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd.path().filename().string());
    for (std::string key; info >> key;) {
      long long pos = 0;
      if (key == "pos:" && info >> pos) return pos;
    }
  }
  return -1;
}

bool wait_stopped(int pid) {
  for (int i = 0; i < 2000 && !stopped(pid); ++i) std::this_thread::sleep_for(1ms);
  return stopped(pid);
}

// The shell line that runs a program and then says how it ended. The program
// is the shell's child, not the pane's own process: tmux goes on with a pane
// process that stops, and these tests stop the program on purpose. The shell
// stays a while, so that tmux has read all the program wrote before the pane ends.
std::string wrapped(const std::string& command) { return command + "; echo EXIT:$?; exec sleep 60"; }

bool has_exited(const Tmux& t) { return t.screen_and_history().find("EXIT:") != std::string::npos; }

// The program that the pane's shell started.
int child_of(int shell_pid) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in("/proc/" + std::to_string(shell_pid) + "/task/" + std::to_string(shell_pid) + "/children");
    int pid = -1;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(1ms);
  }
  return -1;
}

// A user other than root, for the cases about permissions.
std::optional<std::string> as_nobody_unavailable() {
  if (geteuid() != 0) return "not root, so no other user to run as";
  if (e2e::run_command({"setpriv", "--version"}).status != 0) return "setpriv (util-linux) is not installed";
  return std::nullopt;
}
std::string as_nobody(const std::string& program) {
  return "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
         " --clear-groups -- " + e2e::shell_quote(program);
}

class NothingLostE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    for (const std::string& b : {kZarnpack, kPcx2ozs, kFli2ozl}) {
      if (!file_exists(b)) GTEST_SKIP() << b << " is not built";
    }
    chmod(dir.path().c_str(), 0755);  // reachable for another user too
  }

  // Starts the program (a command line) in cwd; pid() is the program.
  void start(Tmux& t, const std::string& command, const std::string& cwd) {
    Options options;
    options.cwd = cwd;
    ASSERT_TRUE(t.start(wrapped(command), options));
  }
  static int pid_of(const Tmux& t) { return child_of(t.pane_pid()); }

  // zarnpack from the start to the name typed; with `replace`, through YES.
  void zarnpack_name(Tmux& t, const std::string& name, bool replace) {
    ASSERT_TRUE(t.wait_for_text("Using WAD specifications")) << t.screen();
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for_text("Enter WAD filename")) << t.screen();
    t.type(name);
    t.keys({"Enter"});
    if (!replace) return;
    ASSERT_TRUE(t.wait_for_text("Replace?")) << t.screen();
    answer_yes(t);
  }
  void answer_yes(Tmux& t) {
    int yes_row = 0;
    auto rows = t.rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].find("YES") != std::string::npos) yes_row = static_cast<int>(i) + 1;
    }
    ASSERT_GT(yes_row, 0) << t.screen();
    ASSERT_TRUE(t.wait_until([&] { return t.cell_at(40, yes_row).bg == kRed; })) << t.screen();
    t.keys({"Enter"});
  }

  // fli2ozl from the start to the form filled in and sent.
  void fli2ozl_form(Tmux& t, const std::string& fli, const std::string& ozl, const std::string& pal) {
    ASSERT_TRUE(t.wait_for_text("FLI2OZL")) << t.screen();
    ASSERT_TRUE(t.wait_for_text("Done")) << t.screen();
    ASSERT_TRUE(t.wait_for_quiet(200ms)) << t.screen();
    t.type(fli);
    t.keys({"Tab"});
    t.type(ozl);
    t.keys({"Tab"});
    t.type(pal);
    t.keys({"Tab", "Tab", "Enter"});
  }

  // The program ended with code; its screen and the report stay in the shell.
  // A directory of nobody's at `home` with a member A.TXT and nobody's old
  // archive OLD.OZW of `mode`, holding `old`. False when it cannot be made.
  static bool nobodys_home(const std::string& home, const std::string& old, mode_t mode) {
    if (mkdir(home.c_str(), 0755) != 0 || chown(home.c_str(), kNobody, kNobody) != 0) return false;
    testing_support::write_file(home + "/A.TXT", "abc");
    testing_support::write_file(home + "/OLD.OZW", old);
    return chown((home + "/OLD.OZW").c_str(), kNobody, kNobody) == 0 && chmod((home + "/OLD.OZW").c_str(), mode) == 0;
  }

  void expect_exit(Tmux& t, int code, const std::string& report = "") {
    ASSERT_TRUE(t.wait_until([&] { return has_exited(t); })) << t.screen();
    const std::string all = t.screen_and_history();
    EXPECT_NE(all.find("EXIT:" + std::to_string(code) + "\n"), std::string::npos) << all;
    if (!report.empty()) {
      EXPECT_NE(all.find(report), std::string::npos) << all;
    }
  }

  ScratchDir dir;
};

// A full disk: the archive, the library and the sprite file do not fit. The
// run ends with error 101; the old files are whole, nothing new is partial.
TEST_F(NothingLostE2E, FullDisk) {
  const std::string disk = dir.file("DISK");
  if (auto why = TmpfsMount::try_mount(disk, 512 * 1024)) GTEST_SKIP() << "no tmpfs for a full disk: " << *why;
  TmpfsMount mounted(disk);
  const std::string old_archive = "an old archive that must survive";
  const std::string old_library = "an old library that must survive";
  testing_support::write_file(disk + "/A.DAT", std::string(150 * 1024, 'a'));
  testing_support::write_file(disk + "/B.DAT", std::string(150 * 1024, 'b'));
  testing_support::write_file(disk + "/OLD.WAD", old_archive);
  testing_support::write_file(disk + "/OUT.ozl", old_library);
  testing_support::write_file(disk + "/ANN2.FLI",
                              testing_support::read_file(testing_support::test_data("fli/ANN2.FLI")));
  testing_support::Sheet sheet;
  sheet.frame(10, 10, 200, 150, 15);
  for (int y = 11; y < 150; ++y) {
    for (int x = 11; x < 200; ++x) sheet.set(x, y, static_cast<std::uint8_t>(1 + (x * 7 + y * 3) % 200));
  }
  testing_support::write_file(disk + "/SHEET.PCX", sheet.pcx());
  testing_support::write_file(disk + "/HERO0.OZS", "an old sprite");
  {
    SCOPED_TRACE("zarnpack");
    Tmux t;
    start(t, e2e::shell_quote(kZarnpack), disk);
    zarnpack_name(t, "OLD.WAD", true);
    expect_exit(t, 101, "Runtime error 101: disk write error.");
    EXPECT_EQ(testing_support::read_file(disk + "/OLD.WAD"), old_archive);
  }
  // What is left is too little for any of the converters' outputs.
  struct statvfs fs{};
  ASSERT_EQ(statvfs(disk.c_str(), &fs), 0);
  const std::size_t free_bytes = fs.f_bavail * fs.f_frsize;
  ASSERT_GT(free_bytes, 8192u);
  testing_support::write_file(disk + "/FILLER", std::string(free_bytes - 4096, 'f'));
  {
    SCOPED_TRACE("fli2ozl");
    Tmux t;
    start(t, e2e::shell_quote(kFli2ozl), disk);
    fli2ozl_form(t, "ANN2", "OUT", "");
    ASSERT_TRUE(t.press_until({"Space"}, [&] { return has_exited(t); })) << t.screen();
    expect_exit(t, 101, "Runtime error 101: disk write error.");
    EXPECT_EQ(testing_support::read_file(disk + "/OUT.ozl"), old_library);
  }
  {
    SCOPED_TRACE("pcx2ozs");
    Tmux t;
    start(t, e2e::shell_quote(kPcx2ozs), disk);
    ASSERT_TRUE(t.wait_for_text("Done")) << t.screen();
    ASSERT_TRUE(t.wait_for_quiet(200ms)) << t.screen();
    t.type("SHEET");
    t.keys({"Tab"});
    t.type("HERO");
    t.keys({"Tab", "Tab", "Tab", "Enter"});
    expect_exit(t, 101, "Runtime error 101: disk write error.");
    EXPECT_EQ(testing_support::read_file(disk + "/HERO0.OZS"), "an old sprite");
  }
  EXPECT_EQ(hidden_in(dir, "DISK"), std::vector<std::string>{});
  EXPECT_EQ(testing_support::list_dir(disk),
            (std::vector<std::string>{"A.DAT", "ANN2.FLI", "B.DAT", "FILLER", "HERO0.OZS", "OLD.WAD", "OUT.ozl",
                                      "SHEET.PCX"}));
}

// A read-only file system: "Replace?" yes, then error 5 at the create; the old
// archive is untouched.
TEST_F(NothingLostE2E, ReadOnlyFileSystem) {
  const std::string disk = dir.file("RO");
  if (auto why = TmpfsMount::try_mount(disk, 1024 * 1024)) GTEST_SKIP() << "no tmpfs to make read-only: " << *why;
  TmpfsMount mounted(disk);
  testing_support::write_file(disk + "/A.TXT", "abc");
  testing_support::write_file(disk + "/OLD.WAD", "an old archive");
  if (!mounted.make_read_only()) GTEST_SKIP() << "cannot remount read-only: " << std::strerror(errno);
  Tmux t;
  start(t, e2e::shell_quote(kZarnpack), disk);
  zarnpack_name(t, "OLD.WAD", true);
  expect_exit(t, 5, "Runtime error 5: file access denied.");
  EXPECT_EQ(testing_support::read_file(disk + "/OLD.WAD"), "an old archive");
  EXPECT_EQ(testing_support::list_dir(disk), (std::vector<std::string>{"A.TXT", "OLD.WAD"}));
}

// The user's old archive in a directory the user cannot write: it cannot be
// deleted, and it must not be packed into itself. The create is refused.
TEST_F(NothingLostE2E, UndeletableOldArchive) {
  if (auto why = as_nobody_unavailable()) GTEST_SKIP() << *why;
  const std::string root_dir = dir.file("ROOTS");
  ASSERT_EQ(mkdir(root_dir.c_str(), 0755), 0);  // owned by root
  testing_support::write_file(root_dir + "/A.TXT", "member a");
  testing_support::write_file(root_dir + "/B.TXT", "member b");
  testing_support::write_file(root_dir + "/OLD.OZW", "the user's old archive");
  ASSERT_EQ(chown((root_dir + "/OLD.OZW").c_str(), kNobody, kNobody), 0);
  Tmux t;
  start(t, as_nobody(kZarnpack), root_dir);
  zarnpack_name(t, "OLD.OZW", true);
  expect_exit(t, 5, "Runtime error 5: file access denied.");
  EXPECT_EQ(testing_support::read_file(root_dir + "/OLD.OZW"), "the user's old archive");
  EXPECT_EQ(testing_support::list_dir(root_dir), (std::vector<std::string>{"A.TXT", "B.TXT", "OLD.OZW"}));
}

// An archive the user can write but not read (mode 0200) exists: "Replace?" is
// asked, the old archive is whole while the question waits, no keeps it, yes
// replaces it by the new one (which keeps the mode) and does not pack it.
TEST_F(NothingLostE2E, UnreadableArchiveGetsTheQuestion) {
  if (auto why = as_nobody_unavailable()) GTEST_SKIP() << *why;
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    const std::string home = dir.file(yes ? "YES" : "NO");
    ASSERT_TRUE(nobodys_home(home, "an unreadable old archive", 0200));
    Tmux t;
    start(t, as_nobody(kZarnpack), home);
    zarnpack_name(t, "OLD", false);
    ASSERT_TRUE(t.wait_for_text("Replace?")) << t.screen();
    EXPECT_EQ(testing_support::read_file(home + "/OLD.OZW"), "an unreadable old archive");
    if (yes) {
      answer_yes(t);
      ASSERT_TRUE(t.wait_for_text("1 files found.")) << t.screen();
      ASSERT_TRUE(t.wait_for_no_text("Please wait")) << t.screen();
      EXPECT_EQ(t.screen().find("OLD.OZW"), std::string::npos) << t.screen();
      t.keys({"Enter"});
      expect_exit(t, 0);
      const std::string archive = testing_support::read_file(home + "/OLD.OZW");
      EXPECT_EQ(archive, testing_support::le16(1) + std::string("\x05" "A.TXT", 6) + std::string(7, '\0') +
                             testing_support::le32(3) + testing_support::le32(23) + "abc");
      struct stat st{};
      ASSERT_EQ(stat((home + "/OLD.OZW").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0200u);
      EXPECT_EQ(st.st_uid, static_cast<uid_t>(kNobody));
    } else {
      t.keys({"Down", "Enter"});
      expect_exit(t, 0);
      EXPECT_EQ(testing_support::read_file(home + "/OLD.OZW"), "an unreadable old archive");
    }
    EXPECT_EQ(testing_support::list_dir(home), (std::vector<std::string>{"A.TXT", "OLD.OZW"}));
  }
}

// An old archive the user may not write (mode 0444) in the user's own
// directory: "Replace?" yes is refused with error 5, as writing over it would be,
// and the file stays as it was.
TEST_F(NothingLostE2E, ReadOnlyOldArchiveIsNotReplaced) {
  if (auto why = as_nobody_unavailable()) GTEST_SKIP() << *why;
  const std::string home = dir.file("HOME");
  ASSERT_TRUE(nobodys_home(home, "a read-only old archive", 0444));
  Tmux t;
  start(t, as_nobody(kZarnpack), home);
  zarnpack_name(t, "OLD", true);
  expect_exit(t, 5, "Runtime error 5: file access denied.");
  EXPECT_EQ(testing_support::read_file(home + "/OLD.OZW"), "a read-only old archive");
  EXPECT_EQ(testing_support::list_dir(home), (std::vector<std::string>{"A.TXT", "OLD.OZW"}));
}

// A FIFO named as the archive: the question comes at once (nothing opens the
// FIFO and waits for a writer); yes is refused with error 5 and the FIFO stays.
TEST_F(NothingLostE2E, FifoNamedAsTheArchive) {
  dir.write("A.TXT", "abc");
  ASSERT_EQ(mkfifo(dir.file("PIPE.OZW").c_str(), 0644), 0);
  Tmux t;
  start(t, e2e::shell_quote(kZarnpack), dir.path());
  zarnpack_name(t, "PIPE", false);
  ASSERT_TRUE(t.wait_for_text("Replace?", 5s)) << t.screen();
  answer_yes(t);
  expect_exit(t, 5, "Runtime error 5: file access denied.");
  struct stat st{};
  ASSERT_EQ(lstat(dir.file("PIPE.OZW").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.TXT", "PIPE.OZW"}));
}

// A member that shrinks while it is copied: the run ends with error 100 and
// the old archive is whole. The program is stopped as it opens the member.
TEST_F(NothingLostE2E, MemberShrinksDuringTheCopy) {
  const std::string big(32 * 1024 * 1024, 'm');
  // The program is stopped when it opens the member; on a busy machine the
  // stop can come after it has read it all, and then the run shows nothing:
  // it goes again, in a fresh directory.
  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ScratchDir here;
    chmod(here.path().c_str(), 0755);
    here.write("BIG.DAT", big);
    here.write("OLD.WAD", "an old archive");
    Tripwire wire(here.file("BIG.DAT"), IN_OPEN);
    ASSERT_TRUE(wire.armed());
    Tmux t;
    start(t, e2e::shell_quote(kZarnpack), here.path());
    zarnpack_name(t, "OLD.WAD", true);
    const int pid = pid_of(t);
    ASSERT_TRUE(wire.stop_on(pid, [](const std::string&) { return true; })) << t.screen();
    ASSERT_TRUE(wait_stopped(pid));
    const long long read = read_position(pid, here.file("BIG.DAT"));
    if (read < 0 || read >= static_cast<long long>(big.size())) {
      kill(pid, SIGCONT);
      if (attempt < 5) continue;
      GTEST_SKIP() << "the member was read whole before the program could be stopped";
    }
    ASSERT_EQ(truncate(here.file("BIG.DAT").c_str(), 1000), 0);
    kill(pid, SIGCONT);
    expect_exit(t, 100, "Runtime error 100: disk read error.");
    EXPECT_EQ(here.read("OLD.WAD"), "an old archive");
    EXPECT_EQ(here.list(), (std::vector<std::string>{"BIG.DAT", "OLD.WAD"}));
    return;
  }
}

// More than 1000 files, or more than 2 GiB of data (sparse files), with an old
// archive present and "Replace?" answered yes: the refusal keeps it.
TEST_F(NothingLostE2E, RefusalsKeepTheOldArchive) {
  struct Case {
    const char* name;
    std::function<void(const ScratchDir&)> fill;
    const char* message;
  } cases[] = {
      {"1001 files",
       [](const ScratchDir& d) {
         for (int i = 0; i < 1001; ++i) d.write("F" + std::to_string(i), "");
       },
       "Too many files!"},
      {"more than 2 GiB",
       [](const ScratchDir& d) {
         for (const char* n : {"P1.DAT", "P2.DAT"}) {
           d.write(n, "");
           ASSERT_EQ(truncate(d.file(n).c_str(), 0x48000000LL), 0);
         }
       },
       "Too much data!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir here;
    c.fill(here);
    here.write("OLD.WAD", "an old archive");
    const auto before = here.list();
    Tmux t;
    start(t, e2e::shell_quote(kZarnpack), here.path());
    zarnpack_name(t, "OLD.WAD", true);
    ASSERT_TRUE(t.wait_for_text(c.message)) << t.screen();
    ASSERT_TRUE(t.press_until({"Space"}, [&] { return has_exited(t); })) << t.screen();
    expect_exit(t, 0);
    EXPECT_EQ(here.read("OLD.WAD"), "an old archive");
    EXPECT_EQ(here.list(), before);
  }
}

// A long animation of small frames: the second pass writes its library for
// long enough that a test can catch it at work.
std::string long_animation() {
  namespace fli = testing_support::fli;
  std::vector<std::string> records;
  constexpr int kFrames = 4000;
  for (int k = 0; k < kFrames; ++k) {
    records.push_back(fli::frame({fli::put(100 + k % 100, 50 + (k / 100) % 50, fli::bytes({1 + k % 200}))}));
  }
  records.push_back(fli::frame({fli::chunk(13, "")}));
  return fli::animation(kFrames, records);
}

// Ctrl+C, SIGTERM and SIGHUP while an archive or a library is being written:
// the program is stopped as its temporary file appears, the signal is given,
// and on going on it ends with 128 + the signal, its temporary file gone and
// the old file whole.
TEST_F(NothingLostE2E, SignalsWhileAnOutputIsUnfinished) {
  struct Signal {
    const char* name;
    int signal;  // 0: Ctrl+C typed
    int code;
  } signals[] = {{"Ctrl+C", 0, 130}, {"SIGTERM", SIGTERM, 143}, {"SIGHUP", SIGHUP, 129}};
  for (const Signal& s : signals) {
    for (bool conversion : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (conversion ? " during fli2ozl" : " during zarnpack"));
      for (int attempt = 1;; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ScratchDir here;
        const std::string output = conversion ? "OUT.ozl" : "OLD.WAD";
        if (conversion) {
          here.write("LONG.FLI", long_animation());
        } else {
          here.write("BIG.DAT", std::string(32 * 1024 * 1024, 'm'));
        }
        here.write(output, "the old file");
        const auto before = here.list();
        Tripwire wire(here.path(), IN_CREATE);
        ASSERT_TRUE(wire.armed());
        Tmux t;
        start(t, e2e::shell_quote(conversion ? kFli2ozl : kZarnpack), here.path());
        const int pid = pid_of(t);
        auto temporary = [](const std::string& n) { return !n.empty() && n[0] == '.'; };
        if (conversion) {
          fli2ozl_form(t, "LONG", "OUT", "");
          // The union shows after the first pass until a key; the wait empties the
          // keyboard first, so the key goes again until the second pass begins.
          bool caught = false;
          for (int i = 0; i < 60 && !caught; ++i) {
            t.keys({"Space"});
            caught = wire.stop_on(pid, temporary, 500ms);
          }
          ASSERT_TRUE(caught) << t.screen();
        } else {
          zarnpack_name(t, "OLD.WAD", true);
          ASSERT_TRUE(wire.stop_on(pid, temporary)) << t.screen();
        }
        ASSERT_TRUE(wait_stopped(pid));
        if (hidden_in(here).empty()) {  // the stop came late, on a busy machine: again
          kill(pid, SIGCONT);
          if (attempt < 5) continue;
          GTEST_SKIP() << "the output was complete before the program could be stopped";
        }
        if (s.signal == 0) {
          t.keys({"C-c"});
        } else {
          kill(pid, s.signal);
        }
        kill(pid, SIGCONT);
        expect_exit(t, s.code);
        EXPECT_EQ(here.read(output), "the old file");
        EXPECT_EQ(here.list(), before);
        break;
      }
    }
  }
}

// A sheet that ends early is not cut into junk: the read error with the
// sheet's name, nothing written, the old sprite file whole.
TEST_F(NothingLostE2E, TruncatedSheetWritesNothing) {
  testing_support::Sheet sheet;
  for (int k = 0; k < 30; ++k) sheet.frame(5 + 10 * k, 5, 12 + 10 * k, 12, 15);
  dir.write("SHEET.PCX", sheet.pcx().substr(0, 3000));
  dir.write("HERO0.OZS", "an old sprite");
  Tmux t;
  start(t, e2e::shell_quote(kPcx2ozs), dir.path());
  ASSERT_TRUE(t.wait_for_text("Done")) << t.screen();
  ASSERT_TRUE(t.wait_for_quiet(200ms)) << t.screen();
  t.type("SHEET");
  t.keys({"Tab"});
  t.type("HERO");
  t.keys({"Tab", "Tab", "Tab", "Enter"});
  expect_exit(t, 100, "SHEET.PCX was not read whole.");
  EXPECT_NE(t.screen_and_history().find("Runtime error 100: disk read error."), std::string::npos);
  EXPECT_EQ(dir.read("HERO0.OZS"), "an old sprite");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"HERO0.OZS", "SHEET.PCX"}));
}

// Keys still waiting when the program ends (Ctrl+C with the rest of an escape
// sequence behind it) do not reach the shell.
TEST_F(NothingLostE2E, PendingInputDoesNotReachTheShell) {
  dir.write("A.TXT", "abc");
  Tmux t;
  start(t,
        "bash -c " + e2e::shell_quote(e2e::shell_quote(kZarnpack) +
                                      "; echo EXIT:$?; stty -icanon -echo min 0 time 5; "
                                      "LEFT=$(dd bs=64 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n'); "
                                      "stty sane; echo \"LEFT:[$LEFT]\""),
        dir.path());
  ASSERT_TRUE(t.wait_for_text("Using WAD specifications")) << t.screen();
  t.keys({"Space"});
  ASSERT_TRUE(t.wait_for_text("Enter WAD filename")) << t.screen();
  t.keys({"C-c", "Up", "Down", "Left", "F1"});
  ASSERT_TRUE(t.wait_for_text("LEFT:[")) << t.screen();
  const std::string all = t.screen_and_history();
  EXPECT_NE(all.find("EXIT:130"), std::string::npos) << all;
  EXPECT_NE(all.find("LEFT:[]"), std::string::npos) << all;
}

}  // namespace
