// The data copy from file to file (copy_data): the bytes and errors of a
// block_read followed by a block_write, with the kernel moving the bytes where it
// can. Three ways, the first that works between the two files:
//
//   way      how                                         when it gives way
//   Pipe     splice() into the copies' pipe, then out    the source cannot be spliced from
//            of it into the output                       (-> Range), the output cannot be
//                                                        spliced into (-> Buffer)
//   Range    copy_file_range() from file to file         not between these files (-> Buffer)
//   Buffer   read() into the output's buffer, write()    (the last way)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/dos_copy.h"
#include "platform/dos_internal.h"

namespace host::dos {

bool CopyPipe::ready() {
  if (r_ >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  r_ = fds[0];
  w_ = fds[1];
  int got = ::fcntl(w_, F_SETPIPE_SZ, 1 << 20);
  if (got < 0) got = ::fcntl(w_, F_GETPIPE_SZ);
  size_ = got > 0 ? static_cast<std::size_t>(got) : 4096;
  return true;
}

void CopyPipe::drop() {
  if (r_ >= 0) ::close(r_);
  if (w_ >= 0) ::close(w_);
  r_ = -1;
  w_ = -1;
  size_ = 0;
}

namespace {

bool not_supported(int e) { return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF; }

enum class Way { Pipe, Range, Buffer, Done };
enum class Failure { None, Read, Write };

}  // namespace

// One copy under way: each pass moves what it can and says which way the next
// one goes (Done: the source ended, or a failure).
struct DataCopy {
  File& from;
  File& to;
  std::size_t count;
  CopyPipe& pipe;
  std::size_t got = 0;
  Failure failure = Failure::None;

  Way by_pipe();
  Way by_range();
  Way by_buffer();
  std::size_t pour_from_pipe(std::size_t left, Way* next);
  std::size_t drain_pipe_through_buffer(std::size_t left);

  std::size_t run() {
    Way way = pipe.ready() ? Way::Pipe : Way::Range;
    while (way != Way::Done && got < count) {
      switch (way) {
        case Way::Pipe: way = by_pipe(); break;
        case Way::Range: way = by_range(); break;
        case Way::Buffer: way = by_buffer(); break;
        case Way::Done: break;
      }
    }
    return got;
  }
};

Way DataCopy::by_pipe() {
  const ssize_t n = ::splice(from.fd_, nullptr, pipe.write_end(), nullptr, std::min(count - got, pipe.size()), 0);
  if (n == 0) return Way::Done;  // the end of the source
  if (n < 0) {
    if (errno == EINTR) return Way::Pipe;
    if (not_supported(errno) || errno == EAGAIN) return Way::Range;
    failure = Failure::Read;
    return Way::Done;
  }
  from.host_pos_ += n;
  Way next = Way::Pipe;
  const std::size_t left = pour_from_pipe(static_cast<std::size_t>(n), &next);
  if (left > 0) pipe.drop();  // what stays in it belongs to no later copy
  return failure != Failure::None ? Way::Done : next;
}

// What the pipe holds into the output; returns what is left in it.
std::size_t DataCopy::pour_from_pipe(std::size_t left, Way* next) {
  while (left > 0) {
    const ssize_t m = ::splice(pipe.read_end(), nullptr, to.fd_, nullptr, left, 0);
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
      *next = Way::Buffer;
      left = drain_pipe_through_buffer(left);
      if (left > 0) failure = Failure::Write;
      return left;
    }
    failure = Failure::Write;
    return left;
  }
  return left;
}

std::size_t DataCopy::drain_pipe_through_buffer(std::size_t left) {
  while (left > 0) {
    const ssize_t k = ::read(pipe.read_end(), to.buf_.get(), std::min(left, kBufferBytes));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    to.buf_len_ = static_cast<std::size_t>(k);
    if (!flush_writes(to)) break;
    left -= static_cast<std::size_t>(k);
    got += static_cast<std::size_t>(k);
  }
  return left;
}

Way DataCopy::by_range() {
  const ssize_t n = ::copy_file_range(from.fd_, nullptr, to.fd_, nullptr, count - got, 0);
  if (n > 0) {
    got += static_cast<std::size_t>(n);
    from.host_pos_ += n;
    to.host_pos_ += n;
    return Way::Range;
  }
  if (n == 0) return Way::Done;  // the end of the source
  if (errno == EINTR) return Way::Range;
  if (not_supported(errno)) return Way::Buffer;  // not between these two files
  failure = errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? Failure::Write : Failure::Read;
  return Way::Done;
}

Way DataCopy::by_buffer() {
  const std::size_t want = std::min(count - got, kBufferBytes);
  const ssize_t n = ::read(from.fd_, to.buf_.get(), want);
  if (n < 0 && errno == EINTR) return Way::Buffer;
  if (n < 0) failure = Failure::Read;
  if (n <= 0) return Way::Done;
  from.host_pos_ += n;
  to.buf_len_ = static_cast<std::size_t>(n);
  if (!flush_writes(to)) {
    failure = Failure::Write;
    return Way::Done;
  }
  got += static_cast<std::size_t>(n);
  return Way::Buffer;
}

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
  DataCopy copy{from, to, count, state().copy_pipe};
  {
    Operating on(to.name_);
    if (!flush_writes(to)) copy.failure = Failure::Write;
  }
  const std::size_t got = copy.failure == Failure::None ? copy.run() : 0;
  from.pos_ += static_cast<std::int64_t>(got);
  to.pos_ += static_cast<std::int64_t>(got);
  if (copy.failure == Failure::Write) {
    Operating on(to.name_);
    to.failed_ = true;  // never put in place
    set_error(DosError::DiskWriteError);
  } else if (got < count) {
    Operating on(from.name_);
    set_error(DosError::DiskReadError);
  }
  return got;
}

}  // namespace host::dos
