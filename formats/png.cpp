#include "formats/png.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "formats/colour_map.h"
#include "formats/png_chunks.h"

namespace formats::png {

namespace {

constexpr std::size_t kIhdrDataOffset = 16;  // signature, the IHDR chunk's length and type

// The bytes libpng reads, handed out by its read callback; nothing past the end.
struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  bool ran_out = false;
  char message[256] = {};
};

void read_bytes(png_structp png, png_bytep out, std::size_t n) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (src->bytes.size() - src->at < n) {
    src->ran_out = true;
    png_error(png, "the data ended");
  }
  std::memcpy(out, src->bytes.data() + src->at, n);
  src->at += n;
}

// libpng's errors end in a longjmp back to the step that called it; the
// message is kept. Its warnings (an ancillary chunk with a wrong CRC, a palette
// index past PLTE) are not printed: such a file still decodes.
void keep_error(png_structp png, png_const_charp message) {
  auto* src = static_cast<Source*>(png_get_error_ptr(png));
  if (!src->ran_out) std::snprintf(src->message, sizeof src->message, "%s", message);
  png_longjmp(png, 1);
}
void ignore_warning(png_structp, png_const_charp) {}

// One file's libpng state. A step that calls libpng is a function of its own,
// with setjmp at its top and no local that needs a destructor, so that libpng's
// longjmp on an error skips nothing that had to be undone.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) {
    src_.bytes = bytes;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src_, keep_error, ignore_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ != nullptr && info_ != nullptr) {
      png_set_read_fn(png_, &src_, read_bytes);
      // The limits are checked here, after the header, with their own message.
      png_set_user_limits(png_, 0x7FFFFFFF, 0x7FFFFFFF);
    }
  }
  ~Reader() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool ready() const { return png_ != nullptr && info_ != nullptr; }

  // The signature and every chunk up to the first IDAT.
  bool read_header() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_info(png_, info_);
    return true;
  }

  // The pixels, one row pointer a row of row_bytes, then the chunks up to IEND.
  bool read_pixels(png_bytep* rows, std::size_t row_bytes, bool indexed) {
    if (setjmp(png_jmpbuf(png_))) return false;
    if (indexed) {
      png_set_packing(png_);  // 1, 2 and 4 bits: one byte a pixel, the value kept
    } else {
      png_set_expand(png_);   // grey below 8 bits scaled to 8; a tRNS key becomes alpha
      png_set_strip_16(png_);  // 16 bits: the high byte
      png_set_gray_to_rgb(png_);
      png_set_add_alpha(png_, 0xFF, PNG_FILLER_AFTER);  // opaque where the file has no alpha
    }
    png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    if (png_get_rowbytes(png_, info_) != row_bytes) png_error(png_, "unexpected row size");
    png_read_image(png_, rows);
    png_read_end(png_, nullptr);
    return true;
  }

  // What went wrong in the last step.
  DecodeError error() const {
    if (!ready()) return DecodeError{ErrorKind::Damaged, 0, "out of memory for the PNG reader"};
    if (src_.ran_out) {
      return DecodeError{ErrorKind::Damaged, src_.bytes.size(), "the PNG data ends before its IEND chunk"};
    }
    // libpng reads ahead in blocks: the offset is where its reading had come to.
    return DecodeError{ErrorKind::Damaged, src_.at, std::string("damaged PNG data: ") + src_.message};
  }

  // The header's fields, PLTE and tRNS into `image`.
  void describe(Image& image) const {
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0;
    png_get_IHDR(png_, info_, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    image.width = static_cast<int>(std::min<png_uint_32>(w, 0x7FFFFFFF));
    image.height = static_cast<int>(std::min<png_uint_32>(h, 0x7FFFFFFF));
    image.bit_depth = depth;
    image.colour_type = type;
    image.indexed = type == PNG_COLOR_TYPE_PALETTE;
    png_colorp colours = nullptr;
    int count = 0;
    if (image.indexed && png_get_PLTE(png_, info_, &colours, &count) != 0) {
      image.palette_entries = std::clamp(count, 0, 256);
      for (int i = 0; i < image.palette_entries; ++i) {
        const auto at = static_cast<std::size_t>(3 * i);
        image.palette[at] = colours[i].red;
        image.palette[at + 1] = colours[i].green;
        image.palette[at + 2] = colours[i].blue;
      }
    }
    png_bytep alpha = nullptr;
    int alpha_count = 0;
    png_color_16p key = nullptr;
    const bool trns = png_get_tRNS(png_, info_, &alpha, &alpha_count, &key) != 0;
    if (image.indexed && trns && alpha != nullptr) {
      for (int i = 0; i < std::clamp(alpha_count, 0, 256); ++i) image.entry_alpha[static_cast<std::size_t>(i)] = alpha[i];
    }
    image.has_alpha = !image.indexed && ((type & PNG_COLOR_MASK_ALPHA) != 0 || trns);
  }

  std::size_t position() const { return src_.at; }

 private:
  Source src_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

DecodeError in_frame(std::size_t frame, DecodeError e) {
  e.what = "frame " + std::to_string(frame + 1) + ": " + e.what;
  return e;
}

// The size in IHDR, the first chunk, against the limits before libpng reads on.
std::optional<DecodeError> check_size(std::span<const std::uint8_t> bytes, const Limits& limits) {
  constexpr std::size_t kSizeEnd = kIhdrDataOffset + 8;
  if (!chunks::has_signature(bytes) || bytes.size() < kSizeEnd ||
      chunks::get_be32(bytes.data() + 12) != chunks::type_code("IHDR")) {
    return std::nullopt;  // libpng says what is wrong
  }
  const std::uint64_t w = chunks::get_be32(bytes.data() + kIhdrDataOffset);
  const std::uint64_t h = chunks::get_be32(bytes.data() + kIhdrDataOffset + 4);
  if (auto too_large = canvas_too_large(limits, w, h, 1)) {
    return DecodeError{ErrorKind::TooLarge, kIhdrDataOffset, *too_large};
  }
  return std::nullopt;
}

Result<Image> start(std::span<const std::uint8_t> bytes, Reader& reader, const Limits& limits) {
  if (auto too_large = check_size(bytes, limits)) return *too_large;
  if (!reader.ready() || !reader.read_header()) return reader.error();
  Image image;
  reader.describe(image);
  return image;
}

}  // namespace

