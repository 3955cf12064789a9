#include "tools/ozview/png.h"

#include <fcntl.h>
#include <pthread.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <zlib.h>

#if OZ_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace ozview {

namespace {

struct File {
  std::FILE* f = nullptr;
  ~File() {
    if (f != nullptr) std::fclose(f);
  }
};

// The PNG stream is built in memory and written with one system call.
struct Memory {
  std::vector<std::uint8_t>* bytes;
  bool failed = false;
};

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* m = static_cast<Memory*>(png_get_io_ptr(png));
  try {
    m->bytes->insert(m->bytes->end(), data, data + length);
  } catch (...) {
    m->failed = true;
    png_error(png, "out of memory");
  }
}
void no_flush(png_structp) {}

}  // namespace

// What an encoder keeps from one picture to the next: the rows with their
// filter bytes, the compressed image data and the deflate state.
struct PngEncoder::State {
#if OZ_HAVE_ISAL
  isal_zstream stream;
  std::vector<std::uint8_t> rows, idat;
#endif
};

PngEncoder::PngEncoder() = default;
PngEncoder::~PngEncoder() = default;

namespace {

#if OZ_HAVE_ISAL
// The image data (a filter byte, 0 for none, before each row) compressed as a
// zlib stream by a fast deflate at its fastest level: files somewhat larger than
// the PNG library's own compression at its fastest (zlib level 1 with its RLE
// strategy), written several times faster.
bool compress_rows(PngEncoder::State& state, int width, int height, const std::uint8_t* pixels) {
  // The stream is not cleared first: the stream's start sets what it reads.
  try {
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    state.rows.resize(h * (w + 1));
    for (std::size_t y = 0; y < h; ++y) {
      std::uint8_t* row = state.rows.data() + y * (w + 1);
      row[0] = 0;
      std::memcpy(row + 1, pixels + y * w, w);
    }
    isal_zstream& z = state.stream;
    isal_deflate_init(&z);
    z.level = 0;  // needs no buffer of its own
    z.level_buf = nullptr;
    z.level_buf_size = 0;
    z.gzip_flag = IGZIP_ZLIB;
    z.end_of_stream = 1;
    z.flush = NO_FLUSH;
    z.next_in = nullptr;
    z.avail_in = 0;
    // Input of any size, in pieces the stream's counters hold.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    std::vector<std::uint8_t>& out = state.idat;
    std::size_t in = 0;
    out.resize(state.rows.size() / 4 + 1024);
    std::size_t done = 0;
    for (;;) {
      if (z.avail_in == 0 && in < state.rows.size()) {
        const std::size_t n = std::min(kPiece, state.rows.size() - in);
        z.next_in = state.rows.data() + in;
        z.avail_in = static_cast<std::uint32_t>(n);
        in += n;
        z.end_of_stream = in == state.rows.size() ? 1 : 0;
      }
      if (done == out.size()) out.resize(out.size() * 2);
      const std::size_t room = std::min(kPiece, out.size() - done);
      z.next_out = out.data() + done;
      z.avail_out = static_cast<std::uint32_t>(room);
      if (isal_deflate(&z) != COMP_OK) return false;
      done += room - z.avail_out;
      if (z.internal_state.state == ZSTATE_END) break;
    }
    out.resize(done);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
#endif

// libpng reports errors through longjmp; nothing with a destructor may live
// between setjmp and the calls that can jump, so the work is done in plain C style.
bool write_stream(PngEncoder::State& state, std::vector<std::uint8_t>& out, int width, int height,
                  const std::uint8_t* pixels, const Rgb8Palette& palette, std::string& error) {
#if OZ_HAVE_ISAL
  if (!compress_rows(state, width, height, pixels)) {
    error = "out of memory";
    return false;
  }
  const std::vector<std::uint8_t>& idat = state.idat;
#else
  (void)state;
#endif
  Memory memory{&out};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = memory.failed ? "out of memory" : "the PNG library failed";
    return false;
  }
  png_set_write_fn(png, &memory, append, no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[256];
  for (int i = 0; i < 256; ++i) {
    colours[i].red = palette[static_cast<std::size_t>(i * 3)];
    colours[i].green = palette[static_cast<std::size_t>(i * 3 + 1)];
    colours[i].blue = palette[static_cast<std::size_t>(i * 3 + 2)];
  }
  png_set_PLTE(png, info, colours, 256);
  png_byte transparent[1] = {0};  // index 0 fully transparent, the others opaque
  png_set_tRNS(png, info, transparent, 1, nullptr);
#if OZ_HAVE_ISAL
  // The PNG library writes the chunks; the image data comes compressed, in
  // chunks of at most 1 MiB, and the file ends as the library ends one.
  png_write_info(png, info);
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  for (std::size_t at = 0; at < idat.size(); at += kChunk) {
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), idat.data() + at, std::min(kChunk, idat.size() - at));
  }
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
#else
  // Indexed sprites compress best unfiltered, and their long runs of one index
  // need no more than run-length matching: the fastest zlib level with its RLE
  // strategy writes files about as small as the default, several times faster.
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width)));
  }
  png_write_end(png, info);
