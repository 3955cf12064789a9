// The outputs of one run, committed as one set: all the new files take their
// names, and the files the run does away with go, at once, or none of it
// happens and every old file stands as it was.
//
//   step          what happens                                 a failure, a signal
//   add()         the folder locked (folder_lock.h; waits for  the set goes, the
//                 another run's set there), the new file made  old files stand
//                 (unnamed where the file system allows)
//   (writing)     the caller writes each file                  the same
//   commit()      1. every file completed: flushed and on the  the same
//                    disk (fdatasync, unless OZ_NO_SYNC)
//                 -- the ending signals held from here --
//                 2. each placed in order (output_file.h,      the steps taken so
//                    place_undoable: a file it replaces kept   far taken back, in
//                    under a hidden name)                      reverse: the old set
//                 3. each removal: the file renamed to a       stands, no new file
//                    hidden name                               is left
//                 4. each folder synced (fsync)
//                 5. the last look: an ending signal that came
//                    meanwhile (or CommitHooks::last_look)
//                    takes it all back
//                 6. the kept old files and the removed ones
//                    unlinked; the signals and the locks let go  (done; an
//                                                                unlink that
//                                                                fails is told:
//                                                                left_behind())
//
// A signal during steps 2 to 5 waits for step 5 and takes the set back: an
// interrupted run changes nothing. One that comes during step 6 finds the set
// committed. Either way no file of the set is a mix of old and new, and no
// hidden file is left. A SIGKILL or a power cut in the middle may leave a
// mixed set and hidden files (.NAME~ozt.PID.N); the next run into the folder
// removes those (folder_lock.h).
//
// One set may span several folders; their locks are taken in the order of the
// folders' device and inode, so that two runs that write into the same folders
// never wait for each other both.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/folder_lock.h"
#include "platform/output_file.h"

namespace host {

struct OutputSetOptions {
  // How long the set waits for another run's set in one of its folders
  // (-1: as long as it takes). Past it, add() fails with ETIMEDOUT.
  int lock_timeout_ms = -1;
  // The folders synced after the last rename (unless OZ_NO_SYNC is set). Off
  // for a set of outputs made without their syncs (OutputOptions::sync).
  bool sync = true;
};

struct CommitHooks {
  // Asked before the output with this index (in the order of add()) is placed:
  // an errno value to fail its placing with (0: go on).
  std::function<int(std::size_t index)> before_place;
  // Asked once every step is taken and can still be taken back: false (or an
  // exception, passed on after) takes them all back. Called with the ending
  // signals held.
  std::function<bool()> last_look;
};

class OutputSet {
 public:
  explicit OutputSet(OutputSetOptions options = {}) : options_(options) {}
  ~OutputSet() { abandon(); }
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // A new output of the set: its folder locked first, then the file made
  // (OutputFile::create). nullptr when either failed (error() tells why); the
  // set itself stays as it was. The reference stays good until commit() or
  // abandon().
  OutputFile* add(const std::string& target_path, const OutputOptions& options = {}, const TargetLook& look = {});
  // Locks the folder of path, as add() does (for an output made elsewhere and
  // adopted later, or a removal). False with error() set when it fails.
  bool lock_folder_of(const std::string& path);
  // An output made elsewhere joins the set (its folder locked by this set
  // before it was made). It must be Open or Complete.
  OutputFile& adopt(OutputFile&& out);
  // path (a regular file, if there is one then) goes with the commit.
  bool remove_on_commit(const std::string& path, DirectoryListener* listener = nullptr);

  // All of it placed, or none: see above. Either way the set is empty after,
  // and its folders' locks are let go.
  bool commit(const CommitHooks& hooks = {});
  // Every new file goes, every removal is forgotten; the old files stand.
  void abandon() noexcept;

  std::size_t size() const { return outputs_.size(); }
  bool empty() const { return outputs_.empty() && removals_.empty(); }
  // After a failure: the errno value, the step, the file (or folder) it was on.
  int error() const { return error_; }
  OutputStep failed_step() const { return failed_step_; }
  const std::string& failed_path() const { return failed_path_; }
  // The output (index of add()) whose step failed; -1 for a removal, a folder
  // or a commit that an ending signal took back.
  long failed_index() const { return failed_index_; }
  // The failure in a line for its user: the file (or folder) and what went
  // wrong, e.g. "out/: another run is writing into this folder (waited 500 ms)".
  std::string error_text() const;
  // The last commit was taken back by an ending signal or the last look.
  bool interrupted() const { return interrupted_; }
  // The removals of the last commit that were made (the paths, as given).
  const std::vector<std::string>& removed() const { return removed_; }
  // What the last commit, once final, could not clean up: an old file it
  // replaced or a file it removed, whose hidden name could not be unlinked.
  // The commit stands; the file stays under its hidden name (a writer's that
  // is gone, so the next run into the folder removes it).
  struct LeftBehind {
    std::string path;    // the output's target, or the removal's path
    std::string hidden;  // where the file stays
    int error = 0;       // the unlink's errno value
    long index = -1;     // the output (index of add()); -1 for a removal
  };
  const std::vector<LeftBehind>& left_behind() const { return left_behind_; }

 private:
  struct Removal {
    std::string path;
    std::string hidden;  // where it is kept while the commit can be taken back
    DirectoryListener* listener = nullptr;
    int slot = -1;
    unsigned ticket = 0;
  };

  bool fail(OutputStep step, int error_number, const std::string& path, long index);
  bool lock_dir(const std::string& dir);
  bool hide(Removal& r);
  void unhide(Removal& r) noexcept;
  void take_back(std::size_t placed, std::size_t hidden) noexcept;
  bool sync_folders();
  void finish() noexcept;
  void clear() noexcept;

  OutputSetOptions options_;
  std::deque<OutputFile> outputs_;
  std::vector<Removal> removals_;
  std::vector<FolderLock> locks_;  // in key order
  std::vector<std::string> removed_;
  std::vector<LeftBehind> left_behind_;
  int error_ = 0;
  OutputStep failed_step_ = OutputStep::None;
  std::string failed_path_;
  long failed_index_ = -1;
  bool interrupted_ = false;
};

}  // namespace host
