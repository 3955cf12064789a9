/*
 * Splits an animated PNG into chunks in one forward pass, rebuilds each frame as a plain PNG and
 * draws it on a canvas that lasts from frame to frame. decode keeps at most one frame pending: an
 * fcTL opens it, data chunks add pieces, and the next fcTL or IEND closes it through
 * Animation::add. There the pieces are decoded and blended, the canvas is copied out as the
 * finished frame, and the dispose op prepares it for the next one. Chunk data is held as spans, so
 * the input bytes must stay in place throughout. The first error ends the decoding.
 */
#include "formats/apng.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "formats/colour_map.h"
#include "formats/png.h"
#include "formats/png_chunks.h"

namespace formats::apng {

namespace {

using chunks::get_be16;
using chunks::get_be32;
using chunks::type_code;

constexpr std::uint32_t kIhdr = type_code("IHDR");
constexpr std::uint32_t kPlte = type_code("PLTE");
constexpr std::uint32_t kTrns = type_code("tRNS");
constexpr std::uint32_t kIdat = type_code("IDAT");
constexpr std::uint32_t kIend = type_code("IEND");
constexpr std::uint32_t kActl = type_code("acTL");
constexpr std::uint32_t kFctl = type_code("fcTL");
constexpr std::uint32_t kFdat = type_code("fdAT");

constexpr std::size_t kIhdrBytes = 13, kActlBytes = 8, kFctlBytes = 26, kSequenceBytes = 4;
// The largest size the PNG format allows, which also lets finish convert width and height to int
// without loss.
constexpr std::uint32_t kMaxDimension = 0x7FFFFFFFu;
constexpr int kIndexedColourType = 3;

enum class Dispose : std::uint8_t { None = 0, Background = 1, Previous = 2 };
enum class Blend : std::uint8_t { Source = 0, Over = 1 };

struct FrameControl {
  std::size_t offset = 0;  // of its fcTL chunk
  std::uint32_t width = 0, height = 0, x = 0, y = 0;
  std::uint32_t duration_ms = 0;
  Dispose dispose = Dispose::None;
  Blend blend = Blend::Source;
  bool is_default_image = false;  // its data is the IDAT chunks
};

// A piece of a frame's compressed data, and where it lies in the file.
struct Piece {
  // The place of the first data byte itself, past the chunk header and, for an fdAT, past the
  // sequence number too.
  std::size_t file_offset = 0;
  std::span<const std::uint8_t> data;
};

DecodeError damaged(std::size_t offset, std::string what) {
  return DecodeError{ErrorKind::Damaged, offset, std::move(what)};
}

// Indices count from 0 and messages from 1: index 0 reads "frame 1".
std::string frame_name(std::size_t index) { return "frame " + std::to_string(index + 1); }

// Reads up to byte 25 without a size check, so the caller must have made sure that the chunk holds
// 26 bytes. The sequence number in the first four is left to check_sequence. A frame that comes
// back is not empty, lies wholly on the canvas and has known ops; the drawing code relies on this
// and checks no bounds of its own.
Result<FrameControl> read_frame_control(const chunks::Chunk& c, std::uint32_t canvas_w, std::uint32_t canvas_h,
                                        std::size_t index) {
  const std::uint8_t* d = c.data.data();
  FrameControl f;
  f.offset = c.offset;
  f.width = get_be32(d + 4);
  f.height = get_be32(d + 8);
  f.x = get_be32(d + 12);
  f.y = get_be32(d + 16);
  const std::uint32_t num = get_be16(d + 20);
  const std::uint32_t den = get_be16(d + 22) == 0 ? 100 : get_be16(d + 22);
  // Rounds to the nearest millisecond: a delay of 1/30 gives (1000 + 15) / 30 = 33, and 5/0, read
  // as 5/100, gives 50. The largest numerator makes 65535000, which fits 32 bits easily.
  f.duration_ms = (num * 1000 + den / 2) / den;
  // The chunk's data begins after 4 bytes of length and 4 of type, so at + 4 is the width field
  // and at + 24 the dispose op.
  const std::size_t at = c.offset + 8;
  if (f.width == 0 || f.height == 0) return damaged(at + 4, frame_name(index) + " is empty");
  // In 64 bits, the sums cannot wrap.
  if (std::uint64_t{f.x} + f.width > canvas_w || std::uint64_t{f.y} + f.height > canvas_h) {
    return damaged(at + 4, frame_name(index) + "'s rectangle " + std::to_string(f.width) + "x" +
                               std::to_string(f.height) + " at (" + std::to_string(f.x) + "," + std::to_string(f.y) +
                               ") leaves the " + std::to_string(canvas_w) + "x" + std::to_string(canvas_h) +
                               " canvas");
  }
  // Both op bytes are range-checked before the casts, so the enums hold named values and nothing
  // else.
  if (d[24] > 2) return damaged(at + 24, frame_name(index) + " has dispose op " + std::to_string(d[24]));
  if (d[25] > 1) return damaged(at + 25, frame_name(index) + " has blend op " + std::to_string(d[25]));
  f.dispose = static_cast<Dispose>(d[24]);
  f.blend = static_cast<Blend>(d[25]);
  return f;
}

// The canvas and the frames drawn on it so far.
class Animation {
 public:
  // Needs the full 13 bytes of IHDR. Both the span and the options are kept by reference and must
  // outlive the object.
  Animation(std::span<const std::uint8_t> ihdr, const DecodeOptions& options) : ihdr_(ihdr), options_(options) {
    width_ = get_be32(ihdr.data());
    height_ = get_be32(ihdr.data() + 4);
    indexed_ = ihdr[9] == kIndexedColourType;
    // Bit 2 of the colour type marks an alpha channel: types 4 (grey with alpha) and 6 (RGBA) have
    // it.
    has_alpha_ = (ihdr[9] & 4) != 0;
  }