#endif
  png_destroy_write_struct(&png, &info);
  return true;
}

// All of it, whatever the system call takes at a time: 0, else the error number.
int write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The temporary files of the set being written, for a signal that ends the process.
std::atomic<std::atomic<const char*>*> g_listed{nullptr};
std::atomic<std::size_t> g_listed_count{0};

}  // namespace

void discard_unfinished_pngs() noexcept {
  std::atomic<const char*>* listed = g_listed.load();
  const std::size_t n = g_listed_count.load();
  if (listed == nullptr) return;
  for (std::size_t i = 0; i < n; ++i) {
    if (const char* p = listed[i].load()) ::unlink(p);
  }
}

namespace {

// Whether a file made without a name can be given one later: through its entry
// in /proc, which needs no privilege.
bool unnamed_files_named_later() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

std::string dir_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The signals that end the process, held while a named temporary file is made
// and listed, so that none is left behind unlisted.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
    pthread_sigmask(SIG_BLOCK, &ending, &before_);
  }
  ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

PngSet::PngSet(std::vector<std::string> targets)
    : targets_(std::move(targets)),
      temps_(targets_.size()),
      unnamed_(targets_.size(), -1),
      existed_(targets_.size(), 0),
      listed_(std::make_unique<std::atomic<const char*>[]>(targets_.size())) {
  for (std::size_t i = 0; i < targets_.size(); ++i) listed_[i].store(nullptr);
  // Files kept open until they are named: at most half of what the process may
  // have open; the others are named at once.
  rlimit limit{};
  std::size_t can_keep = 0;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 64) {
    can_keep = static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur / 2, 1 << 20));
  }
  unnamed_left_.store(unnamed_files_named_later() ? can_keep : 0);
  g_listed_count.store(0);
  g_listed.store(listed_.get());
  g_listed_count.store(targets_.size());
}

PngSet::~PngSet() {
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (unnamed_[i] >= 0) ::close(unnamed_[i]);  // a file without a name goes with it
    if (listed_[i].load() != nullptr) {
      ::unlink(temps_[i].c_str());
      listed_[i].store(nullptr);
    }
  }
  if (g_listed.load() == listed_.get()) {
    g_listed_count.store(0);
    g_listed.store(nullptr);
  }
}

