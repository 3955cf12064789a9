// The lock of an output folder: one run's set of outputs at a time in a folder,
// from its first temporary to its last rename, so that two runs into one folder
// at once end with one run's whole set, never a mix of both.
//
// The lock is flock() on the folder itself (opened O_RDONLY | O_DIRECTORY): no
// lock file, so nothing is left behind, whatever ends the run; the kernel drops
// the lock with the last descriptor. Within one process the lock of a folder is
// taken once and shared (counted) by every FolderLock of that folder: outputs of
// one run never wait for each other.
//
// Leftovers. The first time the process takes a folder's lock it removes the
// hidden files (DIR/.NAME~ozt.PID.N, output_file.h) whose writer is gone:
//   - PID is not a living process (kill(PID, 0) fails with ESRCH), or
//   - PID is a living process that started after the file last changed (its
//     ctime, by more than the 20 ms the two clocks may be apart): the id has
//     been given to another process since, so that process is not the file's
//     writer. (An id given again within those 20 ms keeps the file until a
//     run after that process.)
// A file of this process, or of a living process that was running when the
// file was made, stays. Such files are only made under the folder's lock, so a
// writer that holds it is never robbed of one; where the process ids of the
// writers are not this process's to see (another pid namespace, /proc hidden),
// a living writer's file is kept, never the other way round.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace host {

class DirectoryListener;

// A folder's identity: its device and inode.
struct FolderKey {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FolderKey&, const FolderKey&) = default;
  friend bool operator<(const FolderKey& a, const FolderKey& b) {
    return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
  }
};

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock() { release(); }
  FolderLock(FolderLock&& other) noexcept { *this = std::move(other); }
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Identifies the folder (false with errno when it is not one that can be
  // opened). Taking it is apart, so that a set can take its folders' locks in
  // key order.
  bool open(const std::string& dir);
  // Takes the lock: at once when no other run holds it, else after waiting for
  // it (timeout_ms < 0: as long as it takes; then ETIMEDOUT). The output seam's
  // Lock step is asked when another run holds it, before the wait.
  bool take(int timeout_ms, DirectoryListener* listener = nullptr);
  // Whether the lock could be had without waiting (taken if so).
  bool try_take(DirectoryListener* listener = nullptr);
  void release() noexcept;

  bool is_open() const { return opened_; }
  bool held() const { return held_; }
  FolderKey key() const { return key_; }
  const std::string& dir() const { return dir_; }

 private:
  bool try_lock();
  void clean_once(DirectoryListener* listener);

  bool opened_ = false;
  bool held_ = false;
  bool first_in_process_ = false;  // the process's first lock of the folder: its leftovers to be removed
  FolderKey key_;
  std::string dir_;
};

// Whether the hidden file whose name says writer `pid` (st: its status) is a
// leftover, by the rule above.
bool hidden_file_writer_gone(long pid, const struct stat& st);

// Removes the leftovers in dir as described above; returns how many went.
int remove_stale_outputs(const std::string& dir, DirectoryListener* listener = nullptr);

}  // namespace host
