#include "tools/ozview/png.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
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

}  // namespace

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