  // Must run before the first add: that call builds the colour mapper from has_alpha_, and a later
  // change would not reach it.
  void set_shared(std::span<const std::uint8_t> plte, std::span<const std::uint8_t> trns, bool has_trns) {
    plte_ = plte;
    trns_ = trns;
    has_trns_ = has_trns;
    if (has_trns) has_alpha_ = true;
  }

  // Decodes the frame's data and draws it; the canvas after it is the next frame.
  std::optional<DecodeError> add(const FrameControl& f, std::span<const Piece> pieces);

  // Moves the frames out, so it can be called once, after the last add. An indexed file returns
  // its own palette and entry alphas; any other returns the palette that the mapper gathered over
  // all the frames.
  IndexedFrames finish(std::size_t data_end) {
    IndexedFrames out;
    out.width = static_cast<int>(width_);
    out.height = static_cast<int>(height_);
    out.data_end = data_end;
    out.indexed = indexed_;
    if (indexed_) {
      out.palette = palette_;
      out.palette_entries = palette_entries_;
      out.entry_alpha = entry_alpha_;
    } else if (mapper_) {
      out.palette = mapper_->palette();
      out.palette_entries = mapper_->entries();
    }
    out.frames = std::move(frames_);
    return out;
  }

 private:
  // A plain PNG of the frame: its IHDR, the shared PLTE and tRNS, its data as IDAT.
  std::vector<std::uint8_t> frame_stream(const FrameControl& f, std::span<const Piece> pieces);
  std::size_t file_offset(std::size_t stream_offset, const FrameControl& f) const;
  void save_rectangle(const FrameControl& f);
  void restore_rectangle(const FrameControl& f);
  void clear_rectangle(const FrameControl& f);

  // Ties one IDAT body of the rebuilt stream to the place in the file it was copied from, for
  // file_offset.
  struct Segment {
    std::size_t stream_at = 0, file_at = 0, length = 0;
  };

