#include "platform/output_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ending_signals.h"
#include "platform/output_registry.h"

namespace host {

using namespace output_detail;

bool OutputSet::fail(OutputStep step, int error_number, const std::string& path, long index) {
  error_ = error_number;
  failed_step_ = step;
  failed_path_ = path;
  failed_index_ = index;
  return false;
}

// The folder's lock, in the order of the folders' keys: one that sorts before a
// lock already held is taken at once if it is free; else the locks after it
// are let go and all taken again in order, so that this run never holds a
// later folder while it waits for an earlier one.
bool OutputSet::lock_dir(const std::string& dir) {
  FolderLock lock;
  if (!lock.open(dir)) return fail(OutputStep::Lock, errno, dir, -1);
  const FolderKey key = lock.key();
  auto at = std::lower_bound(locks_.begin(), locks_.end(), key,
                             [](const FolderLock& l, const FolderKey& k) { return l.key() < k; });
  if (at != locks_.end() && at->key() == key) return true;
  if (at == locks_.end() || !lock.try_take()) {
    for (auto later = at; later != locks_.end(); ++later) later->release();
    if (!lock.take(options_.lock_timeout_ms)) return fail(OutputStep::Lock, errno, dir, -1);
    for (auto later = at; later != locks_.end(); ++later) {
      if (!later->take(options_.lock_timeout_ms)) return fail(OutputStep::Lock, errno, later->dir(), -1);
    }
  }
  locks_.insert(at, std::move(lock));
  return true;
}

std::string OutputSet::error_text() const {
  if (error_ == 0) return {};
  if (interrupted_) return "interrupted: no output was put in place";
  if (failed_step_ == OutputStep::Lock && error_ == ETIMEDOUT) {
    return failed_path_ + "/: another run is writing into this folder (waited " +
           std::to_string(options_.lock_timeout_ms) + " ms)";
  }
  return failed_path_ + ": " + std::strerror(error_);
}

bool OutputSet::lock_folder_of(const std::string& path) {
  error_ = 0;
  return lock_dir(dir_of(path));
}

OutputFile* OutputSet::add(const std::string& target_path, const OutputOptions& options, const TargetLook& look) {
  if (!lock_folder_of(target_path)) return nullptr;
  OutputFile out;
  if (!out.create(target_path, options, look)) {
    fail(out.failed_step(), out.error(), target_path, static_cast<long>(outputs_.size()));
    return nullptr;
  }
  // A link's file may be in another folder: that one is written too.
  if (dir_of(out.path()) != dir_of(target_path) && !lock_folder_of(out.path())) return nullptr;
  outputs_.push_back(std::move(out));
  return &outputs_.back();
}

OutputFile& OutputSet::adopt(OutputFile&& out) {
  outputs_.push_back(std::move(out));
  return outputs_.back();
}

bool OutputSet::remove_on_commit(const std::string& path, DirectoryListener* listener) {
  if (!lock_folder_of(path)) return false;
  removals_.push_back(Removal{path, {}, listener});
  return true;
}

// The file to be removed, kept under a hidden name until the commit is final.
// One that is not there (any more) needs no removing.
bool OutputSet::hide(Removal& r) {
  if (const int e = seam(OutputStep::Remove, r.path); e != 0) return fail(OutputStep::Remove, e, r.path, -1);
  struct stat st{};
  if (::lstat(r.path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    return fail(OutputStep::Remove, errno, r.path, -1);
  }
  if (S_ISDIR(st.st_mode)) return fail(OutputStep::Remove, EISDIR, r.path, -1);
  r.hidden = next_hidden_name(r.path);
  std::uint32_t ticket = 0;
  r.slot = claim_slot(r.hidden, nullptr, &ticket);
  r.ticket = ticket;
  tell_changing(r.listener, r.path);
  if (::renameat2(AT_FDCWD, r.path.c_str(), AT_FDCWD, r.hidden.c_str(), RENAME_NOREPLACE) != 0) {
    const int e = errno;
    if (r.slot >= 0) give_back_slot(r.slot, r.ticket);
    r.slot = -1;
    r.hidden.clear();
    if (e == ENOENT) return true;
    return fail(OutputStep::Remove, e, r.path, -1);
  }
  tell_changed(r.listener, r.hidden, r.path);
  return true;
}

void OutputSet::unhide(Removal& r) noexcept {
  if (r.hidden.empty()) return;
  tell_changing(r.listener, r.path);
  if (::renameat2(AT_FDCWD, r.hidden.c_str(), AT_FDCWD, r.path.c_str(), RENAME_NOREPLACE) == 0) {
    tell_changed(r.listener, r.path, r.hidden);
    if (r.slot >= 0) give_back_slot(r.slot, r.ticket);
    r.slot = -1;
    r.hidden.clear();
  }
}

// The first `placed` outputs and `hidden` removals back as they were, the last
// one first.
void OutputSet::take_back(std::size_t placed, std::size_t hidden) noexcept {
  for (std::size_t i = hidden; i-- > 0;) unhide(removals_[i]);
  for (std::size_t i = placed; i-- > 0;) outputs_[i].undo_place();
}

bool OutputSet::sync_folders() {
  if (!options_.sync || !outputs_synced()) return true;
  for (const FolderLock& lock : locks_) {
    if (const int e = seam(OutputStep::SyncDir, lock.dir()); e != 0) {
      return fail(OutputStep::SyncDir, e, lock.dir(), -1);
    }
    const int fd = ::open(lock.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(OutputStep::SyncDir, errno, lock.dir(), -1);
    const int r = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    if (r != 0) return fail(OutputStep::SyncDir, e, lock.dir(), -1);
  }
  return true;
}

bool OutputSet::commit(const CommitHooks& hooks) {
  error_ = 0;
  failed_step_ = OutputStep::None;
  failed_path_.clear();
  failed_index_ = -1;
  interrupted_ = false;
  removed_.clear();
  left_behind_.clear();
  // 1. Every file whole and on the disk: the write-outs all started first, then
  // waited for one after another (most of them are done by then).
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    OutputFile& out = outputs_[i];
    if (out.is_open() && !out.complete(true)) {
      fail(out.failed_step(), out.error(), out.path(), static_cast<long>(i));
      abandon();
      return false;
    }
  }
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    OutputFile& out = outputs_[i];
    if (!out.sync()) {
      fail(out.failed_step(), out.error(), out.path(), static_cast<long>(i));
      abandon();
      return false;
    }
  }
  const EndingSignalsHeld held;
  std::size_t placed = 0;
  std::size_t hidden = 0;
  bool ok = true;
  try {
    for (; ok && placed < outputs_.size(); ++placed) {
      OutputFile& out = outputs_[placed];
      const int e = hooks.before_place ? hooks.before_place(placed) : 0;
      if (e != 0 || !out.place_undoable()) {
        // A failed placing has abandoned its own output: nothing of it to take back.
        ok = fail(OutputStep::Place, e != 0 ? e : out.error(), out.path(), static_cast<long>(placed));
        break;
      }
    }
    for (; ok && hidden < removals_.size(); ++hidden) ok = hide(removals_[hidden]);
    if (ok) ok = sync_folders();
    if (ok && (held.ending_signal_waiting() || (hooks.last_look && !hooks.last_look()))) {
      interrupted_ = true;
      ok = fail(OutputStep::None, EINTR, {}, -1);
    }
  } catch (...) {
    take_back(placed, hidden);
    abandon();
    throw;
  }
  if (!ok) {
    take_back(placed, hidden);
    abandon();
    return false;
  }
  finish();
  return true;
}

// The commit is final: the old files kept and the removed ones go.
void OutputSet::finish() noexcept {
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    OutputFile& out = outputs_[i];
    const std::string kept = out.kept_path();
    if (const int e = out.finish_place(); e != 0) {
      left_behind_.push_back({out.path(), kept, e, static_cast<long>(i)});
    }
  }
  for (Removal& r : removals_) {
    if (r.hidden.empty()) continue;
    const bool listed = r.slot < 0 || give_back_slot(r.slot, r.ticket);
    if (listed) {
      tell_changing(r.listener, r.hidden);
      if (::unlink(r.hidden.c_str()) == 0) {
        tell_changed(r.listener, {}, r.hidden);
      } else if (errno != ENOENT) {
        left_behind_.push_back({r.path, r.hidden, errno, -1});
      }
    }
    removed_.push_back(r.path);
    r.hidden.clear();
  }
  clear();
}

void OutputSet::abandon() noexcept {
  for (std::size_t i = removals_.size(); i-- > 0;) unhide(removals_[i]);
  for (std::size_t i = outputs_.size(); i-- > 0;) outputs_[i].abandon();
  clear();
}

void OutputSet::clear() noexcept {
  outputs_.clear();
  removals_.clear();
  locks_.clear();
}

}  // namespace host
