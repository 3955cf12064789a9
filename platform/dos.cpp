#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "platform/batch.h"
#include "platform/bios.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/frontend.h"
#include "platform/machine.h"
#include "platform/output_file.h"
#include "platform/program.h"

namespace host::dos {

namespace {

constexpr std::size_t kBufferBytes = 128 * 1024;

DosState& state() { return machine().dos; }

// Names cross the file system's edge here: the programs build them in the font's
// code page, the host keeps them in UTF-8.
std::string to_host_name(std::string_view dos_name) {
  return codepage_to_utf8(dos_name, machine().font_codepage);
}
std::optional<std::string> to_dos_name(std::string_view host_name) {
  return utf8_to_codepage(host_name, machine().font_codepage);
}

// Marks the file that the operation under way works on, so that an error it sets
// can be reported with the file's name.
class Operating {
 public:
  explicit Operating(const std::string& name) : previous_(std::move(state().operating_on)) {
    state().operating_on = name;
  }
  ~Operating() { state().operating_on = std::move(previous_); }
  Operating(const Operating&) = delete;
  Operating& operator=(const Operating&) = delete;

 private:
  std::string previous_;
};

// The program is at work: the front end may bring the screen up to date (it does
// so at most about 60 times a second, so this costs a clock reading).
void at_work() {
  Machine& m = machine();
  if (m.front != nullptr) m.front->refresh(m, false);
}

int fault(FileOp op, const std::string& name, std::int64_t pos, std::size_t count, std::size_t* allowed) {
  const FaultHook& hook = state().fault;
  if (!hook) return 0;
  return hook(op, name, static_cast<std::uint64_t>(pos), count, allowed);
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The last directory searched case-insensitively, as a table of its names by
// their upper-case form, kept while the directory's modification time, device
// and inode stay as they were: a program that checks for a file and then opens
// it lists the directory once, and one that writes many new files (each a
// temporary file renamed into place) lists it once for all, as the files this
// process creates, renames and removes there are entered in the table. The
// table is only trusted when the directory last changed well before it was
// listed (a clock tick or more), so that a later change by anyone else is sure
// to show as a new time even on a file system whose clock is coarse. After a
// change of this process's own, the directory's new time is taken when the
// directory is next looked at, soon after, if it is no later than the change.
struct DirTable {
  bool valid = false;
  std::string dir;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  bool own_change = false;  // the time has moved on by a change that ended at changed
  timespec changed{};
  std::unordered_map<std::string, std::vector<std::string>> names;  // host names of each upper-case form

  void add(std::string_view host_name) {
    std::vector<std::string>& v = names[upper_ascii(host_name)];
    if (std::find(v.begin(), v.end(), host_name) == v.end()) v.emplace_back(host_name);
  }
  void remove(std::string_view host_name) {
    auto it = names.find(upper_ascii(host_name));
    if (it == names.end()) return;
    std::erase(it->second, host_name);
    if (it->second.empty()) names.erase(it);
  }
  // The smallest host name of that upper-case form: the one a sorted listing meets first.
  std::string first(const std::string& key) const {
    auto it = names.find(key);
    if (it == names.end()) return {};
    return *std::min_element(it->second.begin(), it->second.end());
  }
};
DirTable dir_table;
// Well longer than a tick of the coarsest file-system clock.
constexpr std::int64_t kSettledNs = 20'000'000;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
std::int64_t ns_between(const timespec& from, const timespec& to) {
  return (static_cast<std::int64_t>(to.tv_sec) - from.tv_sec) * 1000000000 + (to.tv_nsec - from.tv_nsec);
}
timespec now_real() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Whether the table holds the directory as stat saw it just now.
bool table_holds(const std::string& dir, const struct stat& dst) {
  DirTable& t = dir_table;
  if (!t.valid || t.dev != dst.st_dev || t.ino != dst.st_ino || t.dir != dir) return false;
  if (same_time(t.mtime, dst.st_mtim)) return true;
  // The time this process's last change there gave it, looked at soon after
  // that change (later, the table is listed again).
  if (t.own_change && ns_between(t.mtime, dst.st_mtim) > 0 && ns_between(dst.st_mtim, t.changed) >= 0 &&
      ns_between(t.changed, now_real()) < kSettledNs) {
    t.mtime = dst.st_mtim;
    t.own_change = false;
    return true;
  }
  return false;
}

// Finds the entry of dir that a DOS name means: the exact name, else the first
// case-insensitive match in byte order. Empty when there is none. When the exact
// name is there and seen is given, *seen is what lstat said of it. A lookup for
// a name that is likely new (a file about to be created) asks the table first:
// where it holds the directory and has no name of that form, the name is not
// looked at.
std::string find_entry(const std::string& dir, std::string_view name, struct stat* seen = nullptr,
                       bool likely_new = false) {
  const std::string key = upper_ascii(name);
  // The directory is looked at once, when first needed.
  struct stat dst{};
  bool dir_looked = false;
  bool dir_known = false;
  auto look_at_dir = [&] {
    if (!dir_looked) dir_known = stat(dir.c_str(), &dst) == 0;
    dir_looked = true;
    return dir_known;
  };
  if (likely_new && look_at_dir() && table_holds(dir, dst) && !dir_table.names.contains(key)) return {};
  struct stat st{};
  std::string exact;
  exact.reserve(dir.size() + 1 + name.size());
  exact.append(dir).append("/").append(name);
  if (lstat(exact.c_str(), &st) == 0) {
    if (seen != nullptr) *seen = st;
    return std::string(name);
  }
  if (look_at_dir() && table_holds(dir, dst)) return dir_table.first(key);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {};
  DirTable& t = dir_table;
  t.valid = false;
  t.names.clear();
  while (dirent* e = readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    t.add(n);
  }
  closedir(d);
  if (dir_known && ns_between(dst.st_mtim, now_real()) >= kSettledNs) {
    t.valid = true;
    t.dir = dir;
    t.dev = dst.st_dev;
    t.ino = dst.st_ino;
    t.mtime = dst.st_mtim;
    t.own_change = false;
  }
  std::string found = t.first(key);
  if (!t.valid) t.names.clear();
  return found;
}

// A change this process makes to a directory: whether the table held the
// directory just before it, so that the table can take the change after it.
struct OwnChange {
  std::string dir;
  bool held = false;
};

OwnChange begin_own_change(const std::string& path) {
  OwnChange c;
  const std::size_t slash = path.rfind('/');
  c.dir = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
  struct stat dst{};
  c.held = stat(c.dir.c_str(), &dst) == 0 && table_holds(c.dir, dst);
  return c;
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The change is done: added and removed are host paths in that directory (or empty).
void end_own_change(const OwnChange& c, std::string_view added, std::string_view removed) {
  if (!c.held) return;
  DirTable& t = dir_table;
  if (!removed.empty()) t.remove(last_component(removed));
  if (!added.empty()) t.add(last_component(added));
  t.own_change = true;
  t.changed = now_real();
}

// The table follows the changes that this process's outputs make.
class TableFollowsOutputs final : public DirectoryListener {
 public:
  void changing(const std::string& path) override { change_ = begin_own_change(path); }
  void changed(std::string_view added, std::string_view removed) override { end_own_change(change_, added, removed); }

 private:
  OwnChange change_;
};
TableFollowsOutputs table_follows_outputs;

bool is_dir(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Split {
  int error = 0;
  std::string dir;   // host directory
  std::string base;  // last component, as given
};

// Splits a DOS name into its host directory (each component found with DOS
// meaning) and its last component.
Split split_name(std::string_view dos_name) {
  Split s;
  std::string name = to_host_name(dos_name);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.size() >= 2 && name[1] == ':') {
    s.error = kPathNotFound;
    return s;
  }
  std::string dir = state().cwd;
  std::size_t start = 0;
  if (!name.empty() && name[0] == '/') {
    dir = "";
    start = 1;
  }
  std::size_t slash = name.rfind('/');
  if (slash != std::string::npos && slash >= start) {
    std::size_t p = start;
    while (p < slash) {
      std::size_t q = name.find('/', p);
      std::string comp = name.substr(p, q - p);
      p = q + 1;
      if (comp.empty() || comp == ".") continue;
      if (comp == "..") {
        dir += "/..";
        continue;
      }
      std::string found = find_entry(dir.empty() ? "/" : dir, comp);
      if (found.empty() || !is_dir(dir + "/" + found)) {
        s.error = kPathNotFound;
        return s;
      }
      dir += "/" + found;
    }
    s.base = name.substr(slash + 1);
  } else {
    s.base = name.substr(start);
  }
  if (dir.empty()) dir = "/";
  s.dir = dir;
  return s;
}

int errno_to_dos(int e, bool writing) {
  switch (e) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return kAccessDenied;
    default: return writing ? kDiskWriteError : kDiskReadError;
  }
}

const char* const kValidSpecials = "!#$%&'()-@^_`{}~";

bool valid_83_char(unsigned char c) {
  if (c >= 128) return true;  // the code page's upper half: accented letters and the like
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr(kValidSpecials, c) != nullptr && c != 0;
}

// Splits an upper-case name into its 8-character name field and 3-character
// extension field, blank-filled, the way DOS compares them.
void fields(std::string_view name, char out[11]) {
  std::memset(out, ' ', 11);
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  for (std::size_t i = 0; i < base.size() && i < 8; ++i) out[i] = base[i];
  for (std::size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = ext[i];
}

void pattern_fields(std::string_view pattern, char out[11]) {
  std::memset(out, ' ', 11);
  std::size_t dot = pattern.find('.');
  std::string_view base = pattern.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : pattern.substr(dot + 1);
  auto fill = [](std::string_view part, char* field, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      if (i >= part.size()) break;
      if (part[i] == '*') {
        for (std::size_t j = i; j < width; ++j) field[j] = '?';
        return;
      }
      field[i] = part[i];
    }
  };
  fill(base, out, 8);
  fill(ext, out + 8, 3);
}

bool has_wildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// A simple case-insensitive glob for host names that have no 8.3 form.
bool glob_match(std::string_view pat, std::string_view s) {
  if (pat.empty()) return s.empty();
  if (pat[0] == '*') {
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (glob_match(pat.substr(1), s.substr(i))) return true;
    }
    return false;
  }
  if (s.empty()) return false;
  if (pat[0] == '?' || ieq(pat.substr(0, 1), s.substr(0, 1))) return glob_match(pat.substr(1), s.substr(1));
  return false;
}

bool running_program(const struct stat& st) {
  static struct stat self{};
  static bool have_self = stat("/proc/self/exe", &self) == 0;
  return have_self && st.st_dev == self.st_dev && st.st_ino == self.st_ino;
}

bool superuser() {
  static const bool root = geteuid() == 0;
  return root;
}

// dfd: the directory opened, so that each entry is looked at without walking the
// whole path again (-1: by the path);
// known: what lstat already said of the entry, when it is no link.
bool fill_entry(int dfd, const std::string& dir, const std::string& host_name, SearchRec::Entry& e,
                const struct stat* known = nullptr) {
  struct stat st{};
  std::string path = dfd >= 0 ? std::string() : dir + "/" + host_name;
  if (known != nullptr) {
    st = *known;
  } else if ((dfd >= 0 ? fstatat(dfd, host_name.c_str(), &st, 0) : stat(path.c_str(), &st)) != 0) {
    return false;
  }
  std::uint8_t attr;
  if (S_ISDIR(st.st_mode)) attr = kAttrDirectory;
  else if (S_ISREG(st.st_mode)) attr = kAttrArchive;
  else return false;  // devices, sockets, pipes: not listed
  if (!host_name.empty() && host_name[0] == '.') attr |= kAttrHidden;
  if ((attr & kAttrDirectory) == 0 && !superuser() &&
      (dfd >= 0 ? faccessat(dfd, host_name.c_str(), W_OK, 0) : access(path.c_str(), W_OK)) != 0) {
    attr |= kAttrReadOnly;
  }
  e.host_name = host_name;
  // A name that has no form in the code page (not UTF-8, or a character the
  // code page lacks) has no 8.3 form either.
  const std::optional<std::string> dos_name = to_dos_name(host_name);
  e.name = upper_ascii(dos_name ? *dos_name : host_name);
  e.attr = attr;
  e.size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  e.has_83_form = dos_name && has_83_form(*dos_name);
  e.is_running_program = S_ISREG(st.st_mode) && running_program(st);
  e.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
  return true;
}

bool attr_admits(std::uint8_t attr, std::uint8_t mask) {
  if ((attr & kAttrDirectory) != 0 && (mask & kAttrDirectory) == 0) return false;
  if ((attr & kAttrHidden) != 0 && (mask & kAttrHidden) == 0) return false;
  if ((attr & kAttrSystem) != 0 && (mask & kAttrSystem) == 0) return false;
  return true;
}

bool take_next(SearchRec& rec) {
  if (rec.next >= rec.entries.size()) {
    rec.dos_error = kNoMoreFiles;
    return false;
  }
  if (int err = fault(FileOp::Search, rec.entries[rec.next].name, rec.next, 0, nullptr)) {
    rec.dos_error = err;
    return false;
  }
  const SearchRec::Entry& e = rec.entries[rec.next++];
  rec.name = e.name;
  rec.host_name = e.host_name;
  rec.attr = e.attr;
  rec.size = e.size;
  rec.has_83_form = e.has_83_form;
  rec.is_running_program = e.is_running_program;
  rec.id = e.id;
  rec.dos_error = 0;
  return true;
}

}  // namespace

// --- The run time's I/O result -------------------------------------------------

void set_error(int code) {
  if (state().pending_error != 0) return;
  state().pending_error = code;
  state().error_file = state().operating_on;
}

int io_result() {
  int code = state().pending_error;
  state().pending_error = 0;
  return code;
}

int pending_error() { return state().pending_error; }

void check_io() {
  int code = state().pending_error;
  if (code != 0) runtime_error(code);
}

std::string runtime_error_text(int code) {
  const char* what;
  switch (code) {
    case kFileNotFound: what = "file not found"; break;
    case kPathNotFound: what = "path not found"; break;
    case kTooManyOpenFiles: what = "too many open files"; break;
    case kAccessDenied: what = "file access denied"; break;
    case kDiskReadError: what = "disk read error"; break;
    case kDiskWriteError: what = "disk write error"; break;
    case kFileNotOpen: what = "file not open"; break;
    case kHeapOverflow: what = "heap overflow error"; break;
    default: what = "I/O error"; break;
  }
  return "Runtime error " + std::to_string(code) + ": " + what + ".";
}

std::string error_file() { return state().pending_error != 0 ? state().error_file : std::string(); }

[[noreturn]] void runtime_error(int code) {
  const std::string file = code == state().pending_error ? state().error_file : std::string();
  state().pending_error = 0;
  batch_error((file.empty() ? std::string() : file + ": ") + runtime_error_text(code));
  if (bios::video_mode() == 0x13) bios::set_video_mode(3);
  if (console::where_x() != 1) console::write_line();
  console::write_line(runtime_error_text(code));
  end_program(code);
}

[[noreturn]] void input_error(int code, std::string_view file_name) {
  if (code == 0) code = 100;
  state().pending_error = 0;
  batch_error(upper_ascii(file_name) + ": " + runtime_error_text(code) + " It was not read whole.");
  if (bios::video_mode() == 0x13) bios::set_video_mode(3);
  if (console::where_x() != 1) console::write_line();
  console::write_line(runtime_error_text(code));
  console::write_line(upper_ascii(file_name) + " was not read whole.");
  end_program(code);
}

// --- Files ----------------------------------------------------------------------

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
  failed_ = other.failed_;
  opened_size_ = other.opened_size_;
  other.fd_ = -1;
  return *this;
}