bool sniff(std::span<const std::uint8_t> bytes) { return chunks::has_signature(bytes); }

Result<Image> read_info(std::span<const std::uint8_t> bytes, const Limits& limits) {
  Reader reader(bytes);
  return start(bytes, reader, limits);
}

Result<Image> read_image(std::span<const std::uint8_t> bytes, const Limits& limits) {
  Reader reader(bytes);
  Result<Image> started = start(bytes, reader, limits);
  if (!started.ok()) return started;
  Image& image = started.value();
  const auto w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
  const std::size_t row_bytes = image.indexed ? w : 4 * w;
  image.pixels.assign(row_bytes * h, 0);
  std::vector<png_bytep> rows(h);
  for (std::size_t y = 0; y < h; ++y) rows[y] = image.pixels.data() + y * row_bytes;
  if (!reader.read_pixels(rows.data(), row_bytes, image.indexed)) return reader.error();
  image.data_end = reader.position();
  return started;
}

std::vector<std::uint8_t> to_rgba(const Image& image) {
  if (!image.indexed) return image.pixels;
  std::vector<std::uint8_t> rgba(4 * image.pixels.size());
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const std::uint8_t index = image.pixels[i];
    std::uint8_t* p = rgba.data() + 4 * i;
    if (index < image.palette_entries) {
      std::memcpy(p, image.palette.data() + 3 * static_cast<std::size_t>(index), 3);
      p[3] = image.entry_alpha[index];
    } else {
      p[0] = p[1] = p[2] = 0;  // an entry the file leaves out is black
      p[3] = 255;
    }
  }
  return rgba;
}

