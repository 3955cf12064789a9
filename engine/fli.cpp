// The FLI player.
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
#include <array>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define KT_WHOLE_STORES 1
#define KT_AVX2 [[gnu::target("avx2")]]
#endif

#include "common/little_endian.h"
#include "engine/engine.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/program.h"

std::uint16_t kt_fliframe = 0;
bool kt_fliend = false;
std::uint16_t kt_fliplays = 0;

namespace {

namespace dos = host::dos;

constexpr std::size_t kFileHeaderBytes = 128;
constexpr std::size_t kFrameHeaderBytes = 16;
constexpr std::size_t kChunkHeaderBytes = 6;
constexpr std::size_t kFrameBufferBytes = 65535;  // the first work Page's block
constexpr std::uint16_t kPeriodFromFile = 0xFFFF;
constexpr std::uint16_t kSpeedToPeriod = 65;  // the file's speed (1/70 s) in kt_gettime units

constexpr std::uint16_t kDacWriteIndex = 0x3C8;
constexpr std::uint16_t kDacData = 0x3C9;

enum ChunkType : std::uint16_t {
  kColor64 = 11,
  kLineDelta = 12,
  kBlack = 13,
  kByteRun = 15,
  kCopy = 16,
};

struct Player {
  dos::File file;
  bool open = false;
  std::int64_t start = 0;  // where the animation begins in the file
  std::array<std::uint8_t, kFileHeaderBytes> header{};
  std::uint16_t frames = 0;
  std::uint16_t period = 0;
  std::uint16_t value = 0;  // stored by kt_setfli, read by nothing
  std::uint8_t flag = 0;    // stored by kt_setfli, read by nothing
  std::int64_t second_frame = 0;
  std::int32_t frame_size = 0;  // chunk data of the current frame, as its header says
  std::size_t frame_bytes = 0;  // how much of it the frame buffer holds
  std::uint16_t chunks = 0;
  std::int32_t due = 0;
};
Player player;

void reset_player() {
  player = Player{};  // closes an animation left open by the previous program
  kt_fliframe = 0;
  kt_fliend = false;
  kt_fliplays = 0;
}
const host::StaticInit fli_init(reset_player);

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
// stores; a libc call (or a string instruction) costs more than the work below
// about 32 bytes.
inline void fill_bytes(std::uint8_t* d, std::uint8_t colour, std::size_t n) {
  const std::uint64_t v = static_cast<std::uint64_t>(colour) * 0x0101010101010101ull;
  if (n >= 8) {
    if (n > 32) {
#if defined(__SSE2__)
      if (n <= 256) {  // a packet's run: vector stores, the last one overlapping
        const __m128i w = _mm_set1_epi8(static_cast<char>(colour));
        for (std::size_t k = 0; k + 16 < n; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), w);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), w);
        return;
      }
#endif
      std::memset(d, colour, n);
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

// One line's packets from the k-th on, every read and write checked: a whole
// line, or the rest of one that the whole-store way could not take.
[[gnu::always_inline]] inline void line_delta_packets(ByteReader& in, PageWriter& out, std::size_t at,
                                                      std::uint32_t k, std::uint32_t packets) {
  for (; k < packets && in.ok(); ++k) {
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
    line_delta_packets(in, out, line, 0, packets);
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

#if KT_WHOLE_STORES
// The line-delta decoder with packets written as whole 16-byte stores, on a
// processor with AVX2 (for its three-operand forms of the byte shuffles and
// blends). The packets' sizes vary so much that branches on them are mostly
// guessed wrong; this way no branch follows a packet's kind, nor its size up to
// 32 pixels. (Byte-run chunks, with their long runs, go the checked way.)
//
// A packet of n pixels at a is stored as its first 16 pixels at a, the ones
// between 16 at a time (more than 32 pixels), and its last 16 pixels at
// q = a + max(n, 16) - 16. The first store covers too much when n < 16; the
// last one is then blended with the 16 pixels at q as they are, so it puts
// back what the first one covered past the packet. No store lands before its
// packet, so the packets after it leave it whole. A run's pixels are loaded
// like a copy's, from a row of its colour.
//
// The pixels as they are at q are not read back from the Page: where the
// previous packet's stores are still on their way to memory, a load that
// overlaps them waits for them. They are put together from the 16 pixels the
// previous packet stored last (kept in a register) and the Page's pixels beyond
// them, which no store of the chunk has reached yet.
//
// A packet goes this way when all the input it may read and all the pixels it
// may touch are known to be there before it is decoded; the rest of its line
// then goes the checked way.

// The tables of the whole-store way, in one block so that one register reaches
// them all.
struct WholeStoreTables {
  std::uint8_t colour_rows[256][128];  // 128 pixels of one colour, for runs
  std::uint8_t pixels[256];            // a packet's length by its size byte
  std::uint8_t last[256];              // where its last 16 pixels start: max(length, 16) - 16
  std::uint8_t mask_at[256];           // where in first_bytes its last 16 pixels' mask starts: 16 + last - length
  // From byte d (0..16) on, shuffle indices that move a register's bytes down
  // by d: byte i takes byte d + i, and is cleared (bit 7 set) from byte 16 - d
  // on. With bit 7 flipped, the same 16 take byte d + i - 16 of the next
  // register instead.
  std::uint8_t shift_down[32];
  std::uint8_t first_bytes[32];  // from byte 16 - m on: m bytes with bit 7 set, then 16 clear
  const std::uint8_t* rows[256];  // where each colour's row is: a run's source in one load
};
constexpr WholeStoreTables make_whole_store_tables(const WholeStoreTables* self) {
  WholeStoreTables t{};
  for (int c = 0; c < 256; ++c) t.rows[c] = self->colour_rows[c];
  for (int c = 0; c < 256; ++c) {
    for (int i = 0; i < 128; ++i) t.colour_rows[c][i] = static_cast<std::uint8_t>(c);
  }
  for (int b = 0; b < 256; ++b) {
    const int n = b < 128 ? b : 256 - b;
    t.pixels[b] = static_cast<std::uint8_t>(n);
    t.last[b] = static_cast<std::uint8_t>(n > 16 ? n - 16 : 0);
    t.mask_at[b] = static_cast<std::uint8_t>(16 + (n > 16 ? n - 16 : 0) - n);
  }
  for (int i = 0; i < 32; ++i) {
    t.shift_down[i] = static_cast<std::uint8_t>(0x70 + i);
    t.first_bytes[i] = i < 16 ? 0xFF : 0;
  }
  return t;
}
alignas(64) constexpr WholeStoreTables kWholeStoreTables = make_whole_store_tables(&kWholeStoreTables);

// The tables' address, in a register for the whole chunk (the compiler would
// rather work it out again at every use).
inline const WholeStoreTables* whole_store_tables() {
  const WholeStoreTables* t = &kWholeStoreTables;
  asm("" : "+r"(t));
  return t;
}

constexpr std::size_t kNoLast = ~std::size_t{0};  // no last store: the next line starts afresh
constexpr std::ptrdiff_t kPacketInput = 130;  // the most input a packet's loads reach, its header's first byte on
constexpr std::ptrdiff_t kPacketHead = 18;    // the input a run's or a copy's of up to 16 pixels reach

// A line-delta packet's source and where the next packet starts: a copy's
// source is its pixels and the next packet follows them, a run's (size byte 128
// or more) source is its colour's row and the next packet is 3 bytes on.
// Conditional moves: the kind follows the input, which no predictor learns. The
// next packet's place is one add and one move after the size byte's load: the
// chain from packet to packet is what bounds the loop.
inline void take_if_run(std::size_t size, const std::uint8_t* row, const std::uint8_t*& src,
                        const std::uint8_t*& p) {
  const std::uint8_t* const run_next = p + 3;
  const std::uint8_t* next = src;
  asm("add %[size], %[next]\n\t"
      "cmp $128, %[size]\n\t"
      "cmovae %[row], %[src]\n\t"
      "cmovae %[run_next], %[next]"
      : [src] "+r"(src), [next] "+r"(next)
      : [size] "r"(size), [row] "r"(row), [run_next] "r"(run_next)
      : "cc");
  p = next;
}

inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// b's bytes where mask's have bit 7 set, else a's. Written out: the compiler
// would first compare the mask with 0, which it takes for a general vector.
KT_AVX2 inline __m128i blend(__m128i a, __m128i b, __m128i mask) {
  __m128i r;
  asm("vpblendvb %[m], %[b], %[a], %[r]" : [r] "=x"(r) : [a] "x"(a), [b] "x"(b), [m] "x"(mask));
  return r;
}

// The last 16 pixels stored: where they end in the Page and what they are.
struct LastStore {
  std::size_t end = kNoLast;
  __m128i pixels = _mm_setzero_si128();
};

// Stores the n pixels at src at page + a; tail is max(n, 16) - 16. last.end <= a + 16;
// src has max(n, 16) readable bytes; page + a has max(n, 16) + 16 pixels.
KT_AVX2 [[gnu::always_inline]] inline void whole_packet(const WholeStoreTables* t, Page page, LastStore& last,
                                                        std::size_t a, std::size_t n, std::size_t tail,
                                                        std::size_t mask_at, const std::uint8_t* src) {
  const std::size_t q = a + tail;
  // The pixels at q: the last store's from its byte 16 - (e - q) on, then
  // the Page's from e, where it ends (from q when that is further).
  const std::size_t e = std::max(q, last.end);
  const __m128i beyond = load16(page + e);
  const __m128i pick = load16(t->shift_down + 16 + q - e);
  const __m128i there = _mm_or_si128(_mm_shuffle_epi8(last.pixels, pick),
                                     _mm_shuffle_epi8(beyond, _mm_xor_si128(pick, _mm_set1_epi8(-128))));
  const __m128i pixels = blend(there, load16(src + tail), load16(t->first_bytes + mask_at));
  store16(page + a, load16(src));
  if (n > 32) [[unlikely]] {
    for (std::size_t o = 16; o < tail; o += 16) store16(page + a + o, load16(src + o));
  }
  store16(page + q, pixels);
  last.end = q + 16;
  last.pixels = pixels;
}

// One line-delta packet at p, the line's pixels reached so far at at. With
// kToEnd, p may be as few as kPacketHead bytes from end: a packet whose input
// runs further is left undecoded (false), for the checked way.
template <bool kToEnd>
KT_AVX2 [[gnu::always_inline]] inline bool line_delta_packet(const WholeStoreTables* t, Page page, LastStore& last,
                                                             const std::uint8_t*& p, const std::uint8_t* end,
                                                             std::size_t& at) {
  const std::size_t size = p[1];
  const std::uint8_t* src = p + 2;
  const std::size_t tail = t->last[size];
  if constexpr (kToEnd) {
    if (end - p < static_cast<std::ptrdiff_t>(kPacketHead + (size < 128 ? tail : 0))) return false;
  }
  const std::size_t a = at + p[0];
  take_if_run(size, t->colour_rows[p[2]], src, p);
  const std::size_t n = t->pixels[size];
  whole_packet(t, page, last, a, n, tail, t->mask_at[size], src);
  at = a + n;
  return true;
}

// A packet skips up to 255 pixels, writes up to 128, and its loads reach 16
// pixels past its end: a line that starts at kLastAt or before has room in
// the Page for a packet of any size.
constexpr std::size_t kReach = 255 + 128;
constexpr std::size_t kLastAt = kPagePixels - (kReach + 16);

// The whole-store way of the lines that surely have their input and their
// room, written out by hand. From the line at `line` (p at its packet count)
// up to line_stop, a line is decoded when it starts at kLastAt or before and
// its packets at their largest would have their input before end: the work
// of line_delta_packet<false> for each of its packets. Stops at the first
// line that may lack them, p at its packet count.
//
// The chain from one packet to the next bounds the loop. As soon as a
// packet's size byte is known, the next packet's size byte is loaded from
// both places it may be (3 bytes on for a run, past the pixels for a copy)
// and the right one kept: the loop goes from size byte to size byte without
// waiting for the next packet's place. The copy's place is read for a run too,
// up to 258 bytes from the run's start: a line goes this way when its input
// holds kSurePacketInput bytes for each packet and kSureSpare more. (The
// compiler's version also spent instructions on moves between registers and
// kept the line's variables in memory.)
constexpr std::size_t kSurePacketInput = 131;
constexpr std::size_t kSureSpare = 128;
// The numbers written into the loop.
static_assert(offsetof(WholeStoreTables, pixels) == 0x8000 && offsetof(WholeStoreTables, last) == 0x8100 &&
              offsetof(WholeStoreTables, mask_at) == 0x8200 && offsetof(WholeStoreTables, shift_down) + 16 == 0x8310 &&
              offsetof(WholeStoreTables, first_bytes) == 0x8320 && offsetof(WholeStoreTables, rows) == 0x8340);
static_assert(kLastAt == 63601 && kPacketHead == 18 && kReach == 383 && kPageWidth == 320 &&
              kSurePacketInput == 131 && kSureSpare == 128);

// One packet of the hand-written loop, its size byte in register SIZE: loads
// the next packet's size byte into NEXT (from both places it may be, keeping
// the right one), stores the packet, leaves its length in SIZE. Its first
// store is of 8 pixels (in this loop a 16-byte store takes more time than an
// 8-byte one): with the last 16, that covers a packet of up to 24 pixels.
// A longer one goes to label LONG for its first 16 pixels and those between
// its first and last 16, which comes back to label BACK.
//
// e = max(q, last_end): the pixels as they are at q are the last store's from
// its byte 16 - (e - q) on, then the Page's from e.
#define KT_LINE_DELTA_PACKET(SIZE, NEXT, LONG, BACK) \
  "movzbl (%[p]), %k[skip]\n\t"                             \
  "lea 2(%[p]), %[src]\n\t"                                 \
  "lea 3(%[p]), %[run_next]\n\t"                            \
  "movzbl 2(%[src]), %k[" NEXT "]\n\t"                      \
  "add %[skip], %[at]\n\t"                                  \
  "lea (%[src], %[" SIZE "]), %[p]\n\t"                     \
  "movzbl (%[src]), %k[skip]\n\t"                           \
  "mov 0x8340(%[t], %[skip], 8), %[skip]\n\t"               \
  "cmp $128, %[" SIZE "]\n\t"                               \
  "cmovae %[run_next], %[p]\n\t"                            \
  "movzbl 1(%[src], %[" SIZE "]), %k[run_next]\n\t"         \
  "cmovae %[skip], %[src]\n\t"                              \
  "cmovb %[run_next], %[" NEXT "]\n\t"                      \
  "movzbl 0x8100(%[t], %[" SIZE "]), %k[tail]\n\t"          \
  "movzbl 0x8200(%[t], %[" SIZE "]), %k[skip]\n\t"          \
  "movzbl 0x8000(%[t], %[" SIZE "]), %k[" SIZE "]\n\t"      \
  "lea (%[at], %[tail]), %[q]\n\t"                          \
  "vmovdqu (%[src], %[tail]), %[v_tail]\n\t"                \
  "vmovdqu (%[src]), %[v_first]\n\t"                        \
  "cmp %[q], %[last_end]\n\t"                               \
  "cmovb %[q], %[last_end]\n\t"                             \
  "vmovdqu (%[page], %[last_end]), %[beyond]\n\t"           \
  "sub %[q], %[last_end]\n\t"                               \
  "neg %[last_end]\n\t"                                     \
  "vmovdqu 0x8310(%[t], %[last_end]), %[pick]\n\t"          \
  "lea 16(%[q]), %[last_end]\n\t"                           \
  "vpxor %[flip], %[pick], %[pick2]\n\t"                    \
  "vpshufb %[pick], %[pixels], %[pick]\n\t"                 \
  "vpshufb %[pick2], %[beyond], %[pick2]\n\t"               \
  "vpor %[pick2], %[pick], %[pick]\n\t"                     \
  "vmovdqu 0x8320(%[t], %[skip]), %[beyond]\n\t"            \
  "vpblendvb %[beyond], %[v_tail], %[pick], %[pixels]\n\t"  \
  "vmovq %[v_first], (%[page], %[at])\n\t"                  \
  "cmp $24, %[" SIZE "]\n\t"                                \
  "ja " LONG "f\n"                                          \
  BACK ":\n\t"                                              \
  "vmovdqu %[pixels], (%[page], %[q])\n\t"                  \
  "add %[" SIZE "], %[at]\n\t"

// A packet of more than 24 pixels, from label LONG: its first 16 pixels, then
// (more than 32) the ones between its first and last 16, 16 at a time in a
// loop at label LOOP; back to label BACK.
#define KT_LINE_DELTA_LONG(LONG, LOOP, BACK)                \
  LONG ":\n\t"                                              \
  "vmovdqu %[v_first], (%[page], %[at])\n\t"                \
  "cmp $16, %[tail]\n\t"                                    \
  "jbe " BACK "b\n\t"                                       \
  "lea (%[page], %[at]), %[skip]\n\t"                       \
  "mov $16, %[run_next]\n"                                  \
  LOOP ":\n\t"                                              \
  "vmovdqu (%[src], %[run_next]), %[v_first]\n\t"           \
  "vmovdqu %[v_first], (%[skip], %[run_next])\n\t"          \
  "add $16, %[run_next]\n\t"                                \
  "cmp %[tail], %[run_next]\n\t"                            \
  "jb " LOOP "b\n\t"                                        \
  "jmp " BACK "b\n"

KT_AVX2 [[gnu::always_inline]] inline void sure_lines(const WholeStoreTables* t, Page page, LastStore& last,
                                                      const std::uint8_t*& p, const std::uint8_t* end,
                                                      std::size_t& line, std::size_t line_stop) {
  std::size_t last_end = last.end;
  __m128i pixels = last.pixels;
  const __m128i flip = _mm_set1_epi8(-128);
  std::size_t at, count, size, next_size, skip, src, run_next, tail, q;
  __m128i v_tail, v_first, pick, pick2, beyond;
  asm volatile(
      "jmp 10f\n"
      // Two packets a turn, the registers of the size bytes taking turns.
      "1:\n\t"
      KT_LINE_DELTA_PACKET("size", "next_size", "3", "2")
      "dec %[count]\n\t"
      "jz 10f\n\t"
      KT_LINE_DELTA_PACKET("next_size", "size", "6", "7")
      "dec %[count]\n\t"
      "jnz 1b\n"
      // A line: taken when it starts at kLastAt or before and its input
      // holds more than kPacketHead bytes, and kSurePacketInput for each of
      // its packets and kSureSpare more; its packets at their largest then
      // fit in the Page and in the input. size: its first packet's size byte.
      "10:\n\t"
      "mov %[line], %[at]\n\t"
      "cmp %[line_stop], %[at]\n\t"
      "jae 20f\n\t"
      "cmp $63601, %[at]\n\t"
      "ja 20f\n\t"
      "mov %[end], %[skip]\n\t"
      "sub %[p], %[skip]\n\t"
      "cmp $18, %[skip]\n\t"
      "jle 20f\n\t"
      "movzbl (%[p]), %k[count]\n\t"
      "imul $131, %[count], %[size]\n\t"
      "add $128, %[size]\n\t"
      "cmp %[skip], %[size]\n\t"
      "jae 20f\n\t"
      "imul $383, %[count], %[size]\n\t"
      "mov $63601, %[skip]\n\t"
      "sub %[at], %[skip]\n\t"
      "cmp %[skip], %[size]\n\t"
      "ja 20f\n\t"
      "movzbl 2(%[p]), %k[size]\n\t"  // the first packet's size byte
      "inc %[p]\n\t"
      "addq $320, %[line]\n\t"
      "lea 16(%[at]), %[skip]\n\t"
      "cmp %[skip], %[last_end]\n\t"
      "ja 30f\n"  // a line that ran past this one's start, or the checked way
      "11:\n\t"
      "test %[count], %[count]\n\t"
      "jnz 1b\n\t"
      "jmp 10b\n"
      "30:\n\t"
      "mov %[skip], %[last_end]\n\t"
      "vmovdqu (%[page], %[at]), %[pixels]\n\t"
      "jmp 11b\n"
      // The packets of more than 24 pixels.
      KT_LINE_DELTA_LONG("3", "5", "2")
      KT_LINE_DELTA_LONG("6", "8", "7")
      "20:"
      : [p] "+r"(p), [line] "+m"(line), [last_end] "+r"(last_end), [pixels] "+x"(pixels), [at] "=&r"(at),
        [count] "=&r"(count), [size] "=&r"(size), [next_size] "=&r"(next_size), [skip] "=&r"(skip),
        [src] "=&r"(src), [run_next] "=&r"(run_next), [tail] "=&r"(tail), [q] "=&r"(q),
        [v_tail] "=&x"(v_tail), [v_first] "=&x"(v_first), [pick] "=&x"(pick), [pick2] "=&x"(pick2),
        [beyond] "=&x"(beyond)
      : [t] "r"(t), [page] "r"(page), [flip] "x"(flip), [end] "m"(end), [line_stop] "m"(line_stop)
      : "cc", "memory");
  last.end = last_end;
  last.pixels = pixels;
}

KT_AVX2 void decode_line_delta_whole(ByteReader& reader, Page page) {
  const WholeStoreTables* const t = whole_store_tables();
  ByteReader in = reader;
  PageWriter out(page);
  LastStore last;
  std::size_t line = static_cast<std::size_t>(in.u16()) * kPageWidth;
  const std::uint16_t lines = in.u16();
  const std::size_t line_stop = line + static_cast<std::size_t>(lines) * kPageWidth;
  // The reader stays behind the packets read the whole-store way until a line
  // needs the checked way.
  const std::uint8_t* p = in.here();
  const std::uint8_t* const end = p + in.left();
  // Before here every packet's input is there, whatever its size.
  const std::uint8_t* const roomy = p + (in.left() >= kPacketInput ? in.left() - kPacketInput + 1 : 0);
  for (; line < line_stop; line += kPageWidth) {
    sure_lines(t, page, last, p, end, line, line_stop);
    if (line >= line_stop) break;
    // A line that may lack input or room for its packets at their largest.
    std::size_t at = line;
    std::uint32_t k = 0;
    std::uint32_t packets;
    if (at <= kLastAt && end - p > kPacketHead) {
      packets = *p++;
      if (last.end > at + 16) {  // a line that ran past this one's start, or the checked way
        last.end = at + 16;
        last.pixels = load16(page + at);
      }
      if (packets * kReach <= kLastAt - at) {  // the line's pixels are known to fit
        // No packet takes more input than kPacketInput: so many surely have
        // theirs; then each is asked whether it has.
        const std::size_t sure = std::min<std::size_t>(packets, static_cast<std::size_t>(end - p) / kPacketInput);
        for (std::size_t j = sure; j != 0; --j) line_delta_packet<false>(t, page, last, p, end, at);
        k = static_cast<std::uint32_t>(sure);
        for (; k < packets && p < roomy; ++k) line_delta_packet<false>(t, page, last, p, end, at);
        for (; k < packets && end - p >= kPacketHead && line_delta_packet<true>(t, page, last, p, end, at); ++k) {
        }
      } else {
        for (; k < packets && at <= kLastAt && end - p >= kPacketHead &&
               line_delta_packet<true>(t, page, last, p, end, at);
             ++k) {
        }
      }
      if (k == packets) continue;
      in.pass(static_cast<std::size_t>(p - in.here()));
    } else {
      in.pass(static_cast<std::size_t>(p - in.here()));
      packets = in.u8();
    }
    last.end = kNoLast;  // the checked way's stores may cover the last store
    line_delta_packets(in, out, at, k, packets);
    if (!in.ok()) break;
    p = in.here();
  }
  if (in.ok()) in.pass(static_cast<std::size_t>(p - in.here()));
  reader = in;
}

// The shortest line-delta chunk that goes the whole-store way. A short chunk's
// packets are few: when an animation plays again (the player loops it), the
// processor learns the checked way's branches for them, and that way then costs
// less than the whole stores (a.fli, whose chunks are about 400 bytes, took a
// sixth longer the whole-store way). The packets of a long chunk are too many
// to learn.
constexpr std::size_t kWholeStoreChunk = 4096;

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// The next chunk starts past what the chunk's header and decoding took, or past
// what its size field says when that is more and still inside the frame (a size
// beyond the frame is no size: the chunks after it are still found).
std::size_t next_chunk(std::size_t at, std::uint32_t size, std::size_t consumed, std::size_t frame_end) {
  std::size_t advance = kChunkHeaderBytes + consumed;
  if (size <= frame_end - at) advance = std::max<std::size_t>(advance, size);
  return std::min(at + advance, frame_end);
}

}  // namespace

namespace engine_fli {

std::uint16_t frame_count() { return player.frames; }
std::uint16_t period() { return player.period; }
std::int32_t due_time() { return player.due; }
std::uint16_t stored_value() { return player.value; }
std::uint8_t stored_flag() { return player.flag; }

}  // namespace engine_fli

namespace {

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
#if KT_WHOLE_STORES
      case kLineDelta:
        if (has_avx2() && std::min<std::size_t>(size, frame.size() - at) >= kWholeStoreChunk) {
          decode_line_delta_whole(in, page);
        } else {
          decode_line_delta(in, out);
        }
        break;
#else
      case kLineDelta: decode_line_delta(in, out); break;
#endif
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

void kt_setfli(std::uint16_t period, std::uint16_t value, std::uint8_t flag) {
  player.period = period;
  player.value = value;
  player.flag = flag;
}

void kt_openfli(std::string_view name) {
  // kt_searchinwad opens the file anew in the player's file variable, closing
  // the animation that was open.
  (void)kt_searchinwad(player.file, name);  // its size is not needed: the frame headers give the sizes
  // A file that exists but cannot be opened (no permission, not a regular file)
  // is no animation of the wrong type: its open error is the report.
  if (!player.file.is_open()) dos::input_error(dos::pending_error(), name);
  player.open = true;
  player.start = dos::file_pos(player.file);
  // The header is read unchecked; bytes a short read does not reach count as 0,
  // and a file too short to hold the frame count has no frames, whatever was
  // open before.
  player.header.fill(0);
  const std::size_t got = dos::block_read(player.file, player.header.data(), kFileHeaderBytes);
  player.frames = got >= 8 ? get16(player.header.data() + 6) : 0;
  // With no frames the player would go back to the second frame for ever
  // without kt_fliend ever becoming true: a caller waiting for it would hang.
  if (player.frames == 0) {
    dos::close(player.file);
    player.open = false;
    // Named as the lookup found it, upper case, as the other errors show names.
    kt_fatal("kt_openfli", 4, dos::upper_ascii(name));
  }
  if (player.period == kPeriodFromFile) {
    player.period = static_cast<std::uint16_t>(get16(player.header.data() + 16) * kSpeedToPeriod);
  }
  player.second_frame = 0;
  kt_timestamp = kt_gettime();
  kt_fliplays = 0;
  kt_fliframe = 0;
  kt_fliend = false;
}

void kt_decodechunks(std::uint16_t count, Page page) {
  if (kt_workblock1 == nullptr) return;
  engine_fli::decode_frame(std::span<const std::uint8_t>(kt_workblock1, player.frame_bytes), count, page);
}

void kt_nextframe() {
  if (!player.open) return;  // no animation: nothing to play
  player.due = static_cast<std::int32_t>(static_cast<std::uint32_t>(kt_timestamp) +
                                         static_cast<std::uint32_t>(static_cast<std::int16_t>(player.period)));

  // Unchecked reads: a short one leaves the rest of the buffer as it was and the
  // I/O error pending for the program's next checked operation.
  dos::block_read(player.file, player.header.data(), kFrameHeaderBytes);
  // A size below the 16-byte header is no frame data at all.
  const auto size = static_cast<std::int32_t>(get32(player.header.data()) - kFrameHeaderBytes);
  player.frame_size = size > 0 ? size : 0;
  if (player.second_frame == 0) {
    player.second_frame = player.start + static_cast<std::int64_t>(kFileHeaderBytes + kFrameHeaderBytes) +
                          player.frame_size;
  }

  if (player.frame_size > 0) {
    player.chunks = get16(player.header.data() + 6);
    const auto wanted = static_cast<std::size_t>(player.frame_size);
    const std::size_t fits = std::min(wanted, kFrameBufferBytes);
    if (kt_workblock1 != nullptr) {
      player.frame_bytes = dos::block_read(player.file, kt_workblock1, fits);
    } else {
      player.frame_bytes = 0;
      dos::seek(player.file, dos::file_pos(player.file) + static_cast<std::int64_t>(fits));
    }
    // Data beyond what the block holds is passed over, so that the next read
    // finds the next frame header.
    if (wanted > fits) dos::seek(player.file, dos::file_pos(player.file) + static_cast<std::int64_t>(wanted - fits));
    kt_decodechunks(player.chunks, kt_screen);
  }

  const std::uint32_t next = static_cast<std::uint32_t>(kt_fliframe) + 1;
  if (next > player.frames) {
    // That was the ring frame: it stands for frame 1, and the second frame follows.
    kt_fliframe = 1;
    dos::seek(player.file, player.second_frame);
  } else {
    kt_fliframe = static_cast<std::uint16_t>(next);
  }
  kt_fliend = kt_fliframe == player.frames;
  if (kt_fliend) ++kt_fliplays;
}
