// The FLI chunk decoder: one frame's chunks into a Page and the DAC.
//
// Chunk data (after the 6-byte chunk header):
//
//   11 palette    packets (16-bit); each: skip (8-bit, added to the colour index),
//                 count (8-bit, 0 = 256), 3 x count bytes red, green, blue 0..63
//   12 line delta first line (16-bit), line count (16-bit); each line: packets
//                 (8-bit); each: skip (8-bit), size (signed 8-bit): 0..127 copy
//                 size bytes, -128..-1 write the next byte -size times
//   13 black      no data: the page becomes 0
//   15 byte run   200 lines from the top; each: packets (8-bit); each: size
//                 (signed 8-bit): 0..127 write the next byte size times,
//                 -128..-1 copy -size bytes
//   16 copy       64000 bytes, the page
//
// Every line starts 320 bytes after the previous one, however far its packets
// went. Real files pad chunks to an even length, so the next chunk is found past
// the larger of the chunk's size field (when it lies inside the frame) and the
// bytes its decoding consumed: padding is skipped, and a size field that is too
// small never makes the player read the chunk's own data as a header. Whatever the
// file holds, reads stay inside the frame's data and writes inside the Page's
// 64000 pixels: a run, skip or line beyond them is cut there.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

#include "common/little_endian.h"
#include "engine/engine.h"
#include "engine/fast_paths.h"
#include "platform/bios.h"
#if OZ_X86_FAST_PATHS
#include "engine/fli_avx2.h"
#endif

namespace {

constexpr std::size_t kChunkHeaderBytes = 6;
constexpr std::uint16_t kDacWriteIndex = 0x3C8;
constexpr std::uint16_t kDacData = 0x3C9;

enum ChunkType : std::uint16_t {
  kColor64 = 11,
  kLineDelta = 12,
  kBlack = 13,
  kByteRun = 15,
  kCopy = 16,
};

using le::get16;
using le::get32;

// Bytes of one frame's data, handed out from a position. Every read checks what
// remains; once one comes up short the reader stays failed and yields nothing.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool ok() const { return !failed_; }
  std::size_t consumed() const { return pos_; }
  // The unread bytes, for a decoder that checks once that a whole packet is
  // there: it reads them itself, then passes over what it took.
  const std::uint8_t* here() const { return data_.data() + pos_; }
  std::size_t left() const { return failed_ ? 0 : data_.size() - pos_; }
  void pass(std::size_t n) { pos_ += n; }  // n <= left()

