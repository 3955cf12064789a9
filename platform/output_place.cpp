// Placing an output under its target's name: at once (place()), or so that the
// step can be taken back until the set it belongs to is whole (place_undoable(),
// undo_place(), finish_place()).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/ending_signals.h"
#include "platform/output_file.h"
#include "platform/output_registry.h"

namespace host {

using namespace output_detail;

namespace {

// A file system without the swap, or without the renames that take flags.
bool no_such_rename(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool OutputFile::place() {
  if (state_ != State::Complete) return fail(OutputStep::Place, EBADF);
  if (const int e = seam(OutputStep::Place, path_); e != 0) return fail(OutputStep::Place, e);
  if (temp_.empty()) return link_unnamed();
  return replace_ == Replace::Exchange ? exchange_with_old() : rename_over();
}

// The unnamed file under a hidden name of its own (in the registry, so that a
// fatal signal's handler removes it), for the instant before it is renamed over
// or swapped with what has the target's name. Ending signals are held by the
// caller.
bool OutputFile::link_hidden(std::string* hidden) {
  const std::string self = proc_path(fd_);
  int e = EEXIST;
  for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
    *hidden = next_hidden_name(path_);
    std::uint32_t ticket = 0;
    kept_slot_ = claim_slot(*hidden, owner_, &ticket);
    kept_ticket_ = ticket;
    tell_changing(listener_, *hidden);
    e = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden->c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    if (e != 0) {
      if (kept_slot_ >= 0) give_back_slot(kept_slot_, kept_ticket_);
      kept_slot_ = -1;
    }
  }
  if (e != 0) {
    hidden->clear();
    errno = e;
    return false;
  }
  tell_changed(listener_, *hidden, {});
  return true;
}

// The unnamed file takes its name while its descriptor still stands for it; a
// file that took the name in the meantime is replaced, as a rename would replace it.
bool OutputFile::link_unnamed() {
  const std::string self = proc_path(fd_);
  tell_changing(listener_, path_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno != EEXIST) return fail(OutputStep::Place, errno);
    // Under a hidden name of its own first, then renamed over what is there,
    // with the ending signals held meanwhile.
    const EndingSignalsHeld held;
    std::string temp;
    if (!link_hidden(&temp)) return fail(OutputStep::Place, errno);
    tell_changing(listener_, path_);
    if (::rename(temp.c_str(), path_.c_str()) != 0) {
      const int e = errno;
      tell_changing(listener_, temp);
      if (::unlink(temp.c_str()) == 0) tell_changed(listener_, {}, temp);
      drop_kept();
      return fail(OutputStep::Place, e);
    }
    tell_changed(listener_, path_, temp);
    drop_kept();
  } else {
    tell_changed(listener_, path_, {});
  }
  if (close_fd() != 0) {
    // Not complete after all: the name goes again.
    const int e = errno;
    tell_changing(listener_, path_);
    if (::unlink(path_.c_str()) == 0) tell_changed(listener_, {}, path_);
    return fail(OutputStep::Complete, e);
  }
  state_ = State::Placed;
  return true;
}

bool OutputFile::rename_over() {
  tell_changing(listener_, path_);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return fail(OutputStep::Place, errno);
  tell_changed(listener_, path_, temp_);
  release_slot();
  temp_.clear();
  state_ = State::Placed;
  return true;
}

// A name that is free is simply taken. An existing file is swapped with the new
// one in one step and then removed from under the temporary name.
bool OutputFile::exchange_with_old() {
  const char* temp = temp_.c_str();
  const char* target = path_.c_str();
  tell_changing(listener_, path_);
  int r = -1;
  errno = EEXIST;
  if (!existed_) r = ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE);
  if (r != 0 && errno == EEXIST) {
    // A directory in the way fails as a rename over it would.
    if (is_directory(path_)) return fail(OutputStep::Place, EISDIR);
    r = ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE);
    if (r == 0) {
      // The old file, now under the temporary name.
      if (::unlink(temp) != 0 && errno != ENOENT) {
        // Not a file after all (a directory put there meanwhile): put it back.
        const int e = errno == EISDIR || errno == EPERM ? EISDIR : errno;
        ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE);
        return fail(OutputStep::Place, e);
      }
    } else if (errno == ENOENT) {
      r = ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE);
    }
  }
  // No such renames on this file system: the plain one.
  if (r != 0 && (no_such_rename(errno) || errno == EEXIST)) r = ::rename(temp, target);
  if (r != 0) return fail(OutputStep::Place, errno);
  tell_changed(listener_, path_, temp_);
  release_slot();
  temp_.clear();
  state_ = State::Placed;
  return true;
}

// --- Placing so that it can be taken back ------------------------------------------
//
//   the new file     the name was      the placing                 taken back by
//   unnamed          free              a link to the name          unlinking the name
//   unnamed          taken             a link to a hidden name,    swapping back, unlinking
//                                      swapped with the old file   the hidden name
//   hidden name      free              renamed, not over anything  renaming it back
//   hidden name      taken             swapped with the old file   swapping back
//
// While Held, the old file is under a hidden name in the registry (kept_).