int PngSet::name_hidden(std::size_t i, int fd) {
  // A hidden name of its own beside the target (process and a running number):
  // the file's own when fd is one without a name, else a new empty file's,
  // created exclusively with the permissions a new file gets.
  static std::atomic<unsigned> serial{0};
  const std::string& path = targets_[i];
  const auto slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::string tag = ".tmp" + std::to_string(getpid()) + "-";
  const EndingSignalsHeld held;
  int made = -1, error_number = EEXIST;
  for (int attempt = 0; attempt < 100 && error_number == EEXIST; ++attempt) {
    temps_[i].assign(path, 0, base).append(".").append(path, base).append(tag).append(std::to_string(serial++));
    if (fd >= 0) {
      error_number = ::linkat(AT_FDCWD, proc_path(fd).c_str(), AT_FDCWD, temps_[i].c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    } else {
      made = ::open(temps_[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      error_number = made >= 0 ? 0 : errno;
    }
  }
  if (error_number != 0) {
    errno = error_number;
    return -1;
  }
  listed_[i].store(temps_[i].c_str());
  return fd >= 0 ? fd : made;
}

std::string PngEncoder::encode(int width, int height, const std::uint8_t* pixels, const Rgb8Palette& palette,
                               std::vector<std::uint8_t>& out) {
  out.clear();
  if (width <= 0 || height <= 0 || pixels == nullptr) return "no pixels to write";
  std::string error;
  try {
    if (!state_) state_ = std::make_unique<State>();
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 4 + 1024);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  if (!write_stream(*state_, out, width, height, pixels, palette, error)) return error;
  return {};
}

std::string PngSet::write(std::size_t i, const std::vector<std::uint8_t>& png) {
  // A target that is not there yet takes the file with a link once all are
  // complete: until then it has no name, and nothing of it outlives the process
  // whatever ends it. One that is there is replaced in one step by a file of a
  // hidden name (see place()).
  int fd = -1;
  struct stat st{};
  const bool there = ::fstatat(AT_FDCWD, targets_[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  existed_[i] = there;
  bool keep = false;
  if (!there) {
    std::size_t left = unnamed_left_.load();
    while (left > 0 && !unnamed_left_.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) {
      fd = ::open(dir_of(targets_[i]).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (fd >= 0) {
        keep = true;
      } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return std::strerror(errno);
      } else {
        unnamed_left_.store(0);  // no such files here: named ones from now on
      }
    }
  }
  if (fd < 0) {
    fd = name_hidden(i, -1);
    if (fd < 0) return std::strerror(errno);
  }
  int error_number = write_all(fd, png.data(), png.size());
  if (error_number == 0 && keep) {
    unnamed_[i] = fd;
    return {};
  }
  if (::close(fd) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  if (error_number != 0) {
    errno = error_number;
    return std::strerror(error_number);
  }
  return {};
}

std::string PngSet::place(std::size_t i, int& error_number) {
  error_number = 0;
  // Not synced first: the files are views of their input, written again at
  // will, and a sync of every file would cost more than all the rest (see the
  // quirks list). They take their names only once all of them are complete.
  //
  // A name that is free is simply taken. An existing file is swapped with the
  // new one in one step and then removed from under the temporary name: a
  // rename over it would make the file system write the new file's data out
  // at once and free the old one's blocks while the directory is held, which
  // made a run over earlier output several times slower than the first.
  const char* target = targets_[i].c_str();
  if (const int fd = unnamed_[i]; fd >= 0) {
    if (::linkat(AT_FDCWD, proc_path(fd).c_str(), AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0) {
      ::close(fd);
      unnamed_[i] = -1;
      return {};
    }
    // Taken in the meantime: replaced as below, under a hidden name first.
    if (errno != EEXIST || name_hidden(i, fd) < 0) {
      error_number = errno;
      return targets_[i] + ": " + std::strerror(error_number);
    }
    ::close(fd);
    unnamed_[i] = -1;
    existed_[i] = 1;
  }
  if (listed_[i].load() == nullptr) return {};
  const char* temp = temps_[i].c_str();
  // A target that was there when the file was written is swapped at once;
  // one that has gone since takes the name as a free one does.
  int r = -1;
  errno = EEXIST;
  if (!existed_[i]) r = ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE);
  if (r != 0 && errno == EEXIST) {
    // A directory in the way fails as a rename over it would.
    struct stat st{};
    if (::fstatat(AT_FDCWD, target, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      error_number = EISDIR;
      return targets_[i] + ": " + std::strerror(error_number);
    }
    r = ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE);
    if (r == 0) {
      // The old file, now under the temporary name.
      if (::unlink(temp) != 0 && errno != ENOENT) {
        // Not a file after all (a directory put there meanwhile): put it back.
        error_number = errno == EISDIR || errno == EPERM ? EISDIR : errno;
        ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE);
        return targets_[i] + ": " + std::strerror(error_number);
      }
      listed_[i].store(nullptr);
      return {};
    }
    if (errno == ENOENT) r = ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE);
  }
  // No such renames on this file system: the plain one.
  if (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EEXIST)) {
    r = std::rename(temp, target);
  }
  if (r != 0) {
    error_number = errno;
    return targets_[i] + ": " + std::strerror(error_number);
  }
  listed_[i].store(nullptr);
  return {};
}

PngImage read_png(const std::string& path) {
  PngImage img;
  // The simplified API gives colours, not indices: read the file the long way.
  File in;
  in.f = std::fopen(path.c_str(), "rb");
  if (in.f == nullptr) return img;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_read_struct(&png, &info, nullptr);
    return img;
  }
  std::vector<std::uint8_t>* rows_out = &img.pixels;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    img = PngImage{};
    return img;
  }
  png_init_io(png, in.f);
  png_read_info(png, info);
  const auto w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  img.bit_depth = png_get_bit_depth(png, info);
  img.colour_type = png_get_color_type(png, info);
  png_colorp plte = nullptr;
  int entries = 0;
  if (png_get_PLTE(png, info, &plte, &entries) != 0) {
    for (int i = 0; i < entries; ++i) {
      img.palette.push_back(plte[i].red);
      img.palette.push_back(plte[i].green);
      img.palette.push_back(plte[i].blue);
    }
  }
  png_bytep trans = nullptr;
  int ntrans = 0;
  if (png_get_tRNS(png, info, &trans, &ntrans, nullptr) != 0 && trans != nullptr) {
    img.alpha.assign(trans, trans + ntrans);
  }
  if (img.bit_depth != 8 || w == 0 || h == 0 || w > 1u << 16 || h > 1u << 16) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngImage{};
  }
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  rows_out->assign(row_bytes * h, 0);
  for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, rows_out->data() + y * row_bytes, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  img.width = static_cast<int>(w);
  img.height = static_cast<int>(h);
  return img;
}

}  // namespace ozview
