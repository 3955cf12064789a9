#include "tools/ozview/png.h"

#include <fcntl.h>
#include <pthread.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#ifndef OZ_PNG_LEVEL
#define OZ_PNG_LEVEL 1
#endif
#ifndef OZ_PNG_STRATEGY
#define OZ_PNG_STRATEGY Z_RLE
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

// libpng reports errors through longjmp; nothing with a destructor may live
// between setjmp and the calls that can jump, so the work is done in plain C style.
bool encode(std::vector<std::uint8_t>& out, int width, int height, const std::uint8_t* pixels,
            const Rgb8Palette& palette, std::string& error) {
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
  // Indexed sprites compress best unfiltered, and their long runs of one index
  // need no more than run-length matching: the fastest zlib level with its RLE
  // strategy writes files about as small as the default, several times faster.
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_compression_level(png, OZ_PNG_LEVEL);
  png_set_compression_strategy(png, OZ_PNG_STRATEGY);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width)));
  }
  png_write_end(png, info);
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

PngSet::PngSet(std::vector<std::string> targets)
    : targets_(std::move(targets)),
      temps_(targets_.size()),
      fds_(targets_.size(), -1),
      listed_(std::make_unique<std::atomic<const char*>[]>(targets_.size())) {
  for (std::size_t i = 0; i < targets_.size(); ++i) listed_[i].store(nullptr);
  g_listed_count.store(0);
  g_listed.store(listed_.get());
  g_listed_count.store(targets_.size());
}

PngSet::~PngSet() {
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (fds_[i] >= 0) ::close(fds_[i]);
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

std::string PngSet::create(std::size_t i, const std::string& tag) {
  // A hidden name of its own beside the target (process and a running number),
  // created exclusively with the permissions a new file gets.
  static std::atomic<unsigned> serial{0};
  const std::string& path = targets_[i];
  const auto slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  // The signals that end the process wait while a file is made and listed, so
  // that none is left behind unlisted.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temps_[i].assign(path, 0, base).append(".").append(path, base).append(tag).append(std::to_string(serial++));
    fd = ::open(temps_[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  const int error_number = errno;
  if (fd >= 0) {
    fds_[i] = fd;
    listed_[i].store(temps_[i].c_str());
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) {
    errno = error_number;
    return std::strerror(error_number);
  }
  return {};
}

std::string PngSet::create_all() {
  const std::string tag = ".tmp" + std::to_string(getpid()) + "-";
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    std::string error = create(i, tag);
    if (!error.empty()) {
      const int error_number = errno;
      create_error_ = error_number;
      created_.store(kCreationFailed | i);
      created_.notify_all();
      errno = error_number;
      return targets_[i] + ": " + error;
    }
    created_.store(i + 1);
    created_.notify_all();
  }
  return {};
}

std::string PngSet::write(std::size_t i, int width, int height, const std::vector<std::uint8_t>& pixels,
                          const Rgb8Palette& palette) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    errno = EINVAL;
    return "no pixels to write";
  }
  // Compressed first, while the files are still being created.
  std::vector<std::uint8_t> png;
  png.reserve(pixels.size() / 4 + 1024);
  std::string error;
  if (!encode(png, width, height, pixels.data(), palette, error)) {
    errno = ENOMEM;
    return error;
  }
  for (std::size_t c = created_.load(); c <= i || (c & kCreationFailed) != 0; c = created_.load()) {
    if ((c & kCreationFailed) != 0) {
      if ((c & ~kCreationFailed) > i) break;
      errno = create_error_;
      return "not created";
    }
    created_.wait(c);
  }
  const int fd = fds_[i];
  fds_[i] = -1;
  int error_number = write_all(fd, png.data(), png.size());
  if (::close(fd) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  if (error_number != 0) {
    errno = error_number;
    return std::strerror(error_number);
  }
  return {};
}

std::string PngSet::place(int& error_number) {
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
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (listed_[i].load() == nullptr) continue;
    const char* temp = temps_[i].c_str();
    const char* target = targets_[i].c_str();
    int r = ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE);
    if (r != 0 && errno == EEXIST) {
      r = ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE);
      if (r == 0) {
        if (::unlink(temp) != 0) {
          // Not a file (a directory): put it back and fail as a rename would.
          error_number = errno == EISDIR || errno == EPERM ? EISDIR : errno;
          ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE);
          return targets_[i] + ": " + std::strerror(error_number);
        }
        listed_[i].store(nullptr);
        continue;
      }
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
  }
  return {};
}

std::string write_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& pixels,
                      const Rgb8Palette& palette) {
  PngSet set({path});
  std::string error = set.create_all();
  if (!error.empty()) return std::strerror(errno);
  error = set.write(0, width, height, pixels, palette);
  if (!error.empty()) return error;
  int error_number = 0;
  error = set.place(error_number);
  return error.empty() ? error : std::strerror(error_number);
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
