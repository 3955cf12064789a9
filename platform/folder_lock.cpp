#include "platform/folder_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "platform/output_file.h"
#include "platform/output_registry.h"

namespace host {

namespace {

// The folders whose lock this process holds, each with one descriptor and the
// count of FolderLocks that share it; and those already rid of leftovers.
struct Held {
  int fd = -1;
  int count = 0;
};
struct Table {
  std::mutex mutex;
  std::map<FolderKey, Held> held;
  std::set<FolderKey> cleaned;
  pid_t pid = 0;  // the process the table is of: a forked child starts with none
};
// Never destroyed: a static file variable's lock may be let go after the
// other statics are gone.
Table& table() {
  static Table& t = *new Table;
  if (t.pid != ::getpid()) {
    // The locks were the parent's (flock locks go with the descriptions they
    // were taken on, which the child shares): the child takes its own.
    for (auto& [key, h] : t.held) ::close(h.fd);
    t.held.clear();
    t.cleaned.clear();
    t.pid = ::getpid();
  }
  return t;
}

constexpr int kPollMs = 10;

// When the process pid started, in real time; false when it cannot be told.
bool process_start(long pid, timespec* start) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return false;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // Field 22, counted after the command's closing parenthesis (field 2).
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return false;
  unsigned long long ticks = 0;
  int field = 2;
  for (++p; *p != '\0' && field < 22; ++p) {
    if (*p == ' ') ++field;
  }
  if (field != 22 || std::sscanf(p, "%llu", &ticks) != 1) return false;
  const long hz = ::sysconf(_SC_CLK_TCK);
  timespec now_real{};
  timespec now_boot{};
  if (hz <= 0 || clock_gettime(CLOCK_REALTIME, &now_real) != 0 || clock_gettime(CLOCK_BOOTTIME, &now_boot) != 0) {
    return false;
  }
  const long double boot = now_real.tv_sec + now_real.tv_nsec / 1e9L - (now_boot.tv_sec + now_boot.tv_nsec / 1e9L);
  const long double at = boot + static_cast<long double>(ticks) / hz;
  start->tv_sec = static_cast<time_t>(at);
  start->tv_nsec = static_cast<long>((at - start->tv_sec) * 1e9L);
  return true;
}

}  // namespace

bool hidden_file_writer_gone(long pid, const struct stat& st) {
  if (pid == ::getpid()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  timespec start{};
  if (!process_start(pid, &start)) return false;
  // The start is known to a tick of its clock (10 ms, rounded down) and the
  // file's time to a tick of the kernel's (4 ms at most): the file is older
  // than the process when it is older by more than both.
  const long double started = start.tv_sec + start.tv_nsec / 1e9L;
  const long double changed = st.st_ctim.tv_sec + st.st_ctim.tv_nsec / 1e9L;
  return changed < started - 0.02L;
}

int remove_stale_outputs(const std::string& dir, DirectoryListener* listener) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> gone;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    const long pid = output_detail::hidden_name_writer(name);
    if (pid <= 0) continue;
    struct stat st{};
    // A plain file, or a link: what a placing keeps of a link it replaced.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (hidden_file_writer_gone(pid, st)) gone.emplace_back(name);
  }
  ::closedir(d);
  int removed = 0;
  for (const std::string& name : gone) {
    const std::string path = dir + "/" + name;
    output_detail::tell_changing(listener, path);
    if (::unlink(path.c_str()) == 0) {
      output_detail::tell_changed(listener, {}, path);
      ++removed;
    }
  }
  return removed;
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this == &other) return *this;
  release();
  opened_ = other.opened_;
  held_ = other.held_;
  key_ = other.key_;
  dir_ = std::move(other.dir_);
  other.opened_ = false;
  other.held_ = false;
  return *this;
}

bool FolderLock::open(const std::string& dir) {
  release();
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  key_ = FolderKey{st.st_dev, st.st_ino};
  dir_ = dir;
  opened_ = true;
  return true;
}

bool FolderLock::try_take(DirectoryListener* listener) {
  if (!try_lock()) return false;
  clean_once(listener);
  return true;
}

bool FolderLock::try_lock() {
  if (held_) return true;
  if (!opened_) {
    errno = EBADF;
    return false;
  }
  Table& t = table();
  const std::lock_guard<std::mutex> guard(t.mutex);
  auto it = t.held.find(key_);
  if (it != t.held.end()) {
    ++it->second.count;
    held_ = true;
    return true;
  }
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e == EWOULDBLOCK ? EWOULDBLOCK : e;
    return false;
  }
  t.held[key_] = Held{fd, 1};
  held_ = true;
  first_in_process_ = t.cleaned.insert(key_).second;
  return true;
}

bool FolderLock::take(int timeout_ms, DirectoryListener* listener) {
  if (held_) return true;
  bool got = try_lock();
  if (!got && errno == EWOULDBLOCK) {
    if (const int e = output_detail::seam(OutputStep::Lock, dir_); e != 0) {
      errno = e;
      return false;
    }
    // Another run's set is in this folder: wait for it to be committed.
    Table& t = table();
    const std::lock_guard<std::mutex> guard(t.mutex);
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int r = -1;
    if (timeout_ms < 0) {
      while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
    } else {
      for (int waited_ms = 0;; waited_ms += kPollMs) {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
        if (r == 0 || errno != EWOULDBLOCK) break;
        if (waited_ms >= timeout_ms) {
          errno = ETIMEDOUT;
          break;
        }
        const timespec pause{0, kPollMs * 1000000L};
        ::nanosleep(&pause, nullptr);
      }
    }
    if (r != 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    t.held[key_] = Held{fd, 1};
    held_ = true;
    got = true;
    first_in_process_ = t.cleaned.insert(key_).second;
  }
  if (!got) return false;
  clean_once(listener);
  return true;
}

void FolderLock::clean_once(DirectoryListener* listener) {
  if (!first_in_process_) return;
  first_in_process_ = false;
  remove_stale_outputs(dir_, listener);
}

void FolderLock::release() noexcept {
  if (!held_) return;
  held_ = false;
  Table& t = table();
  const std::lock_guard<std::mutex> guard(t.mutex);
  auto it = t.held.find(key_);
  if (it == t.held.end()) return;
  if (--it->second.count == 0) {
    // Unlocked before the descriptor goes, so that the lock goes with this
    // call whatever becomes of the close: a later lock of the folder in this
    // process opens a description of its own, which a lock left on this one
    // would keep waiting for ever.
    ::flock(it->second.fd, LOCK_UN);
    ::close(it->second.fd);
    t.held.erase(it);
  }
}

}  // namespace host
