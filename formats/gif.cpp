/*
 * Turns GIF bytes in memory into whole-canvas frames by running giflib over the same bytes twice.
 * The first pass walks the records without decoding pixels, checks every size against the limits
 * and finds out whether the file's own indices can stay. The second draws each image on a shared
 * canvas, copies the canvas out as a frame, and then applies the image's disposal so that the next
 * one starts from the right picture. A graphic control block is carried from its extension to the
 * image that follows and then dropped, in both passes alike.
 */
#include "formats/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "formats/colour_map.h"

namespace formats::gif {

namespace {

constexpr std::size_t kScreenSizeOffset = 6;  // after "GIF89a"

// The bytes giflib reads, handed out by its read callback; nothing past the end.
struct Source {
  std::span<const std::uint8_t> bytes;
  // Never passes bytes.size(), so the subtraction in read_bytes cannot wrap.
  std::size_t at = 0;
  // Stays set once a read came up short; error() then reports truncation rather than giflib's own
  // code.
  bool ran_out = false;
};

// giflib learns of the end of the data from a short count. With 10 bytes left and n = 255, 10 are
// copied, ran_out is set and 10 is returned.
int read_bytes(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<Source*>(gif->UserData);
  if (n <= 0) return 0;
  std::size_t count = static_cast<std::size_t>(n);
  if (count > src->bytes.size() - src->at) {
    src->ran_out = true;
    count = src->bytes.size() - src->at;
  }
  // An empty span may have a null data pointer, which memcpy must not get even for 0 bytes.
  if (count > 0) std::memcpy(out, src->bytes.data() + src->at, count);
  src->at += count;
  return static_cast<int>(count);
}

// The graphic control block before an image, if there was one.
struct Control {
  bool present = false;
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  int transparent() const { return present ? gcb.TransparentColor : NO_TRANSPARENT_COLOR; }
  int disposal() const { return present ? gcb.DisposalMode : DISPOSAL_UNSPECIFIED; }
  // The file counts in 1/100 s: a delay of 7 becomes 70 ms.
  std::uint32_t delay_ms() const { return present ? static_cast<std::uint32_t>(std::max(gcb.DelayTime, 0)) * 10 : 0; }
};

// One pass of giflib over the file.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) {
    // Must come before DGifOpen, which already reads the header and the screen through read_bytes.
    src_.bytes = bytes;
    gif_ = DGifOpen(&src_, read_bytes, &open_error_);
  }
  ~Reader() {
    int ignored = 0;
    if (gif_ != nullptr) DGifCloseFile(gif_, &ignored);
  }
  // giflib keeps the address of src_, and the destructor closes gif_: a copy would read through
  // the other object and close the same handle twice.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  GifFileType* gif() const { return gif_; }
  std::size_t position() const { return src_.at; }

  // What went wrong in the last giflib call.
  DecodeError error() const {
    if (src_.ran_out) return DecodeError{ErrorKind::Damaged, src_.bytes.size(), "the GIF data ends before its trailer"};
    // When the open failed there is no handle to ask, so the code DGifOpen stored is used.
    const int code = gif_ != nullptr ? gif_->Error : open_error_;
    const char* text = GifErrorString(code);
    return DecodeError{ErrorKind::Damaged, src_.at, std::string("damaged GIF data: ") + (text != nullptr ? text : "?")};
  }

  // Passes over an extension; a graphic control block is kept in `gcb`.
  bool read_extension(Control& control, bool& bad_gcb) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
      Control c;
      // block[0] is the sub-block's length and the data starts at block + 1. Decoding goes into a
      // local, so a malformed block leaves `control` as it was, while a later good one replaces an
      // earlier one.
      if (DGifExtensionToGCB(block[0], block + 1, &c.gcb) == GIF_ERROR) {
        bad_gcb = true;
      } else {
        c.present = true;
        control = c;
      }
    }
    // The remaining sub-blocks have to be read up to the terminator, where giflib hands back null;
    // otherwise the next record type would be read from the middle of this extension.
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return false;
    }
    return true;
  }

  // Passes over an image's LZW data without decoding it.
  bool skip_image_data() {
    int code_size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif_, &code_size, &block) == GIF_ERROR) return false;
    // As with extensions, reading to the null block leaves the input at the next record.
    while (block != nullptr) {
      if (DGifGetCodeNext(gif_, &block) == GIF_ERROR) return false;
    }
    return true;
  }

 private:
  Source src_;
  GifFileType* gif_ = nullptr;
  int open_error_ = 0;
};

