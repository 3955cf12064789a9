#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ending_signals.h"

namespace host {

namespace {

// --- The registry of outputs in flight ------------------------------------------
//
// Each slot holds the path of one hidden temporary file while it is in use. A
// slot's ticket says whose it is: 0 free, 1 being filled, else the ticket of
// the output that took it, so that an output gives back only its own slot (one
// that a discard has emptied and another output has taken since stays taken).
// The tickets and owners are kept apart from the paths, so that looking for a
// slot (and, at the end of every run, for what is left) reads a page or two,
// not a page a slot; the pages of paths never used are never touched.
constexpr int kSlots = 1024;
constexpr std::size_t kSlotPathBytes = 4096;
constexpr std::uint32_t kFree = 0;
constexpr std::uint32_t kFilling = 1;

struct Registry {
  std::atomic<std::uint32_t> ticket[kSlots] = {};
  std::atomic<const void*> owner[kSlots] = {};
  char path[kSlots][kSlotPathBytes] = {};
};
Registry g_registry;
std::atomic<std::uint32_t> g_next_ticket{kFilling + 1};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "a signal handler reads the tickets");
static_assert(std::atomic<const void*>::is_always_lock_free, "a signal handler reads the owners");

// A slot for path, or -1 when none is free (the output is still removed by its
// object, only not by a signal handler).
int claim_slot(const std::string& path, const void* owner, std::uint32_t* ticket) {
  if (path.size() >= kSlotPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    std::uint32_t expected = kFree;
    if (!g_registry.ticket[i].compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    std::memcpy(g_registry.path[i], path.c_str(), path.size() + 1);
    g_registry.owner[i].store(owner, std::memory_order_relaxed);
    std::uint32_t t = g_next_ticket.fetch_add(1, std::memory_order_relaxed);
    while (t <= kFilling) t = g_next_ticket.fetch_add(1, std::memory_order_relaxed);  // wrapped round
    g_registry.ticket[i].store(t, std::memory_order_release);
    *ticket = t;
    return i;
  }
  return -1;
}

// Whether the slot was still the output's (else a discard has removed its file).
bool give_back_slot(int slot, std::uint32_t ticket) {
  if (slot < 0 || slot >= kSlots) return false;
  std::uint32_t expected = ticket;
  return g_registry.ticket[slot].compare_exchange_strong(expected, kFree, std::memory_order_acq_rel);
}

void discard_slots(bool any_owner, const void* owner) noexcept {
  for (int i = 0; i < kSlots; ++i) {
    std::uint32_t t = g_registry.ticket[i].load(std::memory_order_acquire);
    if (t <= kFilling) continue;
    if (!any_owner && g_registry.owner[i].load(std::memory_order_relaxed) != owner) continue;
    ::unlink(g_registry.path[i]);
    g_registry.ticket[i].compare_exchange_strong(t, kFree, std::memory_order_acq_rel);
  }
}

// --- Making and naming the files ------------------------------------------------

// Whether a file made without a name can be given one later: through its entry
// in /proc, which needs no privilege.
bool unnamed_files_named_later() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

bool superuser() {
  static const bool root = ::geteuid() == 0;
  return root;
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string dir_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// "DIR/.NAME": the start of a hidden name beside path.
std::string hidden_beside(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base);
}

// The running number of the hidden names that unnamed files take when their
// own name is taken meanwhile: with the process id, unique in the process
// whichever thread names them.
std::atomic<unsigned> g_hidden_serial{0};

// The process's file mode mask, from /proc where it shows (nothing changes);
// else by setting it twice, which a file made on another thread meanwhile would
// feel.
mode_t read_file_mode_mask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

mode_t file_mode_mask(int* cache) {
  if (cache != nullptr && *cache >= 0) return static_cast<mode_t>(*cache);
  const mode_t m = read_file_mode_mask();
  if (cache != nullptr) *cache = static_cast<int>(m);
  return m;
}

void tell_changing(DirectoryListener* listener, const std::string& path) {
  if (listener != nullptr) listener->changing(path);
}
void tell_changed(DirectoryListener* listener, std::string_view added, std::string_view removed) {
  if (listener != nullptr) listener->changed(added, removed);
}

}  // namespace

void discard_unfinished_outputs() noexcept { discard_slots(true, nullptr); }

void discard_unfinished_outputs(const void* owner) noexcept { discard_slots(false, owner); }

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this == &other) return *this;
  abandon();
  state_ = other.state_;
  fd_ = other.fd_;
  existed_ = other.existed_;
  replace_ = other.replace_;
  listener_ = other.listener_;
  path_ = std::move(other.path_);
  temp_ = std::move(other.temp_);
  slot_ = other.slot_;
  ticket_ = other.ticket_;
  error_ = other.error_;
  failed_step_ = other.failed_step_;
  other.state_ = State::Idle;
  other.fd_ = -1;
  other.temp_.clear();
  other.slot_ = -1;
  return *this;
}

