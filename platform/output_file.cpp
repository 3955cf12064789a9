#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ending_signals.h"
#include "platform/output_registry.h"

namespace host {

namespace output_detail {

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

void move_slot(int slot, std::uint32_t ticket, const std::string& path) {
  if (slot < 0 || slot >= kSlots || path.size() >= kSlotPathBytes) return;
  // Marked as being filled while the path changes, so that a handler does not
  // read half a path; given back to the ticket after.
  std::uint32_t expected = ticket;
  if (!g_registry.ticket[slot].compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) return;
  std::memcpy(g_registry.path[slot], path.c_str(), path.size() + 1);
  g_registry.ticket[slot].store(ticket, std::memory_order_release);
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string dir_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

namespace {
// The running number of the hidden names: with the process id, unique in the
// process whichever thread names them.
std::atomic<unsigned> g_hidden_serial{0};
constexpr std::string_view kHiddenTag = "~ozt.";
}  // namespace

std::string next_hidden_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  // Asked each time: a forked child is another writer, with its own id.
  return path.substr(0, base) + "." + path.substr(base) + std::string(kHiddenTag) + std::to_string(::getpid()) + "." +
         std::to_string(g_hidden_serial.fetch_add(1, std::memory_order_relaxed) + 1);
}

long hidden_name_writer(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return 0;
  const std::size_t tag = name.rfind(kHiddenTag);
  if (tag == std::string_view::npos) return 0;
  std::string_view rest = name.substr(tag + kHiddenTag.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= rest.size()) return 0;
  long pid = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i == dot) continue;
    if (rest[i] < '0' || rest[i] > '9') return 0;
    if (i < dot) {
      if (pid > 4194304) return 0;  // past any process id (the kernel's largest)
      pid = pid * 10 + (rest[i] - '0');
    }
  }
  return pid;
}

int seam(OutputStep step, const std::string& path) {
  const OutputSeams& s = output_seams();
  return s.step ? s.step(step, path) : 0;
}

}  // namespace output_detail

OutputSeams& output_seams() {
  static OutputSeams seams;
  return seams;
}

bool outputs_synced() {
  static const bool synced = [] {
    const char* v = std::getenv("OZ_NO_SYNC");
    return v == nullptr || v[0] == '\0' || std::strcmp(v, "0") == 0;
  }();
  return synced;
}

using namespace output_detail;

namespace {

// --- Making and naming the files ------------------------------------------------

// Whether a file made without a name can be given one later: through its entry
// in /proc, which needs no privilege.
bool unnamed_files_named_later() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// Unnamed files are held open until they are placed, and a set may hold many:
// at most half the descriptors the process may have are theirs; past that a new
// output takes a hidden name (and is closed at its completion).
std::atomic<int> g_unnamed_open{0};
int unnamed_cap() {
  static const int cap = [] {
    struct rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 512;
    return static_cast<int>(std::min<rlim_t>(rl.rlim_cur / 2, 1 << 20));
  }();
  return cap;
}

bool superuser() {
  static const bool root = ::geteuid() == 0;
  return root;
}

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

}  // namespace

void discard_unfinished_outputs() noexcept { output_detail::discard_slots(true, nullptr); }