Result<IndexedFrames> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
  Result<Image> read = read_image(bytes, options.limits);
  if (!read.ok()) return read.error();
  Image& image = read.value();
  IndexedFrames out;
  out.width = image.width;
  out.height = image.height;
  out.data_end = image.data_end;
  Frame frame;
  if (image.indexed) {
    out.indexed = true;
    out.palette = image.palette;
    out.palette_entries = image.palette_entries;
    out.entry_alpha = image.entry_alpha;
    frame.pixels = std::move(image.pixels);
  } else {
    ColourMapper mapper(options.colours, image.has_alpha, false);
    if (auto e = mapper.map(image.pixels, image.width, image.height, 0, image.data_end, frame.pixels)) return *e;
    out.palette = mapper.palette();
    out.palette_entries = mapper.entries();
  }
  out.frames.push_back(std::move(frame));
  return out;
}

Result<IndexedFrames> decode_sequence(std::span<const std::span<const std::uint8_t>> files,
                                      const DecodeOptions& options) {
  const Limits& limits = options.limits;
  if (files.empty()) return DecodeError{ErrorKind::Unsupported, 0, "no frames"};
  if (files.size() > limits.max_frames) {
    return DecodeError{ErrorKind::TooLarge, 0,
                       std::to_string(files.size()) + " frames, more than " + std::to_string(limits.max_frames)};
  }
  // The headers first: one size, and whether the indices can be kept.
  std::vector<Image> infos;
  infos.reserve(files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    Result<Image> info = read_info(files[k], limits);
    if (!info.ok()) return in_frame(k, info.error());
    const Image& first = k == 0 ? info.value() : infos.front();
    if (info.value().width != first.width || info.value().height != first.height) {
      return in_frame(k, DecodeError{ErrorKind::Unsupported, kIhdrDataOffset,
                                     "it is " + std::to_string(info.value().width) + "x" +
                                         std::to_string(info.value().height) + ", frame 1 is " +
                                         std::to_string(first.width) + "x" + std::to_string(first.height)});
    }
    infos.push_back(std::move(info.value()));
  }
  const Image& first = infos.front();
  if (auto too_large = canvas_too_large(limits, static_cast<std::uint64_t>(first.width),
                                        static_cast<std::uint64_t>(first.height), files.size())) {
    return DecodeError{ErrorKind::TooLarge, kIhdrDataOffset, *too_large};
  }
  const bool keep = std::all_of(infos.begin(), infos.end(), [&](const Image& i) {
    return i.indexed && i.palette_entries == first.palette_entries && i.palette == first.palette &&
           i.entry_alpha == first.entry_alpha;
  });
  const bool has_alpha = std::any_of(infos.begin(), infos.end(), [](const Image& i) {
    return i.has_alpha || (i.indexed && std::any_of(i.entry_alpha.begin(), i.entry_alpha.end(),
                                                    [](std::uint8_t a) { return a != 255; }));
  });
  ColourMapper mapper(options.colours, has_alpha, true);
  IndexedFrames out;
  out.width = first.width;
  out.height = first.height;
  out.indexed = keep;
  for (std::size_t k = 0; k < files.size(); ++k) {
    Result<Image> read = read_image(files[k], limits);
    if (!read.ok()) return in_frame(k, read.error());
    Image& image = read.value();
    Frame frame;
    if (keep) {
      frame.pixels = std::move(image.pixels);
    } else {
      const std::vector<std::uint8_t> rgba = image.indexed ? to_rgba(image) : std::move(image.pixels);
      if (auto e = mapper.map(rgba, image.width, image.height, k, image.data_end, frame.pixels)) return *e;
    }
    out.frames.push_back(std::move(frame));
    out.data_end = image.data_end;
  }
  if (keep) {
    out.palette = first.palette;
    out.palette_entries = first.palette_entries;
    out.entry_alpha = first.entry_alpha;
  } else {
    out.palette = mapper.palette();
    out.palette_entries = mapper.entries();
  }
  return out;
}

}  // namespace formats::png