bool OutputFile::fail(OutputStep step, int error_number) {
  abandon();
  error_ = error_number;
  failed_step_ = step;
  return false;
}

bool OutputFile::create(const std::string& target_path, const OutputOptions& options, const TargetLook& look) {
  abandon();
  error_ = 0;
  failed_step_ = OutputStep::None;
  existed_ = false;
  replace_ = options.replace;
  listener_ = options.listener;
  path_ = target_path;
  temp_.clear();
  // What is there now stays until the new file is complete. Only a regular
  // file (or a link to one) is replaced: a directory, a FIFO or a device of that
  // name is refused, and left alone.
  struct stat old{};
  struct stat link{};
  bool have_old = false;
  if (look.seen == TargetLook::Seen::Lstat) {
    // The name itself, as lstat showed it: only a link needs a second look.
    link = look.st;
    if (S_ISLNK(link.st_mode)) {
      have_old = ::stat(path_.c_str(), &old) == 0;
    } else {
      old = link;
      have_old = true;
    }
  } else if (look.seen == TargetLook::Seen::Nothing) {
    have_old = ::stat(path_.c_str(), &old) == 0;
    if (::lstat(path_.c_str(), &link) == 0 && !have_old && !S_ISLNK(link.st_mode)) {
      return fail(OutputStep::Create, EACCES);
    }
  }
  if (have_old && !S_ISREG(old.st_mode)) return fail(OutputStep::Create, S_ISDIR(old.st_mode) ? EISDIR : EACCES);
  // A file the user may not write is not replaced either, as writing over it
  // would have been refused.
  if (have_old && ::access(path_.c_str(), W_OK) != 0) return fail(OutputStep::Create, errno);
  existed_ = have_old;
  if (have_old && S_ISLNK(link.st_mode)) {
    // A link keeps pointing at its file: the file it names is the one replaced.
    if (char* target = ::realpath(path_.c_str(), nullptr)) {
      path_ = target;
      std::free(target);
    }
  }
  const bool unnamed = !have_old && options.unnamed_when_new && make_unnamed(dir_of(path_));
  if (!unnamed && !make_named(options)) return fail(OutputStep::Create, errno);
  if (have_old && options.keep_mode) {
    // The new file takes the old one's place with its permissions (and, for the
    // superuser, its owner), as writing over it would have kept them.
    if (superuser() && ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
      // the superuser's own file, then
    }
    ::fchmod(fd_, old.st_mode & 07777);
  } else if (!unnamed) {
    // The temporary file was made private; a new file's permissions are those
    // the mask leaves.
    ::fchmod(fd_, 0666 & ~file_mode_mask(options.umask_cache));
  }
  state_ = State::Open;
  return true;
}