bool OutputFile::place_undoable() {
  if (state_ != State::Complete) return fail(OutputStep::Place, EBADF);
  if (const int e = seam(OutputStep::Place, path_); e != 0) return fail(OutputStep::Place, e);
  kept_by_link_ = false;
  undoable_ = true;
  if (temp_.empty()) {
    tell_changing(listener_, path_);
    const std::string self = proc_path(fd_);
    if (!existed_ && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      tell_changed(listener_, path_, {});
      kept_by_link_ = true;
      state_ = State::Held;
      return true;
    }
    if (!existed_ && errno != EEXIST) return fail(OutputStep::Place, errno);
    if (is_directory(path_)) return fail(OutputStep::Place, EISDIR);
    std::string hidden;
    if (!link_hidden(&hidden)) return fail(OutputStep::Place, errno);
    // The hidden name is the one the file is known by until the swap.
    temp_ = hidden;
    slot_ = kept_slot_;
    ticket_ = kept_ticket_;
    kept_slot_ = -1;
    if (swap_in(temp_)) return true;
    const int e = errno;
    tell_changing(listener_, temp_);
    if (::unlink(temp_.c_str()) == 0) tell_changed(listener_, {}, temp_);
    release_slot();
    temp_.clear();
    return fail(OutputStep::Place, e);
  }
  if (!swap_in(temp_)) return fail(OutputStep::Place, errno);
  return true;
}

// The file under `from` (temp_) takes the target's name; what had it goes to
// `from` and is kept there (kept_), or, where the name was free, the file was
// renamed to it. errno tells why not.
bool OutputFile::swap_in(const std::string& from) {
  tell_changing(listener_, path_);
  if (is_directory(path_)) {
    errno = EISDIR;
    return false;
  }
  int r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE);
  if (r == 0) {
    // temp_'s name and slot now stand for the old file.
    tell_changed(listener_, path_, {});
    kept_ = temp_;
    kept_slot_ = slot_;
    kept_ticket_ = ticket_;
    temp_.clear();
    slot_ = -1;
    ticket_ = 0;
    state_ = State::Held;
    return true;
  }
  if (errno == ENOENT || no_such_rename(errno)) {
    // The name free after all (or no swap on this file system): renamed to it,
    // never over anything. A file system without either gets the plain rename,
    // which cannot be taken back.
    r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    if (r != 0 && no_such_rename(errno)) {
      undoable_ = false;
      r = ::rename(from.c_str(), path_.c_str());
    }
    if (r != 0) return false;
    tell_changed(listener_, path_, from);
    // Taken back by renaming it to its hidden name again (named), or by
    // unlinking the name (unnamed: the descriptor holds it).
    if (fd_ >= 0) {
      release_slot();
      temp_.clear();
      kept_by_link_ = true;
    }
    state_ = State::Held;
    return true;
  }
  return false;
}

bool OutputFile::undo_place() noexcept {
  if (state_ != State::Held || !undoable_) return false;
  if (!kept_.empty()) {
    // Swapped back: the old file under the name, the new one under the hidden name.
    tell_changing(listener_, path_);
    if (::renameat2(AT_FDCWD, kept_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) != 0) return false;
    tell_changed(listener_, path_, {});
    temp_ = kept_;
    slot_ = kept_slot_;
    ticket_ = kept_ticket_;
    kept_.clear();
    kept_slot_ = -1;
    if (fd_ >= 0) {
      // An unnamed one is unnamed again.
      tell_changing(listener_, temp_);
      if (::unlink(temp_.c_str()) == 0) tell_changed(listener_, {}, temp_);
      release_slot();
      temp_.clear();
    }
  } else if (kept_by_link_) {
    tell_changing(listener_, path_);
    if (::unlink(path_.c_str()) != 0) return false;
    tell_changed(listener_, {}, path_);
  } else {
    // A named one renamed to a free name: back to its hidden name.
    tell_changing(listener_, temp_);
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, temp_.c_str(), RENAME_NOREPLACE) != 0 &&
        ::rename(path_.c_str(), temp_.c_str()) != 0) {
      return false;
    }
    tell_changed(listener_, temp_, path_);
  }
  kept_by_link_ = false;
  state_ = State::Complete;
  return true;
}

void OutputFile::drop_kept() noexcept {
  if (kept_slot_ >= 0) give_back_slot(kept_slot_, kept_ticket_);
  kept_slot_ = -1;
  kept_ticket_ = 0;
  kept_.clear();
}

int OutputFile::finish_place() noexcept {
  if (state_ != State::Held) return 0;
  int error = 0;
  if (!kept_.empty()) {
    // A discard that has already taken the slot removed the file too.
    const bool listed = kept_slot_ >= 0;
    if (!listed || give_back_slot(kept_slot_, kept_ticket_)) {
      tell_changing(listener_, kept_);
      if (::unlink(kept_.c_str()) == 0) {
        tell_changed(listener_, {}, kept_);
      } else if (errno != ENOENT) {
        error = errno;
      }
    }
    kept_slot_ = -1;
    kept_.clear();
  }
  close_fd();
  release_slot();
  temp_.clear();
  kept_by_link_ = false;
  state_ = State::Placed;
  return error;
}

}  // namespace host