  std::uint8_t u8() {
    if (failed_ || pos_ >= data_.size()) return fail();
    return data_[pos_++];
  }
  std::uint16_t u16() {
    if (failed_ || data_.size() - pos_ < 2) return fail();
    std::uint16_t v = get16(data_.data() + pos_);
    pos_ += 2;
    return v;
  }
  // Up to n bytes at the position: all n, or what is left (and the reader fails).
  std::span<const std::uint8_t> bytes(std::size_t n) {
    if (failed_) return {};
    std::size_t left = data_.size() - pos_;
    if (n > left) {
      failed_ = true;
      n = left;
    }
    std::span<const std::uint8_t> out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::uint8_t fail() {
    failed_ = true;
    pos_ = data_.size();
    return 0;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Short fills and copies, the packets' usual sizes, as a few overlapping word
// stores in place of a library call; a fill (a packet's run, 128 pixels at
// most) as word stores whatever its length, the last ones overlapping.
inline void fill_bytes(std::uint8_t* d, std::uint8_t colour, std::size_t n) {
  const std::uint64_t v = static_cast<std::uint64_t>(colour) * 0x0101010101010101ull;
  if (n >= 8) {
    if (n > 32) {
      for (std::size_t k = 0; k + 16 < n; k += 16) {
        std::memcpy(d + k, &v, 8);
        std::memcpy(d + k + 8, &v, 8);
      }
      std::memcpy(d + n - 16, &v, 8);
      std::memcpy(d + n - 8, &v, 8);
      return;
    }
    std::memcpy(d, &v, 8);
    std::memcpy(d + n - 8, &v, 8);
    if (n > 16) {
      std::memcpy(d + 8, &v, 8);
      std::memcpy(d + n - 16, &v, 8);
    }
  } else if (n >= 4) {
    const auto w = static_cast<std::uint32_t>(v);
    std::memcpy(d, &w, 4);
    std::memcpy(d + n - 4, &w, 4);
  } else {
    for (std::size_t k = 0; k < n; ++k) d[k] = colour;
  }
}

inline void copy_bytes(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
  if (n >= 8) {
    if (n > 32) {
      std::memcpy(d, s, n);
      return;
    }
    std::uint64_t a, b, c = 0, e = 0;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    if (n > 16) {
      std::memcpy(&c, s + 8, 8);
      std::memcpy(&e, s + n - 16, 8);
      std::memcpy(d + 8, &c, 8);
      std::memcpy(d + n - 16, &e, 8);
    }
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else {
    for (std::size_t k = 0; k < n; ++k) d[k] = s[k];
  }
}

// Writes into the 64000 pixels of a Page at an offset that may lie anywhere:
// whatever would fall past the last pixel is dropped.
class PageWriter {
 public:
  explicit PageWriter(Page page) : page_(page) {}

  void fill(std::size_t at, std::uint8_t colour, std::size_t n) {
    if (at >= kPixels) return;
    fill_bytes(page_ + at, colour, std::min(n, kPixels - at));
  }
  void copy(std::size_t at, std::span<const std::uint8_t> src) {
    if (at >= kPixels) return;
    copy_bytes(page_ + at, src.data(), std::min(src.size(), kPixels - at));
  }

 private:
  static constexpr std::size_t kPixels = kPagePixels;
  Page page_;
};

// Where a palette chunk's colours go: the machine's DAC through its ports, or
// a copy of the DAC's 768 components that behaves as the ports do.
class DacOut {
 public:
  virtual ~DacOut() = default;
  virtual void select(std::uint8_t index) = 0;                          // the write index
  virtual void write(std::span<const std::uint8_t> components) = 0;  // the data, in order
};

class MachineDac final : public DacOut {
 public:
  void select(std::uint8_t index) override { host::bios::port_out(kDacWriteIndex, index); }
  void write(std::span<const std::uint8_t> components) override { host::bios::port_out_string(kDacData, components); }
};

class DacCopy final : public DacOut {
 public:
  explicit DacCopy(std::span<std::uint8_t, 768> rgb) : rgb_(rgb) {}
  void select(std::uint8_t index) override { pos_ = static_cast<std::size_t>(index) * 3; }
  void write(std::span<const std::uint8_t> components) override {
    for (const std::uint8_t v : components) {
      rgb_[pos_] = static_cast<std::uint8_t>(v & 0x3F);  // the DAC keeps 6 bits a component
      pos_ = pos_ + 1 == rgb_.size() ? 0 : pos_ + 1;
    }
  }

 private:
  std::span<std::uint8_t, 768> rgb_;
  std::size_t pos_ = 0;
};

void decode_color64(ByteReader& in, DacOut& dac) {
  std::uint16_t packets = in.u16();
  std::uint8_t index = 0;
  for (std::uint32_t k = 0; k < packets && in.ok(); ++k) {
    index = static_cast<std::uint8_t>(index + in.u8());
    std::uint8_t count_byte = in.u8();
    if (!in.ok()) break;
    std::size_t count = count_byte == 0 ? 256 : count_byte;
    // The DAC walks red, green, blue of one colour after the other and wraps
    // from colour 255 to colour 0 by itself.
    dac.select(index);
    dac.write(in.bytes(3 * count));
    index = static_cast<std::uint8_t>(index + count);
  }
}

// One line's packets, every read and write checked.
[[gnu::always_inline]] inline void line_delta_packets(ByteReader& in, PageWriter& out, std::size_t at,
                                                      std::uint32_t packets) {
  for (std::uint32_t k = 0; k < packets && in.ok(); ++k) {
    at += in.u8();
    auto size = static_cast<std::int8_t>(in.u8());
    if (!in.ok()) break;
    if (size >= 0) {
      std::span<const std::uint8_t> src = in.bytes(static_cast<std::size_t>(size));
      out.copy(at, src);
      at += src.size();
    } else {
      std::uint8_t colour = in.u8();
      if (!in.ok()) break;
      auto n = static_cast<std::size_t>(-size);
      out.fill(at, colour, n);
      at += n;
    }
  }
}

void decode_line_delta(ByteReader& reader, PageWriter& writer) {
  // Worked on local copies: the Page's bytes may alias anything, so a reader
  // reached through a reference would be read back from memory after every store.
  ByteReader in = reader;
  PageWriter out = writer;
  std::size_t line = static_cast<std::size_t>(in.u16()) * kPageWidth;
  std::uint16_t lines = in.u16();
  for (std::uint32_t l = 0; l < lines && in.ok(); ++l, line += kPageWidth) {
    const std::uint8_t packets = in.u8();
    line_delta_packets(in, out, line, packets);
  }
  reader = in;
}

void decode_byte_run(ByteReader& reader, PageWriter& writer) {
  // Worked on local copies: the Page's bytes may alias anything, so a reader
  // reached through a reference would be read back from memory after every store.
  ByteReader in = reader;
  PageWriter out = writer;
  std::size_t line = 0;
  for (int l = 0; l < kPageHeight && in.ok(); ++l, line += kPageWidth) {
    std::uint8_t packets = in.u8();
    std::size_t at = line;
    for (std::uint32_t k = 0; k < packets && in.ok(); ++k) {
      auto size = static_cast<std::int8_t>(in.u8());
      if (!in.ok()) break;
      if (size >= 0) {
        std::uint8_t colour = in.u8();
        if (!in.ok()) break;
        auto n = static_cast<std::size_t>(size);
        out.fill(at, colour, n);
        at += n;
      } else {
        std::span<const std::uint8_t> src = in.bytes(static_cast<std::size_t>(-size));
        out.copy(at, src);
        at += src.size();
      }
    }
  }
  reader = in;
}

#if OZ_X86_FAST_PATHS
static_assert(engine_fli::avx2::kPageWidth == kPageWidth && engine_fli::avx2::kPagePixels == kPagePixels);

// The line-delta decoder with the packets that surely have their input and
// room taken the whole-store way (fli_avx2.cpp), the others the checked way.
void decode_line_delta_whole(ByteReader& reader, PageWriter& writer, Page page) {
  ByteReader in = reader;
  PageWriter out = writer;
  std::size_t line = static_cast<std::size_t>(in.u16()) * kPageWidth;
  const std::uint16_t lines = in.u16();
  const std::size_t line_stop = line + static_cast<std::size_t>(lines) * kPageWidth;
  while (line < line_stop && in.ok()) {
    engine_fli::avx2::Position d{in.here(), line, line, 0, false};
    engine_fli::avx2::whole_store_lines(page, d, in.here() + in.left(), line_stop);
    in.pass(static_cast<std::size_t>(d.p - in.here()));
    line = d.line;
    if (line >= line_stop) break;
    // The line, or the rest of it, the checked way.
    const std::uint32_t packets = d.in_line ? d.packets : in.u8();
    line_delta_packets(in, out, d.in_line ? d.at : line, packets);
    line += kPageWidth;
  }
  reader = in;
}

// The shortest line-delta chunk that goes the whole-store way. A short chunk's
// packets are few: when an animation plays again (the player loops it), the
// processor learns the checked way's branches for them, and that way then costs
// less than the whole stores. The packets of a long chunk are too many to learn.
constexpr std::size_t kWholeStoreChunk = 4096;
#endif

// The next chunk starts past what the chunk's header and decoding took, or past
// what its size field says when that is more and still inside the frame (a size
// beyond the frame is no size: the chunks after it are still found).
std::size_t next_chunk(std::size_t at, std::uint32_t size, std::size_t consumed, std::size_t frame_end) {
  std::size_t advance = kChunkHeaderBytes + consumed;
  if (size <= frame_end - at) advance = std::max<std::size_t>(advance, size);
  return std::min(at + advance, frame_end);
}

void decode_chunks(std::span<const std::uint8_t> frame, std::uint16_t count, Page page, DacOut& dac) {
  // On the PC the whole frame is decoded with interrupts off, so that no
  // handler touches the DAC between an index and its data; nothing else runs here.
  PageWriter out(page);
  std::size_t at = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (frame.size() - at < kChunkHeaderBytes) break;  // no chunk header left in the frame
    const std::uint32_t size = get32(frame.data() + at);
    const std::uint16_t type = get16(frame.data() + at + 4);
    ByteReader in(frame.subspan(at + kChunkHeaderBytes));
    switch (type) {
      case kColor64: decode_color64(in, dac); break;
      case kLineDelta:
#if OZ_X86_FAST_PATHS
        if (std::min<std::size_t>(size, frame.size() - at) >= kWholeStoreChunk && engine_fast::use_avx2()) {
          decode_line_delta_whole(in, out, page);
          break;
        }
#endif
        decode_line_delta(in, out);
        break;
      case kBlack: std::memset(page, 0, kPagePixels); break;
      case kByteRun: decode_byte_run(in, out); break;
      case kCopy: out.copy(0, in.bytes(kPagePixels)); break;
      default: break;  // a chunk this player does not draw: passed over
    }
    at = next_chunk(at, size, in.consumed(), frame.size());
  }
}

}  // namespace

namespace engine_fli {

void decode_frame(std::span<const std::uint8_t> frame, std::uint16_t count, Page page) {
  MachineDac dac;
  decode_chunks(frame, count, page, dac);
}

void decode_frame(std::span<const std::uint8_t> frame, std::uint16_t count, Page page,
                  std::span<std::uint8_t, 768> dac) {
  DacCopy copy(dac);
  decode_chunks(frame, count, page, copy);
}

}  // namespace engine_fli