// A new name: the file has none until it is complete, and then takes it with a
// link (an unfinished one goes with its descriptor, whatever ends the run). Made
// with the permissions a new file gets (the mask, or the directory's default
// access list), as a create would give them.
bool OutputFile::make_unnamed(const std::string& dir) {
  if (!unnamed_files_named_later()) return false;
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

// A hidden name beside the target, entered in the registry with the ending
// signals held, so that no handler finds the file made and not listed.
bool OutputFile::make_named(const OutputOptions& options) {
  temp_ = hidden_beside(path_) + "~XXXXXX";
  const EndingSignalsHeld held;
  tell_changing(listener_, temp_);
  fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int e = errno;
    temp_.clear();
    errno = e;
    return false;
  }
  tell_changed(listener_, temp_, {});
  std::uint32_t ticket = 0;
  slot_ = claim_slot(temp_, options.owner, &ticket);
  ticket_ = ticket;
  return true;
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (state_ != State::Open) return fail(OutputStep::Write, EBADF);
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(OutputStep::Write, n < 0 ? errno : EIO);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::complete() {
  if (state_ != State::Open) return fail(OutputStep::Complete, EBADF);
  // Not forced to the disk, as no build tool's output is: a sync per file made
  // a run that replaces its outputs many times slower (1.4 ms a sprite file, a
  // second per GiB of archive).
  if (!temp_.empty()) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(OutputStep::Complete, errno);
  }
  state_ = State::Complete;
  return true;
}

bool OutputFile::place() {
  if (state_ != State::Complete) return fail(OutputStep::Place, EBADF);
  if (temp_.empty()) return link_unnamed();
  return replace_ == Replace::Exchange ? exchange_with_old() : rename_over();
}

// The unnamed file takes its name while its descriptor still stands for it; a
// file that took the name in the meantime is replaced, as a rename would replace it.
bool OutputFile::link_unnamed() {
  const std::string self = proc_path(fd_);
  tell_changing(listener_, path_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno != EEXIST) return fail(OutputStep::Place, errno);
    // Under a hidden name of its own first (the process and a running number),
    // then renamed over what is there, with the ending signals held meanwhile.
    const std::string start = hidden_beside(path_) + "~" + std::to_string(::getpid()) + ".";
    const EndingSignalsHeld held;
    std::string temp;
    int e = EEXIST;
    for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
      temp = start + std::to_string(g_hidden_serial.fetch_add(1, std::memory_order_relaxed) + 1);
      e = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (e != 0) return fail(OutputStep::Place, e);
    if (::rename(temp.c_str(), path_.c_str()) != 0) {
      e = errno;
      ::unlink(temp.c_str());
      return fail(OutputStep::Place, e);
    }
  }
  tell_changed(listener_, path_, {});
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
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
    struct stat st{};
    if (::fstatat(AT_FDCWD, target, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      return fail(OutputStep::Place, EISDIR);
    }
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
  if (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EEXIST)) {
    r = ::rename(temp, target);
  }
  if (r != 0) return fail(OutputStep::Place, errno);
  tell_changed(listener_, path_, temp_);
  release_slot();
  temp_.clear();
  state_ = State::Placed;
  return true;
}

void OutputFile::release_slot() noexcept {
  if (slot_ >= 0) give_back_slot(slot_, ticket_);
  slot_ = -1;
  ticket_ = 0;
}

void OutputFile::abandon() noexcept {
  if (state_ == State::Idle || state_ == State::Placed) {
    state_ = State::Idle;
    return;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    // A file a discard has already removed is not looked for again: its name
    // may be another output's by now.
    const bool listed = slot_ >= 0;
    const bool still_ours = listed && give_back_slot(slot_, ticket_);
    if (!listed || still_ours) {
      tell_changing(listener_, temp_);
      if (::unlink(temp_.c_str()) == 0) tell_changed(listener_, {}, temp_);
    }
    temp_.clear();
  }
  slot_ = -1;
  ticket_ = 0;
  state_ = State::Idle;
}

}  // namespace host