std::string frame_name(std::size_t index) { return "frame " + std::to_string(index + 1); }

// A local table takes precedence over the global one. The result is null when the image has
// neither, which both passes check before using it.
const ColorMapObject* table_of(const GifFileType* gif) {
  return gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
}

// Compares contents, not pointers, so local tables that repeat the same colours count as one. The
// length matters too: 4 colours and 8 colours differ even if the first 4 agree. Neither argument
// may be null.
bool same_table(const ColorMapObject* a, const ColorMapObject* b) {
  if (a->ColorCount != b->ColorCount) return false;
  for (int i = 0; i < a->ColorCount; ++i) {
    const GifColorType &x = a->Colors[i], &y = b->Colors[i];
    if (x.Red != y.Red || x.Green != y.Green || x.Blue != y.Blue) return false;
  }
  return true;
}

// What the first pass finds: whether the indices can be kept, and that the
// frames fit the limits.
struct Survey {
  std::size_t frames = 0;
  bool one_table = true;
  bool transparent_zero = true;  // no frame's transparent index is other than 0
  bool any_transparent = false;
};

Result<Survey> survey(std::span<const std::uint8_t> bytes, const Limits& limits) {
  Reader r(bytes);
  if (r.gif() == nullptr) return r.error();
  GifFileType* gif = r.gif();
  const auto screen_w = static_cast<std::uint64_t>(std::max(gif->SWidth, 0));
  const auto screen_h = static_cast<std::uint64_t>(std::max(gif->SHeight, 0));
  if (screen_w == 0 || screen_h == 0) {
    return DecodeError{ErrorKind::Damaged, kScreenSizeOffset,
                       "the GIF's screen is " + std::to_string(screen_w) + "x" + std::to_string(screen_h)};
  }
  // Asked with a count of 1, so an oversized screen fails before any record is read.
  if (auto too_large = canvas_too_large(limits, screen_w, screen_h, 1)) {
    return DecodeError{ErrorKind::TooLarge, kScreenSizeOffset, *too_large};
  }
  Survey s;
  ColorMapObject* first_table = nullptr;  // a copy: giflib frees a local table at the next image
  Control control;
  struct MapGuard {
    // A reference, because first_table is still null here: the copy made later is the one to free,
    // on whichever return is taken.
    ColorMapObject*& map;
    ~MapGuard() { GifFreeMapObject(map); }
  } guard{first_table};
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    // Taken before the record is read, so the errors below point at its first byte rather than
    // past it.
    const std::size_t record_at = r.position();
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return r.error();
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      bool bad_gcb = false;
      if (!r.read_extension(control, bad_gcb)) return r.error();
      if (bad_gcb) return DecodeError{ErrorKind::Damaged, record_at, "a graphic control block is not 4 bytes"};
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return r.error();
    if (DGifGetImageHeader(gif) == GIF_ERROR) return r.error();
    // Counted before the check, so this image's own canvas is in the sum. With the default limits
    // an 8192x8192 screen has room for 16 frames (2^30 / 2^26), and the 17th image fails here.
    const std::size_t index = s.frames++;
    if (auto too_large = canvas_too_large(limits, screen_w, screen_h, s.frames)) {
      return DecodeError{ErrorKind::TooLarge, record_at, *too_large};
    }
    const GifImageDesc& d = gif->Image;
    // An image may be larger than the screen it is clipped to, and decode() sizes its row buffer
    // and row list from these, so they need a check of their own.
    if (d.Width > limits.max_width || d.Height > limits.max_height) {
      return DecodeError{ErrorKind::TooLarge, record_at,
                         frame_name(index) + " is " + std::to_string(d.Width) + "x" + std::to_string(d.Height) +
                             ", more than " + std::to_string(limits.max_width) + "x" +
                             std::to_string(limits.max_height)};
    }
    const ColorMapObject* table = table_of(gif);
    if (table == nullptr) return DecodeError{ErrorKind::Damaged, record_at, frame_name(index) + " has no colour table"};
    if (first_table == nullptr) {
      first_table = GifMakeMapObject(table->ColorCount, table->Colors);
      if (first_table == nullptr) return DecodeError{ErrorKind::Damaged, record_at, "out of memory for a colour table"};
    } else if (!same_table(first_table, table)) {
      s.one_table = false;
    }
    if (control.transparent() != NO_TRANSPARENT_COLOR) {
      s.any_transparent = true;
      // Index 0 is already the sprites' transparent colour, so it does not stand in the way of
      // keeping the indices; a transparent index of 5, say, does.
      if (control.transparent() != 0) s.transparent_zero = false;
    }
    control = Control{};  // a graphic control block is for the image after it only
    if (!r.skip_image_data()) return r.error();
  }
  if (s.frames == 0) return DecodeError{ErrorKind::Damaged, r.position(), "the GIF holds no image"};
  return s;
}

