/*
 * Gives the readers one view of their bytes, whether these come from a regular file, a stream on
 * standard input or a buffer in memory. Input::open checks what it was given and either keeps a
 * descriptor for reads on demand or takes the stream into memory whole. An Input is a window,
 * base_ and size_, on a shared Opened; part() makes smaller windows on the same one, and the
 * descriptor is closed when the last of them goes. The first read error is kept in the Opened, so
 * it shows through each window.
 */
#include "tools/ozview/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/exit_codes.h"

namespace ozview {

// "a.ozs" gives ".", "/a.ozs" gives "/", and "pics/a.ozs" gives "pics".
std::string dir_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the last dot counts: "a.b.pcx" gives "a.b". A name that starts with its only dot is kept
// whole, so the stem does not become empty.
std::string stem_of(const std::string& name) {
  const std::string base = base_of(name);
  const auto dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

struct Input::Opened {
  std::string shown;
  bool is_stdin = false;
  int fd = -1;                 // a regular file's; -1 for a stream read whole
  std::size_t start = 0;       // where the file's bytes start (standard input redirected mid-file)
  std::shared_ptr<const std::vector<std::uint8_t>> stream;  // a stream's bytes
  // Mutable and atomic, since the const read_at records errors here and several Inputs may share
  // the object.
  mutable std::atomic<int> error{0};
  ~Opened() {
    // Standard input is borrowed and stays open.
    if (fd > STDERR_FILENO) ::close(fd);
  }
};

namespace {

// What is wrong with a path that stat() or open() refused, and with one that
// is no regular file: worded as the other programs word it.
InputFailure refused(const std::string& path, int e) {
  if (e == ENOENT) return {path + ": no such file", exit_codes::kNoInput};
  if (e == ENOTDIR) return {path + ": no such file (a part of its path is not a folder)", exit_codes::kNoInput};
  return {path + ": cannot be read: " + std::strerror(e), exit_codes::kNoInput};
}

InputFailure not_a_file(const std::string& path, mode_t mode) {
  if (S_ISDIR(mode)) return {path + ": a folder, not a file", exit_codes::kNoInput};
  const char* kind = S_ISFIFO(mode) ? "a FIFO" : S_ISSOCK(mode) ? "a socket" : "a device";
  return {path + ": not a plain file (" + std::string(kind) + "): a stream is read from standard input (-)",
          exit_codes::kNoInput};
}

// A stream read whole, up to the limit and one byte more to see that it goes on.
std::optional<std::vector<std::uint8_t>> read_stream(int fd, const std::string& shown, InputFailure& failure) {
  std::vector<std::uint8_t> bytes;
  std::size_t got = 0;
  for (;;) {
    // The buffer grows only when full: 64 KiB, 128 KiB and so on, up to the limit plus one byte.
    // Filling that last byte proves the stream too long, while a stream of exactly the limit ends
    // with a read of 0 and is accepted.
    if (got == bytes.size()) {
      if (bytes.size() > kStreamLimitBytes) break;
      bytes.resize(std::min(std::max<std::size_t>(bytes.size() * 2, 64 * 1024), kStreamLimitBytes + 1));
    }
    // At least one byte is asked for each time, so a result of 0 can only mean the end.
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Opened without blocking by whoever handed it over: wait for data.
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n < 0) {
      failure = {shown + ": a read failed: " + std::strerror(errno), exit_codes::kIoErr};
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kStreamLimitBytes) {
    failure = {shown + " brings more than " + std::to_string(kStreamLimitBytes >> 20) +
                   " MiB, more than a picture or animation may be: name its file instead",
               exit_codes::kDataErr};
    return std::nullopt;
  }
  bytes.resize(got);
  bytes.shrink_to_fit();
  return bytes;
}

}  // namespace

// Returns nothing on failure, with `failure` holding the message and the exit code. An early
// return also drops the Opened, which closes the descriptor if one was opened.
std::optional<Input> Input::open(const std::string& path, InputFailure& failure) {
  auto opened = std::make_shared<Opened>();
  opened->is_stdin = path == "-";
  opened->shown = opened->is_stdin ? "standard input" : path;
  const std::string& shown = opened->shown;
  struct stat st{};
  if (opened->is_stdin) {
    if (::fstat(STDIN_FILENO, &st) != 0) {
      failure = refused(shown, errno);
      return std::nullopt;
    }
    // Reading a terminal would leave the program waiting for typed input.
    if (::isatty(STDIN_FILENO) == 1) {
      failure = {"standard input is a terminal: give the file through a pipe or a redirection, or name it",
                 exit_codes::kUsage};
      return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
      failure = not_a_file(shown, st.st_mode);
      return std::nullopt;
    }
    opened->fd = STDIN_FILENO;
  } else {
    // Looked at before it is opened: a device or a FIFO is never opened at all.
    if (::stat(path.c_str(), &st) != 0) {
      failure = refused(path, errno);
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
      failure = not_a_file(path, st.st_mode);
      return std::nullopt;
    }
    // The path may have changed since stat(). O_NONBLOCK keeps the open from hanging on a FIFO put
    // in its place, and the fstat below checks what was really opened.
    opened->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened->fd < 0 || ::fstat(opened->fd, &st) != 0) {
      failure = refused(path, errno);
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
      failure = not_a_file(path, st.st_mode);
      return std::nullopt;
    }
  }
  Input in;
  if (S_ISREG(st.st_mode)) {
    // With redirected input at position 200 of a 1000-byte file, start is 200 and the size 800. If
    // the position cannot be told, lseek gives -1 and the file counts from 0.
    const off_t at = opened->is_stdin ? ::lseek(STDIN_FILENO, 0, SEEK_CUR) : 0;
    opened->start = at > 0 ? static_cast<std::size_t>(at) : 0;
    const auto size = static_cast<std::size_t>(st.st_size);
    in.size_ = size > opened->start ? size - opened->start : 0;
  } else {
    auto bytes = read_stream(opened->fd, shown, failure);
    if (!bytes) return std::nullopt;
    in.size_ = bytes->size();
    opened->stream = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    opened->fd = -1;
  }
  in.opened_ = std::move(opened);
  return in;
}

Input Input::from_bytes(std::vector<std::uint8_t> bytes, std::string shown) {
  auto opened = std::make_shared<Opened>();
  opened->shown = std::move(shown);
  Input in;
  // Taken before the bytes are moved away.
  in.size_ = bytes.size();
  opened->stream = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  in.opened_ = std::move(opened);
  return in;
}

const std::string& Input::shown() const { return opened_->shown; }
bool Input::is_stdin() const { return opened_->is_stdin; }
int Input::error() const { return opened_->error.load(std::memory_order_relaxed); }

// Returns the number of bytes copied, which is less than n at the end of the window, after a read
// error or when the file has shrunk. Callers must compare it with what they asked for.
std::size_t Input::read_at(std::uint8_t* to, std::size_t n, std::size_t at) const {
  if (at >= size_ || n == 0) return 0;  // (an empty buffer may have no address at all)
  // Written as a subtraction, so that a huge n cannot make at + n wrap around.
  n = std::min(n, size_ - at);
  if (opened_->stream) {
    std::memcpy(to, opened_->stream->data() + base_ + at, n);
    return n;
  }
  std::size_t got = 0;
  while (got < n) {
    // pread leaves the file position alone, so windows that share the descriptor can read in any
    // order.
    const ssize_t r = ::pread(opened_->fd, to + got, n - got, static_cast<off_t>(opened_->start + base_ + at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int none = 0;
      // The exchange succeeds only while the error is still 0, so later errors do not replace the
      // first.
      opened_->error.compare_exchange_strong(none, errno, std::memory_order_relaxed);
    }
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// The span points into the stream or into whole_, so it must not outlive the Input. A file is read
// on the first call and kept for the next; the span can be shorter than size_ when the read was.
std::span<const std::uint8_t> Input::bytes() const {
  if (opened_->stream) return std::span<const std::uint8_t>(opened_->stream->data() + base_, size_);
  if (!whole_) {
    auto all = std::make_shared<std::vector<std::uint8_t>>(size_);
    all->resize(read_at(all->data(), size_, 0));  // a file that shrank meanwhile ends where it ends
    whole_ = std::move(all);
  }
  return std::span<const std::uint8_t>(whole_->data(), whole_->size());
}

std::vector<std::uint8_t> Input::head(std::size_t n) const {
  std::vector<std::uint8_t> b(std::min(n, size_));
  b.resize(read_at(b.data(), b.size(), 0));
  return b;
}

// Both values are clamped to this window: of 1000 bytes, part(900, 200) holds the last 100 and
// part(1200, 50) is empty. The offset is added to base_, so parts of parts work. whole_ is not
// passed on, so a part of a file reads its own bytes.
Input Input::part(std::size_t at, std::size_t size) const {
  Input p;
  p.opened_ = opened_;
  p.base_ = base_ + std::min(at, size_);
  p.size_ = std::min(size, size_ - std::min(at, size_));
  return p;
}

}  // namespace ozview