// The process ends or the variable goes: the descriptor is closed as DOS closes a
// program's handles at its end. A file being written was never completed: its
// temporary file goes, and whatever had the name before keeps it.
void File::drop() {
  if (fd_ < 0) return;
  if (writing_) {
    out_.set_listener(has_machine() ? &table_follows_outputs : nullptr);
    out_.abandon();
  } else {
    ::close(fd_);
  }
  fd_ = -1;
  if (has_machine() && state().open_files > 0) --state().open_files;
}

void discard_unfinished_outputs() noexcept { host::discard_unfinished_outputs(); }

void discard_unfinished_outputs(const Machine& m) noexcept { host::discard_unfinished_outputs(static_cast<const void*>(&m)); }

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
    set_error(kTooManyOpenFiles);
    return false;
  }
  return true;
}
}  // namespace

void reset(File& f) {
  Operating on(f.name_);
  if (f.is_open()) close(f);
  if (int e = fault(FileOp::Open, f.name_, 0, 0, nullptr)) {
    set_error(e);
    return;
  }
  if (!open_slot()) return;
  Split s = split_name(f.name_);
  if (s.error != 0) {
    set_error(s.error);
    return;
  }
  struct stat seen{};
  std::string entry = s.base.empty() ? std::string() : find_entry(s.dir, s.base, &seen);
  if (entry.empty()) {
    set_error(kFileNotFound);
    return;
  }
  std::string path = s.dir + "/" + entry;
  // Only a regular file is an input. The open does not block (a FIFO would wait
  // for a writer), and what was opened is looked at again, in case the entry
  // changed after the first look (which the name's lookup may have made).
  struct stat st{};
  if (!S_ISREG(seen.st_mode) && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    set_error(kAccessDenied);
    return;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    set_error(errno_to_dos(errno, false));
    return;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    set_error(kAccessDenied);
    return;
  }
  // O_NONBLOCK stays: reading a regular file never waits on it.
  f.fd_ = fd;
  f.writing_ = false;
  f.opened_size_ = st.st_size;
  f.pos_ = 0;
  f.host_pos_ = 0;
  f.buf_len_ = 0;
  f.buf_off_ = 0;
  f.take_buffer();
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
  Split s = split_name(f.name_);
  if (s.error != 0) {
    set_error(s.error);
    return false;
  }
  struct stat seen{};
  const std::string entry = s.base.empty() ? std::string() : find_entry(s.dir, s.base, &seen);
  if (entry.empty()) {
    set_error(kFileNotFound);
    return false;
  }
  const std::string path = s.dir + "/" + entry;
  struct stat st = seen;
  if (!S_ISREG(seen.st_mode) && stat(path.c_str(), &st) != 0) {
    set_error(errno_to_dos(errno, false));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    set_error(kAccessDenied);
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
  if (f.is_open()) close(f);
  if (int e = fault(FileOp::Create, f.name_, 0, 0, nullptr)) {
    set_error(e);
    return;
  }
  if (!open_slot()) return;
  Split s = split_name(f.name_);
  if (s.error != 0) {
    set_error(s.error);
    return;
  }
  if (s.base.empty()) {
    set_error(kPathNotFound);
    return;
  }
  struct stat seen{};
  std::string entry = find_entry(s.dir, s.base, &seen, true);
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
  options.listener = &table_follows_outputs;
  options.owner = &machine();
  if (!f.out_.create(s.dir + "/" + entry, options, look)) {
    set_error(errno_to_dos(f.out_.error(), true));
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

std::size_t block_read(File& f, void* buffer, std::size_t count) {
  Operating on(f.name_);
  at_work();
  f.opened_size_ = -1;
  if (!f.is_open()) {
    set_error(kFileNotOpen);
    return 0;
  }
  if (f.writing_) {
    set_error(kAccessDenied);
    return 0;
  }
  std::size_t wanted = count;
  std::size_t allowed = count;
  if (int e = fault(FileOp::Read, f.name_, f.pos_, count, &allowed)) {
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
  if (got < count) set_error(kDiskReadError);
  return got;
}

void block_write(File& f, const void* buffer, std::size_t count) {
  Operating on(f.name_);
  at_work();
  if (!f.is_open()) {
    set_error(kFileNotOpen);
    return;
  }
  if (!f.writing_) {
    set_error(kAccessDenied);
    return;
  }
  std::size_t allowed = count;
  if (int e = fault(FileOp::Write, f.name_, f.pos_, count, &allowed)) {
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
    set_error(kDiskWriteError);
  }
}

namespace {

// The copies' own pipe, one for each thread: the kernel moves the source's pages
// into it and from it into the output, up to a megabyte at a time. (A copy
// straight from file to file passes through a pipe of the kernel's, 64 KiB at a
// time; into an output whose bytes stand off the page boundaries, as an
// archive's members do behind its directory, that costs half as much again.)
struct CopyPipe {
  int r = -1;
  int w = -1;
  std::size_t size = 0;  // what one pass moves at most

  CopyPipe() = default;
  CopyPipe(const CopyPipe&) = delete;
  CopyPipe& operator=(const CopyPipe&) = delete;
  ~CopyPipe() { drop(); }

  void drop() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
    r = -1;
    w = -1;
    size = 0;
  }
  bool ready() {
    if (r >= 0) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    int got = ::fcntl(w, F_SETPIPE_SZ, 1 << 20);
    if (got < 0) got = ::fcntl(w, F_GETPIPE_SZ);
    size = got > 0 ? static_cast<std::size_t>(got) : 4096;
    return true;
  }
};
thread_local CopyPipe copy_pipe;

bool not_supported(int e) { return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF; }

}  // namespace

std::size_t copy_data(File& from, File& to, std::size_t count) {
  from.opened_size_ = -1;
  // Where a fault hook watches the operations, or the source has bytes buffered,
  // the copy is made of the two operations themselves.
  if (state().fault || from.buf_off_ < from.buf_len_ || !from.is_open() || from.writing_ || !to.is_open() ||
      !to.writing_) {
    std::vector<std::uint8_t> block(count);
    const std::size_t got = block_read(from, block.data(), count);
    block_write(to, block.data(), got);
    return got;
  }
  at_work();
  std::size_t got = 0;
  bool write_failed = false;
  bool read_failed = false;
  {
    Operating on(to.name_);
    if (!flush_writes(to)) write_failed = true;
  }
  // Through the copies' pipe, else straight from file to file, else through the
  // output's buffer: the first way that works between these two files.
  enum class Way { Pipe, Range, Buffer };
  Way way = copy_pipe.ready() ? Way::Pipe : Way::Range;
  while (!write_failed && !read_failed && got < count) {
    if (way == Way::Pipe) {
      const ssize_t n = ::splice(from.fd_, nullptr, copy_pipe.w, nullptr, std::min(count - got, copy_pipe.size), 0);
      if (n == 0) break;  // the end of the source
      if (n < 0) {
        if (errno == EINTR) continue;
        if (not_supported(errno) || errno == EAGAIN) {
          way = Way::Range;
          continue;
        }
        read_failed = true;
        break;
      }
      from.host_pos_ += n;
      auto left = static_cast<std::size_t>(n);
      while (left > 0) {
        const ssize_t m = ::splice(copy_pipe.r, nullptr, to.fd_, nullptr, left, 0);
        if (m > 0) {
          left -= static_cast<std::size_t>(m);
          got += static_cast<std::size_t>(m);
          to.host_pos_ += m;
          continue;
        }
        if (m < 0 && errno == EINTR) continue;
        if (m < 0 && not_supported(errno)) {
          // The output takes no pages from a pipe: what the pipe holds goes
          // through its buffer, and so does the rest.
          way = Way::Buffer;
          while (left > 0) {
            const ssize_t k = ::read(copy_pipe.r, to.buf_.get(), std::min(left, kBufferBytes));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            to.buf_len_ = static_cast<std::size_t>(k);
            if (!flush_writes(to)) break;
            left -= static_cast<std::size_t>(k);
            got += static_cast<std::size_t>(k);
          }
          if (left > 0) write_failed = true;
          break;
        }
        write_failed = true;
        break;
      }
      if (left > 0) copy_pipe.drop();  // what stays in it belongs to no later copy
      continue;
    }
    if (way == Way::Range) {
      const ssize_t n = ::copy_file_range(from.fd_, nullptr, to.fd_, nullptr, count - got, 0);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        from.host_pos_ += n;
        to.host_pos_ += n;
        continue;
      }
      if (n == 0) break;  // the end of the source
      if (errno == EINTR) continue;
      if (not_supported(errno)) {
        way = Way::Buffer;  // not between these two files: through the write buffer instead
        continue;
      }
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) write_failed = true;
      else read_failed = true;
      break;
    }
    const std::size_t want = std::min(count - got, kBufferBytes);
    const ssize_t n = ::read(from.fd_, to.buf_.get(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_failed = true;
    if (n <= 0) break;
    from.host_pos_ += n;
    to.buf_len_ = static_cast<std::size_t>(n);
    if (!flush_writes(to)) write_failed = true;
    else got += static_cast<std::size_t>(n);
  }
  from.pos_ += static_cast<std::int64_t>(got);
  to.pos_ += static_cast<std::int64_t>(got);
  if (write_failed) {
    Operating on(to.name_);
    to.failed_ = true;  // never put in place
    set_error(101);
  } else if (got < count) {
    Operating on(from.name_);
    set_error(100);
  }
  return got;
}

void seek(File& f, std::int64_t position) {
  Operating on(f.name_);
  f.opened_size_ = -1;
  if (!f.is_open()) {
    set_error(kFileNotOpen);
    return;
  }
  if (int e = fault(FileOp::Seek, f.name_, position, 0, nullptr)) {
    set_error(e);
    return;
  }
  if (position < 0) {
    set_error(f.writing_ ? kDiskWriteError : kDiskReadError);
    return;
  }
  if (f.writing_) {
    if (!flush_writes(f)) {
      f.failed_ = true;
      set_error(kDiskWriteError);
      return;
    }
  } else if (position >= f.host_pos_ - static_cast<std::int64_t>(f.buf_len_) && position <= f.host_pos_) {
    // Still inside the read buffer.
    f.buf_off_ = static_cast<std::size_t>(position - (f.host_pos_ - static_cast<std::int64_t>(f.buf_len_)));
    f.pos_ = position;
    return;
  }
  if (::lseek(f.fd_, position, SEEK_SET) < 0) {
    set_error(f.writing_ ? kDiskWriteError : kDiskReadError);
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
    set_error(kFileNotOpen);
    return 0;
  }
  // Asked before anything is read: the size the open has just seen.
  if (!f.writing_ && f.opened_size_ >= 0) return f.opened_size_;
  struct stat st{};
  if (fstat(f.fd_, &st) != 0) {
    set_error(kDiskReadError);
    return 0;
  }
  std::int64_t size = st.st_size;
  if (f.writing_) size = std::max(size, f.host_pos_ + static_cast<std::int64_t>(f.buf_len_));
  return size;
}

std::int64_t file_pos(File& f) {
  if (!f.is_open()) {
    set_error(kFileNotOpen);
    return 0;
  }
  return f.pos_;
}

void close(File& f) {
  Operating on(f.name_);
  if (!f.is_open()) {
    set_error(kFileNotOpen);
    return;
  }
  bool ok = true;
  int code = 0;
  if (int e = fault(FileOp::Close, f.name_, f.pos_, 0, nullptr)) {
    code = e;
    ok = false;
  }
  if (!f.writing_) {
    ::close(f.fd_);
    f.fd_ = -1;
    if (state().open_files > 0) --state().open_files;
    if (!ok) set_error(code != 0 ? code : kDiskReadError);
    return;
  }
  // Complete before it takes the name: the buffer written out, and the file
  // finished (its descriptor closed, where a hidden name holds it).
  if (f.failed_) ok = false;
  if (ok && !flush_writes(f)) ok = false;
  f.out_.set_listener(&table_follows_outputs);
  if (ok && !f.out_.complete()) ok = false;
  if (ok) {
    if (int e = fault(FileOp::Rename, f.name_, f.pos_, 0, nullptr)) {
      code = e;
      ok = false;
    } else if (!f.out_.place()) {
      // A file that proved incomplete at its close is a write error; the
      // placing's own failure says what it was.
      if (f.out_.failed_step() != OutputStep::Complete) code = errno_to_dos(f.out_.error(), true);
      ok = false;
    }
  }
  if (!ok) f.out_.abandon();
  f.fd_ = -1;
  if (state().open_files > 0) --state().open_files;
  if (!ok) set_error(code != 0 ? code : kDiskWriteError);
}

bool erase(std::string_view dos_name) {
  if (fault(FileOp::Delete, std::string(dos_name), 0, 0, nullptr) != 0) return false;
  Split s = split_name(dos_name);
  if (s.error != 0 || s.base.empty()) return false;
  std::string entry = find_entry(s.dir, s.base);
  if (entry.empty()) return false;
  std::string path = s.dir + "/" + entry;
  if (is_dir(path)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool exists(std::string_view dos_name) {
  Split s = split_name(dos_name);
  if (s.error != 0 || s.base.empty()) return false;
  std::string entry = find_entry(s.dir, s.base);
  return !entry.empty() && !is_dir(s.dir + "/" + entry);
}

FileId file_id(std::string_view dos_name) {
  Split s = split_name(dos_name);
  if (s.error != 0 || s.base.empty()) return {};
  std::string entry = find_entry(s.dir, s.base);
  struct stat st{};
  if (entry.empty() || stat((s.dir + "/" + entry).c_str(), &st) != 0) return {};
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

std::string host_path_of(std::string_view dos_name, bool must_exist, int* error) {
  Split s = split_name(dos_name);
  if (s.error != 0) {
    if (error != nullptr) *error = s.error;
    return {};
  }
  std::string entry = find_entry(s.dir, s.base);
  if (entry.empty()) {
    if (must_exist) {
      if (error != nullptr) *error = kFileNotFound;
      return {};
    }
    entry = s.base;
  }
  if (error != nullptr) *error = 0;
  return s.dir + "/" + entry;
}

// --- Names ----------------------------------------------------------------------

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool has_83_form(std::string_view n) {
  if (n.empty() || n.size() > 12) return false;
  std::size_t dot = n.find('.');
  std::string_view base = n.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos) {
    std::string_view ext = n.substr(dot + 1);
    if (ext.empty() || ext.size() > 3 || ext.find('.') != std::string_view::npos) return false;
    for (char c : ext) {
      if (!valid_83_char(static_cast<unsigned char>(c))) return false;
    }
  }
  for (char c : base) {
    if (!valid_83_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool matches_83_pattern(std::string_view pattern, std::string_view upper_name) {
  char p[11];
  char n[11];
  pattern_fields(upper_ascii(pattern), p);
  fields(upper_name, n);
  for (int i = 0; i < 11; ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

// --- Directory search -----------------------------------------------------------

bool find_first(std::string_view pattern, std::uint8_t attr_mask, SearchRec& rec) {
  rec = SearchRec{};
  Split s = split_name(pattern);
  if (s.error != 0) {
    rec.dos_error = s.error;
    return false;
  }
  // A name found by its exact spelling shows that the directory is there.
  struct stat seen{};
  const bool plain = !s.base.empty() && !has_wildcards(s.base);
  const std::string entry = plain ? find_entry(s.dir, s.base, &seen) : std::string();
  if (seen.st_mode == 0 && !is_dir(s.dir)) {
    rec.dos_error = kPathNotFound;
    return false;
  }
  if (s.base.empty()) {
    rec.dos_error = kFileNotFound;
    return false;
  }
  if (plain) {
    // Resolved exactly as open resolves it, so the check and the open agree.
    SearchRec::Entry e;
    const struct stat* known = S_ISLNK(seen.st_mode) || seen.st_mode == 0 ? nullptr : &seen;
    if (!entry.empty() && fill_entry(-1, s.dir, entry, e, known) && attr_admits(e.attr, attr_mask)) {
      rec.entries.push_back(e);
    }
  } else {
    // One pass over the directory: its names, sorted, then each match looked at
    // through the directory already open.
    DIR* d = opendir(s.dir.c_str());
    const int dfd = d != nullptr ? dirfd(d) : -1;
    std::vector<std::string> names;
    if (d != nullptr) {
      while (dirent* de = readdir(d)) {
        std::string n = de->d_name;
        if (n == "." || n == "..") continue;
        names.push_back(std::move(n));
      }
      std::sort(names.begin(), names.end());
    }
    const bool any = upper_ascii(s.base) == "*.*";
    const std::string dos_pattern = to_dos_name(s.base).value_or(s.base);
    for (const std::string& host_name : names) {
      // The name decides the match (as fill_entry names it); only a match is looked at.
      const std::optional<std::string> dos_name = to_dos_name(host_name);
      bool match = dos_name && has_83_form(*dos_name) ? matches_83_pattern(dos_pattern, upper_ascii(*dos_name))
                                                      : glob_match(s.base, host_name) || any;
      if (!match) continue;
      SearchRec::Entry e;
      if (!fill_entry(dfd, s.dir, host_name, e) || !attr_admits(e.attr, attr_mask)) continue;
      rec.entries.push_back(std::move(e));
    }
    if (d != nullptr) closedir(d);
  }
  if (rec.entries.empty()) {
    rec.dos_error = kFileNotFound;
    return false;
  }
  return take_next(rec);
}

bool find_next(SearchRec& rec) { return take_next(rec); }

}  // namespace host::dos
