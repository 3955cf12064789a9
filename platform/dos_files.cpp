// File variables: DOS functions 3Ch (create), 3Dh (open), 3Eh (close), 3Fh
// (read), 40h (write), 41h (delete) and 42h (seek) as the run time's file
// variables use them, each through a host buffer. A file being written is an
// OutputFile until its close puts it in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos_internal.h"
#include "platform/frontend.h"
#include "platform/output_file.h"
#include "platform/output_set.h"

namespace host::dos {

void at_work() {
  Machine& m = machine();
  if (m.front != nullptr) m.front->refresh(m, false);
}

DosError fault(FileOp op, const std::string& name, std::int64_t pos, std::size_t count, std::size_t* allowed) {
  const FaultHook& hook = state().fault;
  if (!hook) return DosError::None;
  return static_cast<DosError>(hook(op, name, static_cast<std::uint64_t>(pos), count, allowed));
}

File::~File() {
  drop();
  if (buf_ && has_machine() && !state().spare_buffer) state().spare_buffer = std::move(buf_);
}

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this == &other) return *this;
  drop();
  name_ = std::move(other.name_);
  fd_ = other.fd_;
  writing_ = other.writing_;
  pos_ = other.pos_;
  buf_ = std::move(other.buf_);
  buf_len_ = other.buf_len_;
  buf_off_ = other.buf_off_;
  host_pos_ = other.host_pos_;
  out_ = std::move(other.out_);
  own_set_ = std::move(other.own_set_);
  failed_ = other.failed_;
  opened_size_ = other.opened_size_;
  other.fd_ = -1;
  return *this;
}

// The process ends or the variable goes: the descriptor is closed as DOS closes a
// program's handles at its end. A file being written was never completed: its
// new file goes, and whatever had the name before keeps it.
void File::drop() {
  if (fd_ < 0) return;
  if (writing_) {
    out_.set_listener(has_machine() ? &state().listing : nullptr);
    out_.abandon();
    if (own_set_) own_set_->abandon();
  } else {
    ::close(fd_);
  }
  fd_ = -1;
  if (has_machine() && state().open_files > 0) --state().open_files;
}

void discard_unfinished_outputs() noexcept { host::discard_unfinished_outputs(); }

void discard_unfinished_outputs(const Machine& m) noexcept {
  host::discard_unfinished_outputs(static_cast<const void*>(&m));
}

bool flush_writes(File& f) {
  std::size_t done = 0;
  while (done < f.buf_len_) {
    ssize_t n = ::write(f.fd_, f.buf_.get() + done, f.buf_len_ - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      f.buf_len_ = 0;
      return false;
    }
    done += static_cast<std::size_t>(n);
    f.host_pos_ += n;
  }
  f.buf_len_ = 0;
  return true;
}

constexpr std::align_val_t kBufferAlignment{64};

void BufferRelease::operator()(std::uint8_t* bytes) const { ::operator delete[](bytes, kBufferAlignment); }

// Its bytes are never read before they are written.
void File::take_buffer() {
  if (buf_) return;
  buf_ = std::move(state().spare_buffer);
  if (!buf_) buf_ = HostBuffer(static_cast<std::uint8_t*>(::operator new[](kBufferBytes, kBufferAlignment)));
}

void assign(File& f, std::string_view dos_name) {
  if (f.is_open()) f.drop();
  f.name_ = std::string(dos_name);
}

namespace {
bool open_slot() {
  if (state().open_files >= state().max_open_files) {
    set_error(DosError::TooManyOpenFiles);
    return false;
  }
  return true;
}

// The host path of the existing entry a DOS name means, and what lstat said of
// it when the exact name was there (else seen stays zero); empty, with the
// error set, when the path or the entry is not there.
std::string existing_entry(const std::string& dos_name, struct stat& seen) {
  const Split s = split_name(dos_name);
  if (s.error != DosError::None) {
    set_error(s.failure());
    return {};
  }
  LookupFailure failure;
  const std::string entry = s.base.empty() ? std::string() : find_entry(s.dir, s.base, failure, &seen);
  if (entry.empty()) {
    set_error(failure ? failure : LookupFailure{DosError::FileNotFound, {}});
    return {};
  }
  return s.dir + "/" + entry;
}
}  // namespace