void discard_unfinished_outputs(const void* owner) noexcept { output_detail::discard_slots(false, owner); }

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
  owner_ = other.owner_;
  kept_ = std::move(other.kept_);
  kept_slot_ = other.kept_slot_;
  kept_ticket_ = other.kept_ticket_;
  kept_by_link_ = other.kept_by_link_;
  undoable_ = other.undoable_;
  counted_ = other.counted_;
  sync_ = other.sync_;
  sync_pending_ = other.sync_pending_;
  error_ = other.error_;
  failed_step_ = other.failed_step_;
  other.state_ = State::Idle;
  other.fd_ = -1;
  other.temp_.clear();
  other.slot_ = -1;
  other.kept_.clear();
  other.kept_slot_ = -1;
  other.kept_by_link_ = false;
  other.counted_ = false;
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
  owner_ = options.owner;
  sync_ = options.sync;
  path_ = target_path;
  temp_.clear();
  if (const int e = seam(OutputStep::Create, path_); e != 0) return fail(OutputStep::Create, e);
  // What is there now stays until the new file is complete. Only a regular
  // file (or a link to one) is replaced: a directory, a FIFO or a device of that
  // name is refused, and left alone.
  struct stat old{};
  struct stat link{};
  bool have_old = false;
  if (look.seen == TargetLook::Seen::Lstat) {
    // The name itself, as lstat showed it: only a link that is followed needs
    // a second look.
    link = look.st;
    if (S_ISLNK(link.st_mode) && !options.replace_links) {
      have_old = ::stat(path_.c_str(), &old) == 0;
    } else {
      old = link;
      have_old = true;
    }
  } else if (look.seen == TargetLook::Seen::Nothing && options.replace_links) {
    have_old = ::lstat(path_.c_str(), &old) == 0;
    link = old;
  } else if (look.seen == TargetLook::Seen::Nothing) {
    have_old = ::stat(path_.c_str(), &old) == 0;
    if (::lstat(path_.c_str(), &link) == 0 && !have_old && !S_ISLNK(link.st_mode)) {
      return fail(OutputStep::Create, EACCES);
    }
  }
  // With replace_links a link is what is replaced, whatever it names.
  const bool link_replaced = have_old && S_ISLNK(old.st_mode);
  if (have_old && !link_replaced && !S_ISREG(old.st_mode)) {
    return fail(OutputStep::Create, S_ISDIR(old.st_mode) ? EISDIR : EACCES);
  }
  // A file the user may not write is not replaced either, as writing over it
  // would have been refused.
  if (have_old && !link_replaced && ::access(path_.c_str(), W_OK) != 0) return fail(OutputStep::Create, errno);
  existed_ = have_old;
  if (have_old && !options.replace_links && S_ISLNK(link.st_mode)) {
    // A link keeps pointing at its file: the file it names is the one replaced.
    if (char* target = ::realpath(path_.c_str(), nullptr)) {
      path_ = target;
      std::free(target);
    }
  }
  const bool want_unnamed = have_old ? options.unnamed_when_replacing : options.unnamed_when_new;
  const bool unnamed = want_unnamed && !output_seams().no_unnamed_files && make_unnamed(dir_of(path_));
  if (!unnamed && !make_named(options)) return fail(OutputStep::Create, errno);
  if (have_old && options.keep_mode && !link_replaced) {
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

// The file has no name until it is complete, and then takes one with a link
// (an unfinished one goes with its descriptor, whatever ends the run). Made
// with the permissions a new file gets (the mask, or the directory's default
// access list), as a create would give them.
bool OutputFile::make_unnamed(const std::string& dir) {
  if (!unnamed_files_named_later()) return false;
  if (g_unnamed_open.fetch_add(1, std::memory_order_relaxed) >= unnamed_cap()) {
    g_unnamed_open.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    g_unnamed_open.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  counted_ = true;
  return true;
}

// A hidden name beside the target (with the writer's process id), entered in
// the registry before the file is made and with the ending signals held across
// both, so that no handler finds the file made and not listed.
bool OutputFile::make_named(const OutputOptions& options) {
  const EndingSignalsHeld held;
  int e = EEXIST;
  for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
    temp_ = next_hidden_name(path_);
    std::uint32_t ticket = 0;
    slot_ = claim_slot(temp_, options.owner, &ticket);
    ticket_ = ticket;
    tell_changing(listener_, temp_);
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    e = fd_ >= 0 ? 0 : errno;
    if (e != 0) release_slot();
  }
  if (e != 0) {
    temp_.clear();
    errno = e;
    return false;
  }
  tell_changed(listener_, temp_, {});
  return true;
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (state_ != State::Open) return fail(OutputStep::Write, EBADF);
  if (const int e = seam(OutputStep::Write, path_); e != 0) return fail(OutputStep::Write, e);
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

bool OutputFile::complete(bool later_sync) {
  if (state_ != State::Open) return fail(OutputStep::Complete, EBADF);
  if (const int e = seam(OutputStep::Complete, path_); e != 0) return fail(OutputStep::Complete, e);
  // On the disk before it can take a name: a rename reaches the disk in the
  // file system's journal, and without the data before it a power cut would
  // leave the name on an empty file.
  sync_pending_ = false;
  if (sync_ && outputs_synced()) {
    if (!later_sync) {
      if (::fdatasync(fd_) != 0) return fail(OutputStep::Complete, errno);
    } else {
      // The write-out started now, while the other files are written; sync()
      // waits for it (and for the file's size and blocks in the journal).
      ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
      sync_pending_ = true;
    }
  }
  if (!temp_.empty() && close_fd() != 0) return fail(OutputStep::Complete, errno);
  state_ = State::Complete;
  return true;
}

bool OutputFile::sync() {
  if (state_ != State::Complete) return fail(OutputStep::Complete, EBADF);
  if (!sync_pending_) return true;
  sync_pending_ = false;
  // A named one was closed at its completion: opened again by its hidden name.
  const int fd = fd_ >= 0 ? fd_ : ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(OutputStep::Complete, errno);
  const int r = ::fdatasync(fd);
  const int e = errno;
  if (fd != fd_) ::close(fd);
  if (r != 0) return fail(OutputStep::Complete, e);
  return true;
}

int OutputFile::close_fd() noexcept {
  if (fd_ < 0) return 0;
  const int r = ::close(fd_);
  const int e = errno;
  fd_ = -1;
  if (counted_) g_unnamed_open.fetch_sub(1, std::memory_order_relaxed);
  counted_ = false;
  errno = e;
  return r;
}

void OutputFile::release_slot() noexcept {
  if (slot_ >= 0) give_back_slot(slot_, ticket_);
  slot_ = -1;
  ticket_ = 0;
}

void OutputFile::abandon() noexcept {
  if (state_ == State::Held && !undo_place()) {
    // The file system would not take the step back: the new file stays placed.
    finish_place();
  }
  if (state_ == State::Idle || state_ == State::Placed) {
    state_ = State::Idle;
    return;
  }
  close_fd();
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
