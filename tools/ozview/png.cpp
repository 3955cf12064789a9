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

// libpng reports errors through longjmp; nothing with a destructor may live
// between setjmp and the calls that can jump, so the work is done in plain C style.
bool encode(std::FILE* f, int width, int height, const std::uint8_t* pixels, const Rgb8Palette& palette,
            std::string& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = "the PNG library failed";
    return false;
  }
  png_init_io(png, f);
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

std::string PngSet::create(std::size_t i) {
  // A hidden name of its own beside the target (process and a running number),
  // created exclusively with the permissions a new file gets.
  static std::atomic<unsigned> serial{0};
  const std::string& path = targets_[i];
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The signals that end the process wait while a file is made and listed, so
  // that none is left behind unlisted.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temps_[i] = dir + "." + base + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    fd = ::open(temps_[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  const int error_number = errno;
  if (fd >= 0) {
    fds_[i] = fd;
    listed_[i].store(temps_[i].c_str());
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) return std::strerror(error_number);
  return {};
}

std::string PngSet::create_all() {
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (fds_[i] >= 0) continue;
    std::string error = create(i);
    if (!error.empty()) return targets_[i] + ": " + error;
  }
  return {};
}

std::string PngSet::write(std::size_t i, int width, int height, const std::vector<std::uint8_t>& pixels,
                          const Rgb8Palette& palette) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return "no pixels to write";
  }
  if (fds_[i] < 0) {
    std::string error = create(i);
    if (!error.empty()) return error;
  }
  const int fd = fds_[i];
  fds_[i] = -1;
  std::string error;
  File out;
  out.f = fdopen(fd, "wb");
  if (out.f == nullptr) {
    error = std::strerror(errno);
    ::close(fd);
  } else if (encode(out.f, width, height, pixels.data(), palette, error)) {
    if (std::fflush(out.f) != 0) error = std::strerror(errno);
  }
  if (out.f != nullptr && std::fclose(out.f) != 0 && error.empty()) error = std::strerror(errno);
  out.f = nullptr;
  return error;
}

std::string PngSet::place(int& error_number) {
  error_number = 0;
  // Not synced first: the files are views of their input, written again at
  // will, and a sync of every file would cost more than all the rest (see the
  // quirks list). They take their names only once all of them are complete.
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (listed_[i].load() == nullptr) continue;
    if (std::rename(temps_[i].c_str(), targets_[i].c_str()) != 0) {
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
  std::string error = set.write(0, width, height, pixels, palette);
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