// The screen and the frames drawn on it, one byte a pixel (indices kept) or four (RGBA8).
class Screen {
 public:
  // The canvas starts as all zeros: index 0 with one byte a pixel, alpha 0 with four. Either way
  // it is transparent until something is drawn.
  Screen(int width, int height, bool keep_indices)
      : width_(static_cast<std::size_t>(width)),
        height_(static_cast<std::size_t>(height)),
        px_(keep_indices ? 1 : 4),
        canvas_(width_ * height_ * px_, 0) {}

  struct Rect {
    std::size_t x = 0, y = 0, w = 0, h = 0;
  };
  // The frame's rectangle clipped to the screen.
  Rect clip(const GifImageDesc& d) const {
    Rect r;
    // The corner is clamped first, so the subtractions below cannot wrap. On a screen 100 wide,
    // Left 90 and Width 20 give x 90, w 10; Left 120 gives x 100, w 0.
    r.x = std::min(static_cast<std::size_t>(std::max(d.Left, 0)), width_);
    r.y = std::min(static_cast<std::size_t>(std::max(d.Top, 0)), height_);
    r.w = std::min(static_cast<std::size_t>(std::max(d.Width, 0)), width_ - r.x);
    r.h = std::min(static_cast<std::size_t>(std::max(d.Height, 0)), height_ - r.y);
    return r;
  }

  // One row of the image, its pixels from the image's left edge, at screen row y.
  void draw_row(const Rect& r, std::size_t y, const GifPixelType* row, int transparent, const ColorMapObject* table) {
    std::uint8_t* dst = canvas_.data() + (y * width_ + r.x) * px_;
    for (std::size_t x = 0; x < r.w; ++x, dst += px_) {
      const GifPixelType index = row[x];
      // NO_TRANSPARENT_COLOR is -1, which no pixel byte equals, so without a transparent index
      // every pixel is drawn.
      if (index == transparent) continue;
      if (px_ == 1) {
        *dst = index;
      } else if (index < table->ColorCount) {
        dst[0] = table->Colors[index].Red;
        dst[1] = table->Colors[index].Green;
        dst[2] = table->Colors[index].Blue;
        dst[3] = 255;
      } else {
        dst[0] = dst[1] = dst[2] = 0;  // an entry the table leaves out is black
        dst[3] = 255;
      }
    }
  }

  // A rectangle wholly off the screen has no pixels to save, put back or clear.
  void save(const Rect& r) {
    if (r.w == 0) return;
    // The copy is packed, rows of r.w pixels without the screen's stride, so restore() must get
    // the same rectangle as the save() before it. One buffer is enough, since a frame is put back
    // before the next one is drawn.
    saved_.resize(r.w * r.h * px_);
    for (std::size_t y = 0; y < r.h; ++y) std::memcpy(saved_.data() + y * r.w * px_, at(r, y), r.w * px_);
  }
  void restore(const Rect& r) {
    if (r.w == 0) return;
    for (std::size_t y = 0; y < r.h; ++y) std::memcpy(at(r, y), saved_.data() + y * r.w * px_, r.w * px_);
  }
  void clear(const Rect& r) {
    if (r.w == 0) return;
    for (std::size_t y = 0; y < r.h; ++y) std::memset(at(r, y), 0, r.w * px_);
  }

  const std::vector<std::uint8_t>& pixels() const { return canvas_; }

 private:
  // Here y counts from the rectangle's top, while draw_row takes a row of the screen.
  std::uint8_t* at(const Rect& r, std::size_t y) { return canvas_.data() + ((r.y + y) * width_ + r.x) * px_; }
  // Declared before canvas_, because members are initialised in this order and the canvas size is
  // computed from these three.
  std::size_t width_, height_, px_;
  std::vector<std::uint8_t> canvas_, saved_;
};

// The rows of an image in the order they are stored: interlaced images hold
// every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<std::size_t> row_order(std::size_t height, bool interlaced) {
  std::vector<std::size_t> order;
  order.reserve(height);
  if (!interlaced) {
    for (std::size_t y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  // A height of 10 gives 0 8, 4, 2 6, 1 3 5 7 9. In a short image a pass that starts past the last
  // row adds nothing.
  static constexpr std::size_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (std::size_t y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  }
  return order;
}

}  // namespace