void reset(File& f) {
  Operating on(f.name_);
  if (f.is_open()) close(f);
  if (const DosError e = fault(FileOp::Open, f.name_, 0, 0, nullptr); e != DosError::None) {
    set_error(e);
    return;
  }
  if (!open_slot()) return;
  // A batch run's input, named by host path (attachments.h).
  if (const AttachedInput* in = attached_input(f.name_)) {
    struct stat st{};
    if (const int fd = open_attached(*in, st); fd >= 0) f.take_input(fd, st.st_size);
    return;
  }
  struct stat seen{};
  const std::string path = existing_entry(f.name(), seen);
  if (path.empty()) return;
  // Only a regular file is an input. The open does not block (a FIFO would wait
  // for a writer), and what was opened is looked at again, in case the entry
  // changed after the first look (which the name's lookup may have made).
  struct stat st{};
  if (!S_ISREG(seen.st_mode) && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    set_error(DosError::AccessDenied);
    return;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    set_error(errno_to_dos(errno, false));
    return;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    set_error(DosError::AccessDenied);
    return;
  }
  // O_NONBLOCK stays: reading a regular file never waits on it.
  f.take_input(fd, st.st_size);
}

void File::take_input(int fd, std::int64_t size) {
  fd_ = fd;
  writing_ = false;
  opened_size_ = size;
  pos_ = 0;
  host_pos_ = 0;
  buf_len_ = 0;
  buf_off_ = 0;
  take_buffer();
  ++state().open_files;
}

bool check_input(File& f) {
  if (state().fault) {
    reset(f);
    return f.is_open();
  }
  Operating on(f.name_);
  if (f.is_open()) close(f);
  if (!open_slot()) return false;
  if (const AttachedInput* in = attached_input(f.name_)) {
    struct stat st{};
    if (const int fd = open_attached(*in, st); fd >= 0) ::close(fd);
    return false;
  }
  struct stat seen{};
  const std::string path = existing_entry(f.name(), seen);
  if (path.empty()) return false;
  struct stat st = seen;
  if (!S_ISREG(seen.st_mode) && stat(path.c_str(), &st) != 0) {
    set_error(errno_to_dos(errno, false));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    set_error(DosError::AccessDenied);
    return false;
  }
  // What the open would have said of the permissions: the owner's read bit
  // settles it for the owner (access lists leave the owner's entry to the mode);
  // anyone else is asked of the system.
  static const uid_t self = ::geteuid();
  const bool owner_reads = st.st_uid == self && (st.st_mode & S_IRUSR) != 0;
  if (!owner_reads && ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
    set_error(errno_to_dos(errno, false));
    return false;
  }
  return false;
}

void rewrite(File& f) {
  Operating on(f.name_);
  Creating making;
  if (f.is_open()) close(f);
  if (const DosError e = fault(FileOp::Create, f.name_, 0, 0, nullptr); e != DosError::None) {
    set_error(e);
    return;
  }
  if (!open_slot()) return;
  Split s = split_name(f.name_);
  if (s.error != DosError::None) {
    set_error(s.failure());
    return;
  }
  if (s.base.empty()) {
    set_error(DosError::PathNotFound);
    return;
  }
  struct stat seen{};
  LookupFailure failure;
  std::string entry = find_entry(s.dir, s.base, failure, &seen);
  if (failure) {
    set_error(failure);
    return;
  }
  // No entry of that name in any case: the lookup has just seen the name
  // missing, and a new file takes it as built.
  const bool none = entry.empty();
  if (none) entry = s.base;
  TargetLook look;
  if (seen.st_mode != 0) {
    look.seen = TargetLook::Seen::Lstat;
    look.st = seen;
  } else if (none) {
    look.seen = TargetLook::Seen::Missing;
  }
  OutputOptions options;
  options.umask_cache = &state().umask;
  options.listener = &state().listing;
  options.owner = &machine();
  options.unnamed_when_replacing = true;
  options.replace_links = !state().links_followed;
  // The folder is locked first (another run's set there is waited for), then
  // the file made: in the program's set, or in a set of its own.
  OutputSet* set = state().output_set.get();
  if (set == nullptr) {
    if (!f.own_set_) f.own_set_ = std::make_unique<OutputSet>();
    set = f.own_set_.get();
  } else {
    f.own_set_.reset();
  }
  const std::string target = s.dir + "/" + entry;
  if (!set->lock_folder_of(target)) {
    set_error(errno_to_dos(set->error(), true));
    return;
  }
  if (!f.out_.create(target, options, look)) {
    set_error(errno_to_dos(f.out_.error(), true));
    return;
  }
  // A link's file may be in another folder: that one is written too.
  if (f.out_.path().rfind(s.dir + "/", 0) != 0 && !set->lock_folder_of(f.out_.path())) {
    f.out_.abandon();
    set_error(errno_to_dos(set->error(), true));
    return;
  }
  f.failed_ = false;
  f.fd_ = f.out_.fd();
  f.writing_ = true;
  f.opened_size_ = -1;
  f.pos_ = 0;
  f.host_pos_ = 0;
  f.buf_len_ = 0;
  f.buf_off_ = 0;
  f.take_buffer();
  ++state().open_files;
}