  std::span<const std::uint8_t> ihdr_, plte_, trns_;
  const DecodeOptions& options_;
  std::uint32_t width_ = 0, height_ = 0;
  bool indexed_ = false, has_alpha_ = false, has_trns_ = false;
  std::size_t pixel_bytes() const { return indexed_ ? 1 : 4; }
  // The canvas stays empty until the first frame has decoded, and add takes emptiness as the sign
  // to set up the palette or the mapper. saved_ holds one frame's rectangle, its rows packed
  // without gaps.
  std::vector<std::uint8_t> canvas_, saved_;
  std::vector<Segment> segments_;
  Rgb8Palette palette_{};
  int palette_entries_ = 0;
  std::array<std::uint8_t, 256> entry_alpha_ = IndexedFrames::filled_alpha();
  // Built once and shared by all frames, so that an index means the same colour in each of them.
  std::optional<ColourMapper> mapper_;
  std::vector<Frame> frames_;
};

std::vector<std::uint8_t> Animation::frame_stream(const FrameControl& f, std::span<const Piece> pieces) {
  std::vector<std::uint8_t> s(chunks::kSignature.begin(), chunks::kSignature.end());
  std::vector<std::uint8_t> ihdr;
  chunks::put_be32(ihdr, f.width);
  chunks::put_be32(ihdr, f.height);
  // Only the two sizes are replaced. The five bytes after them (bit depth, colour type,
  // compression, filter, interlace) hold for every frame of the file.
  ihdr.insert(ihdr.end(), ihdr_.begin() + 8, ihdr_.end());
  chunks::append_chunk(s, kIhdr, ihdr);
  if (!plte_.empty()) chunks::append_chunk(s, kPlte, plte_);
  if (has_trns_) chunks::append_chunk(s, kTrns, trns_);
  segments_.clear();
  for (const Piece& p : pieces) {
    // Taken before the chunk is appended: s.size() is where its header will start, and its data
    // follows 8 bytes later.
    segments_.push_back({s.size() + 8, p.file_offset, p.data.size()});
    chunks::append_chunk(s, kIdat, p.data);
  }
  chunks::append_chunk(s, kIend, {});
  return s;
}

// Where a place in the rebuilt stream lies in the file: within a piece of data,
// or the fcTL before its data.
std::size_t Animation::file_offset(std::size_t stream_offset, const FrameControl& f) const {
  // With no PLTE or tRNS the first data byte is at 8 + 25 + 8 = 41. If that piece has 100 bytes
  // and lies at 500 in the file, stream offset 60 maps to 519, and 143, inside the CRC, is held at
  // the piece's end, 600. An offset below 41 gives the fcTL.
  std::size_t at = f.offset;
  for (const Segment& s : segments_) {
    if (s.stream_at > stream_offset) break;
    at = s.file_at + std::min(stream_offset - s.stream_at, s.length);
  }
  return at;
}

void Animation::save_rectangle(const FrameControl& f) {
  const std::size_t px = pixel_bytes(), row = f.width * px;
  saved_.resize(row * f.height);
  for (std::size_t y = 0; y < f.height; ++y) {
    std::memcpy(saved_.data() + y * row, canvas_.data() + ((f.y + y) * width_ + f.x) * px, row);
  }
}

// Puts back what save_rectangle stored, so it needs the same frame and no other save in between.
void Animation::restore_rectangle(const FrameControl& f) {
  const std::size_t px = pixel_bytes(), row = f.width * px;
  for (std::size_t y = 0; y < f.height; ++y) {
    std::memcpy(canvas_.data() + ((f.y + y) * width_ + f.x) * px, saved_.data() + y * row, row);
  }
}

// Zero bytes serve both pixel forms: index 0 in an indexed canvas, transparent black in RGBA.
void Animation::clear_rectangle(const FrameControl& f) {
  const std::size_t px = pixel_bytes(), row = f.width * px;
  for (std::size_t y = 0; y < f.height; ++y) std::memset(canvas_.data() + ((f.y + y) * width_ + f.x) * px, 0, row);
}

// The order of steps matters: decode and check, save what "previous" needs, draw, store the
// finished canvas, and only then dispose. On an error the canvas may be half drawn, so the caller
// has to give up the whole animation.
std::optional<DecodeError> Animation::add(const FrameControl& f, std::span<const Piece> pieces) {
  const std::size_t index = frames_.size();
  if (pieces.empty()) return damaged(f.offset, frame_name(index) + " has no image data");
  const std::vector<std::uint8_t> stream = frame_stream(f, pieces);
  Result<png::Image> decoded = png::read_image(stream, options_.limits);
  if (!decoded.ok()) {
    DecodeError e = decoded.error();
    // The decoder counts from the start of the rebuilt stream; the caller needs a place in the
    // real file.
    e.offset = file_offset(e.offset, f);
    e.what = frame_name(index) + ": " + e.what;
    return e;
  }
  const png::Image& image = decoded.value();
  // Colour errors are reported at the end of the frame's data, since a decoded pixel has no single
  // place in the compressed bytes.
  const std::size_t data_end = pieces.back().file_offset + pieces.back().data.size();
  // The stream's IHDR is the frame's size and the file's colour type, so libpng
  // hands back exactly that; the rectangle is drawn only when it did.
  if (image.width != static_cast<int>(f.width) || image.height != static_cast<int>(f.height) ||
      image.indexed != indexed_ || image.pixels.size() != std::size_t{f.width} * f.height * pixel_bytes()) {
    return damaged(f.offset, frame_name(index) + " does not decode to its rectangle");
  }
  if (canvas_.empty()) {
    // The limits were checked against the frame count before the first frame.
    canvas_.assign(std::size_t{width_} * height_ * pixel_bytes(), 0);
    if (indexed_) {
      // Taking the palette from the first frame is enough, as every frame's stream is given the
      // same PLTE and tRNS.
      palette_ = image.palette;
      palette_entries_ = image.palette_entries;
      entry_alpha_ = image.entry_alpha;
    } else {
      mapper_.emplace(options_.colours, has_alpha_, true);
    }
  }
  // "Previous" on the first frame puts back the empty canvas: a clear.
  const Dispose dispose = f.dispose == Dispose::Previous && index == 0 ? Dispose::Background : f.dispose;
  // Saved before any pixel is drawn, or the restore at the end would put back the new frame
  // instead of the old canvas.
  if (dispose == Dispose::Previous) save_rectangle(f);
  const std::size_t px = pixel_bytes();
  for (std::size_t y = 0; y < f.height; ++y) {
    const std::uint8_t* src = image.pixels.data() + y * f.width * px;
    std::uint8_t* dst = canvas_.data() + ((f.y + y) * width_ + f.x) * px;
    if (f.blend == Blend::Source) {
      // Transparent pixels are copied too and so erase what was there. A partly transparent one
      // also lands on the canvas, where the mapper refuses it.
      std::memcpy(dst, src, f.width * px);
      continue;
    }
    for (std::size_t x = 0; x < f.width; ++x, src += px, dst += px) {
      if (indexed_) {
        if (entry_alpha_[*src] != 0) *dst = *src;
        continue;
      }
      if (src[3] == 0) continue;
      if (src[3] != 255) {
        return DecodeError{ErrorKind::Colours, data_end,
                           "pixel (" + std::to_string(f.x + x) + "," + std::to_string(f.y + y) + ") of " +
                               frame_name(index) + " is partly transparent (alpha " + std::to_string(src[3]) +
                               "): a sprite pixel is either opaque or transparent"};
      }
      std::memcpy(dst, src, 4);
    }
  }
  Frame frame;
  frame.duration_ms = f.duration_ms;
  if (indexed_) {
    // The canvas is copied, not moved, because the next frame is drawn over it.
    frame.pixels = canvas_;
  } else if (auto e = mapper_->map(canvas_, static_cast<int>(width_), static_cast<int>(height_), index, data_end,
                                   frame.pixels)) {
    return e;
  }
  frames_.push_back(std::move(frame));
  // Disposal comes after the frame has been stored, so it shows only in the frames that follow.
  if (dispose == Dispose::Background) clear_rectangle(f);
  if (dispose == Dispose::Previous) restore_rectangle(f);
  return std::nullopt;
}

}  // namespace

// Walks the chunks only as far as the first IDAT or IEND. A chunk that cannot be read counts as
// "not animated" here; decode is the one to report it.
bool sniff(std::span<const std::uint8_t> bytes) {
  if (!chunks::has_signature(bytes)) return false;
  for (std::size_t at = chunks::kSignature.size();;) {
    Result<chunks::Chunk> c = chunks::read_chunk(bytes, at, false);
    if (!c.ok() || c.value().type == kIdat || c.value().type == kIend) return false;
    if (c.value().type == kActl) return true;
    at = c.value().end;
  }
}

// Checks the order of chunks as it goes, and hands out frames only when IEND is reached with the
// count that acTL promised.
Result<IndexedFrames> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
  if (!chunks::has_signature(bytes)) {
    const std::size_t n = std::min(bytes.size(), chunks::kSignature.size());
    // Input that breaks off within a correct signature is told apart from another kind of file:
    // its first 5 bytes alone give an error at offset 5. Empty input falls in this case as well,
    // at offset 0.
    if (n < chunks::kSignature.size() && std::equal(bytes.begin(), bytes.end(), chunks::kSignature.begin())) {
      return damaged(n, "the data ends inside the PNG signature");
    }
    return damaged(0, "not a PNG file: no PNG signature");
  }
  std::size_t at = chunks::kSignature.size();
  Result<chunks::Chunk> first = chunks::read_chunk(bytes, at, true);
  if (!first.ok()) return first.error();
  const chunks::Chunk ihdr = first.value();
  if (ihdr.type != kIhdr || ihdr.data.size() != kIhdrBytes) return damaged(at, "the PNG does not start with IHDR");
  const std::uint32_t width = get_be32(ihdr.data.data()), height = get_be32(ihdr.data.data() + 4);
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
    return damaged(at + 8, "the canvas is " + std::to_string(width) + "x" + std::to_string(height));
  }
  // One frame is checked at once, before acTL is known; the check is repeated with the real frame
  // count when that chunk arrives.
  if (auto too_large = canvas_too_large(options.limits, width, height, 1)) {
    return DecodeError{ErrorKind::TooLarge, at + 8, *too_large};
  }
  Animation animation(ihdr.data, options);
  std::span<const std::uint8_t> plte, trns;
  bool has_trns = false, seen_actl = false, seen_idat = false, idat_run_over = false;
  std::uint32_t frame_count = 0, next_sequence = 0;
  std::size_t frames_begun = 0, frames_done = 0;
  std::optional<FrameControl> pending;
  std::vector<Piece> pieces;
  // A frame's data may span many chunks, so its end shows only when the next fcTL or IEND comes.
  // With nothing pending this does nothing, as at the first fcTL.
  auto finish_pending = [&]() -> std::optional<DecodeError> {
    if (!pending) return std::nullopt;
    // PLTE and tRNS come before the first IDAT, and so before the first frame ends.
    if (frames_done == 0) animation.set_shared(plte, trns, has_trns);
    auto e = animation.add(*pending, pieces);
    pending.reset();
    pieces.clear();
    ++frames_done;
    return e;
  };
  // Reads 4 bytes, so both callers check the chunk's size first. fcTL and fdAT share the one
  // counter, which makes a lost, repeated or swapped chunk show up.
  auto check_sequence = [&](const chunks::Chunk& c) -> std::optional<DecodeError> {
    const std::uint32_t seq = get_be32(c.data.data());
    if (seq != next_sequence) {
      return damaged(c.offset + 8, "the " + chunks::type_name(c.type) + " chunk's sequence number is " +
                                       std::to_string(seq) + ", not " + std::to_string(next_sequence));
    }
    ++next_sequence;
    return std::nullopt;
  };
  for (at = ihdr.end;;) {
    Result<chunks::Chunk> next = chunks::read_chunk(bytes, at, true);
    if (!next.ok()) return next.error();
    const chunks::Chunk c = next.value();
    const std::string name = chunks::type_name(c.type);
    // Any other chunk after an IDAT closes the run, so IDAT, tEXt, IDAT is refused at the second
    // IDAT.
    if (seen_idat && c.type != kIdat) idat_run_over = true;
    if (c.type == kIend) {
      // The last frame must be finished before the counts are compared, or it would be missing
      // from frames_done.
      if (auto e = finish_pending()) return *e;
      if (!seen_idat) return damaged(c.offset, "the PNG has no IDAT chunk");
      if (frames_done != frame_count) {
        return damaged(c.offset, "acTL says " + std::to_string(frame_count) + " frames, the file holds " +
                                     std::to_string(frames_done));
      }
      return animation.finish(c.end);
    }
    if (c.type == kIhdr) return damaged(c.offset, "a second IHDR chunk");
    if (c.type == kActl) {
      if (seen_idat) return DecodeError{ErrorKind::Unsupported, c.offset, "not animated: acTL comes after IDAT"};
      if (seen_actl) return damaged(c.offset, "a second acTL chunk");
      if (c.data.size() != kActlBytes) return damaged(c.offset, "the acTL chunk is not 8 bytes");
      seen_actl = true;
      frame_count = get_be32(c.data.data());
      if (frame_count == 0) return damaged(c.offset + 8, "acTL says 0 frames");
      // Done before any frame is decoded, so the limits cover the canvases of all frames together.
      if (auto too_large = canvas_too_large(options.limits, width, height, frame_count)) {
        return DecodeError{ErrorKind::TooLarge, c.offset + 8, *too_large};
      }
    } else if (c.type == kPlte || c.type == kTrns) {
      if (seen_idat) return damaged(c.offset, name + " comes after the image data");
      if (c.type == kPlte && !plte.empty()) return damaged(c.offset, "a second PLTE chunk");
      if (c.type == kTrns && has_trns) return damaged(c.offset, "a second tRNS chunk");
      (c.type == kPlte ? plte : trns) = c.data;
      // A flag of its own, because a tRNS chunk with no bytes still counts as present and is
      // passed on to each frame.
      if (c.type == kTrns) has_trns = true;
    } else if (c.type == kFctl) {
      if (!seen_actl) return DecodeError{ErrorKind::Unsupported, c.offset, "not animated: no acTL before fcTL"};
      if (c.data.size() != kFctlBytes) return damaged(c.offset, "the fcTL chunk is not 26 bytes");
      if (auto e = check_sequence(c)) return *e;
      // Closes the frame before this one. Two fcTL chunks ahead of IDAT fail here, as the first
      // has gathered no data.
      if (auto e = finish_pending()) return *e;
      // The limits were checked for frame_count frames, so no further one may begin: after an acTL
      // of 2, a third fcTL is refused.
      if (frames_begun == frame_count) {
        return damaged(c.offset, "more frames than the " + std::to_string(frame_count) + " acTL says");
      }
      Result<FrameControl> f = read_frame_control(c, width, height, frames_begun);
      if (!f.ok()) return f.error();
      f.value().is_default_image = !seen_idat;
      if (f.value().is_default_image && (f.value().x != 0 || f.value().y != 0 || f.value().width != width ||
                                         f.value().height != height)) {
        return damaged(c.offset + 12, "the default image's fcTL does not cover the canvas");
      }
      pending = f.value();
      ++frames_begun;
    } else if (c.type == kIdat) {
      if (!seen_actl) return DecodeError{ErrorKind::Unsupported, c.offset, "not animated: no acTL before IDAT"};
      if (idat_run_over) return damaged(c.offset, "the IDAT chunks are not consecutive");
      seen_idat = true;
      // Without an fcTL before it, the default image is no frame: its data is passed over, but the
      // order checks still count it as seen.
      if (pending && pending->is_default_image) pieces.push_back({c.offset + 8, c.data});
    } else if (c.type == kFdat) {
      if (c.data.size() < kSequenceBytes) return damaged(c.offset, "the fdAT chunk is shorter than 4 bytes");
      if (auto e = check_sequence(c)) return *e;
      // The default image takes its data from IDAT alone, so an fdAT needs a new fcTL after the
      // image data.
      if (!pending || pending->is_default_image || !seen_idat) {
        return damaged(c.offset, "an fdAT chunk outside a frame after the default image");
      }
      pieces.push_back({c.offset + 8 + kSequenceBytes, c.data.subspan(kSequenceBytes)});
    } else if ((c.type >> 29 & 1) == 0) {
      // An upper-case first letter: a chunk a reader must understand.
      return DecodeError{ErrorKind::Unsupported, c.offset, "an unknown critical chunk " + name};
    }
    // An unknown chunk with a lower-case first letter, such as tEXt, gets here unused and is
    // skipped.
    at = c.end;
  }
}

}  // namespace formats::apng