bool sniff(std::span<const std::uint8_t> bytes) {
  // The length test comes first, so memcmp never reads past a shorter input.
  return bytes.size() >= 6 && (std::memcmp(bytes.data(), "GIF87a", 6) == 0 || std::memcmp(bytes.data(), "GIF89a", 6) == 0);
}

Result<IndexedFrames> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
  Result<Survey> surveyed = survey(bytes, options.limits);
  if (!surveyed.ok()) return surveyed.error();
  const Survey& s = surveyed.value();
  // Decides the canvas format for the whole file: one byte a pixel when true, RGBA8 and the mapper
  // when false.
  const bool keep = s.one_table && s.transparent_zero;

  Reader r(bytes);
  if (r.gif() == nullptr) return r.error();
  GifFileType* gif = r.gif();
  IndexedFrames out;
  out.width = gif->SWidth;
  out.height = gif->SHeight;
  out.indexed = keep;
  out.frames.reserve(s.frames);
  Screen screen(out.width, out.height, keep);
  ColourMapper mapper(options.colours, s.any_transparent, true);
  Control control;
  std::vector<GifPixelType> row;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return r.error();
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      bool bad_gcb = false;
      if (!r.read_extension(control, bad_gcb)) return r.error();
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageHeader(gif) == GIF_ERROR) return r.error();
    // The first pass read the same bytes and counted these very images: past
    // its count (which the limits passed) nothing is drawn.
    const std::size_t index = out.frames.size();
    if (index == s.frames) return DecodeError{ErrorKind::Damaged, r.position(), "more images than the first pass found"};
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* table = table_of(gif);
    if (table == nullptr) return DecodeError{ErrorKind::Damaged, r.position(), frame_name(index) + " has no colour table"};
    // The survey found all tables equal, so the first image's stands for them all.
    if (keep && out.frames.empty()) {
      out.palette_entries = std::min(table->ColorCount, 256);
      for (int i = 0; i < out.palette_entries; ++i) {
        const auto at = static_cast<std::size_t>(3 * i);
        out.palette[at] = table->Colors[i].Red;
        out.palette[at + 1] = table->Colors[i].Green;
        out.palette[at + 2] = table->Colors[i].Blue;
      }
    }
    // These are read before `control` is reset below, so the block does not carry over to the next
    // image.
    const int transparent = control.transparent();
    const int disposal = control.disposal();
    Frame frame;
    frame.duration_ms = control.delay_ms();
    control = Control{};
    const Screen::Rect rect = screen.clip(d);
    // Has to happen before any row is drawn, or the image itself would be saved.
    if (disposal == DISPOSE_PREVIOUS) screen.save(rect);
    if (d.Width <= 0 || d.Height <= 0) {
      if (!r.skip_image_data()) return r.error();
    } else {
      row.resize(static_cast<std::size_t>(d.Width));
      for (const std::size_t y : row_order(static_cast<std::size_t>(d.Height), d.Interlace)) {
        // Rows that fall below the screen are decoded as well: the LZW data is one stream, and
        // giflib reaches the next record only after the last pixel. With 10 screen rows, Top 6 and
        // Height 8, rows 4 to 7 are read and dropped.
        if (DGifGetLine(gif, row.data(), d.Width) == GIF_ERROR) return r.error();
        if (y < rect.h) screen.draw_row(rect, rect.y + y, row.data(), transparent, table);
      }
    }
    if (keep) {
      frame.pixels = screen.pixels();
    } else if (auto e = mapper.map(screen.pixels(), out.width, out.height, index, r.position(), frame.pixels)) {
      return *e;
    }
    out.frames.push_back(std::move(frame));
    // Disposal comes after the frame was copied out, so it shows in the next frame's canvas and
    // not in this one.
    if (disposal == DISPOSE_BACKGROUND) screen.clear(rect);
    if (disposal == DISPOSE_PREVIOUS) screen.restore(rect);
  }
  if (out.frames.size() != s.frames) return DecodeError{ErrorKind::Damaged, r.position(), "fewer images than the first pass found"};
  if (!keep) {
    out.palette = mapper.palette();
    out.palette_entries = mapper.entries();
  }
  out.data_end = r.position();
  return out;
}

}  // namespace formats::gif