void set_links_followed(bool followed) { state().links_followed = followed; }

std::size_t block_read(File& f, void* buffer, std::size_t count) {
  Operating on(f.name_);
  at_work();
  f.opened_size_ = -1;
  if (!f.is_open()) {
    set_error(DosError::FileNotOpen);
    return 0;
  }
  if (f.writing_) {
    set_error(DosError::AccessDenied);
    return 0;
  }
  std::size_t wanted = count;
  std::size_t allowed = count;
  if (const DosError e = fault(FileOp::Read, f.name_, f.pos_, count, &allowed); e != DosError::None) {
    set_error(e);
    return 0;
  }
  wanted = std::min(wanted, allowed);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t got = 0;
  while (got < wanted) {
    if (f.buf_off_ < f.buf_len_) {
      std::size_t n = std::min(wanted - got, f.buf_len_ - f.buf_off_);
      std::memcpy(out + got, f.buf_.get() + f.buf_off_, n);
      f.buf_off_ += n;
      got += n;
      continue;
    }
    ssize_t n;
    if (wanted - got >= kBufferBytes) {
      n = ::read(f.fd_, out + got, wanted - got);  // large reads go straight through
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        f.host_pos_ += n;
        continue;
      }
    } else {
      n = ::read(f.fd_, f.buf_.get(), kBufferBytes);
      if (n > 0) {
        f.host_pos_ += n;
        f.buf_len_ = static_cast<std::size_t>(n);
        f.buf_off_ = 0;
        continue;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // end of file or a read error
  }
  f.pos_ += static_cast<std::int64_t>(got);
  if (got < count) set_error(DosError::DiskReadError);
  return got;
}

void block_write(File& f, const void* buffer, std::size_t count) {
  Operating on(f.name_);
  at_work();
  if (!f.is_open()) {
    set_error(DosError::FileNotOpen);
    return;
  }
  if (!f.writing_) {
    set_error(DosError::AccessDenied);
    return;
  }
  std::size_t allowed = count;
  if (const DosError e = fault(FileOp::Write, f.name_, f.pos_, count, &allowed); e != DosError::None) {
    f.failed_ = true;
    set_error(e);
    return;
  }
  std::size_t todo = std::min(count, allowed);
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  bool ok = true;
  while (done < todo) {
    std::size_t n = std::min(todo - done, kBufferBytes - f.buf_len_);
    std::memcpy(f.buf_.get() + f.buf_len_, in + done, n);
    f.buf_len_ += n;
    done += n;
    if (f.buf_len_ == kBufferBytes && !flush_writes(f)) {
      ok = false;
      break;
    }
  }
  f.pos_ += static_cast<std::int64_t>(done);
  if (!ok || todo < count) {
    f.failed_ = true;  // never put in place
    set_error(DosError::DiskWriteError);
  }
}

void seek(File& f, std::int64_t position) {
  Operating on(f.name_);
  f.opened_size_ = -1;
  if (!f.is_open()) {
    set_error(DosError::FileNotOpen);
    return;
  }
  if (const DosError e = fault(FileOp::Seek, f.name_, position, 0, nullptr); e != DosError::None) {
    set_error(e);
    return;
  }
  if (position < 0) {
    set_error(f.writing_ ? DosError::DiskWriteError : DosError::DiskReadError);
    return;
  }
  if (f.writing_) {
    if (!flush_writes(f)) {
      f.failed_ = true;
      set_error(DosError::DiskWriteError);
      return;
    }
  } else if (position >= f.host_pos_ - static_cast<std::int64_t>(f.buf_len_) && position <= f.host_pos_) {
    // Still inside the read buffer.
    f.buf_off_ = static_cast<std::size_t>(position - (f.host_pos_ - static_cast<std::int64_t>(f.buf_len_)));
    f.pos_ = position;
    return;
  }
  if (::lseek(f.fd_, position, SEEK_SET) < 0) {
    set_error(f.writing_ ? DosError::DiskWriteError : DosError::DiskReadError);
    return;
  }
  f.host_pos_ = position;
  f.pos_ = position;
  f.buf_len_ = 0;
  f.buf_off_ = 0;
}

std::int64_t file_size(File& f) {
  Operating on(f.name_);
  if (!f.is_open()) {
    set_error(DosError::FileNotOpen);
    return 0;
  }
  // Asked before anything is read: the size the open has just seen.
  if (!f.writing_ && f.opened_size_ >= 0) return f.opened_size_;
  struct stat st{};
  if (fstat(f.fd_, &st) != 0) {
    set_error(DosError::DiskReadError);
    return 0;
  }
  std::int64_t size = st.st_size;
  if (f.writing_) size = std::max(size, f.host_pos_ + static_cast<std::int64_t>(f.buf_len_));
  return size;
}

std::int64_t file_pos(File& f) {
  if (!f.is_open()) {
    set_error(DosError::FileNotOpen);
    return 0;
  }
  return f.pos_;
}

void close(File& f) {
  Operating on(f.name_);
  if (!f.is_open()) {
    set_error(DosError::FileNotOpen);
    return;
  }
  bool ok = true;
  DosError code = DosError::None;
  if (const DosError e = fault(FileOp::Close, f.name_, f.pos_, 0, nullptr); e != DosError::None) {
    code = e;
    ok = false;
  }
  if (!f.writing_) {
    ::close(f.fd_);
    f.fd_ = -1;
    if (state().open_files > 0) --state().open_files;
    if (!ok) set_error(code != DosError::None ? code : DosError::DiskReadError);
    return;
  }
  Creating making;
  // Complete before it takes the name: the buffer written out, and the file
  // finished (on the disk, and its descriptor closed where a hidden name holds it).
  if (f.failed_) ok = false;
  if (ok && !flush_writes(f)) ok = false;
  f.out_.set_listener(&state().listing);
  // In a program's set the wait for the disk comes at the set's commit, for all
  // its files at once.
  const bool in_set = !f.own_set_ && state().output_set;
  if (ok && !f.out_.complete(in_set)) ok = false;
  f.fd_ = -1;
  if (state().open_files > 0) --state().open_files;
  if (!ok) {
    f.out_.abandon();
    if (f.own_set_) f.own_set_->abandon();
    set_error(code != DosError::None ? code : DosError::DiskWriteError);
    return;
  }
  if (in_set) {
    // The program's set places it at its commit.
    state().output_set->adopt(std::move(f.out_));
    state().output_set_names.push_back(f.name_);
    return;
  }
  f.commit_alone();
}

bool erase(std::string_view dos_name) {
  if (fault(FileOp::Delete, std::string(dos_name), 0, 0, nullptr) != DosError::None) return false;
  Split s = split_name(dos_name);
  if (s.error != DosError::None || s.base.empty()) return false;
  LookupFailure failure;
  std::string entry = find_entry(s.dir, s.base, failure);
  if (entry.empty()) return false;
  std::string path = s.dir + "/" + entry;
  if (is_dir(path)) return false;
  Listing& listing = state().listing;
  listing.changing(path);
  if (::unlink(path.c_str()) != 0) return false;
  listing.changed({}, path);
  return true;
}

}  // namespace host::dos
