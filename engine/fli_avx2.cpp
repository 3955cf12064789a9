// The line-delta decoder's whole-store way, for processors with AVX2 (this
// file alone is compiled for them: the three-operand forms of the byte
// shuffles and blends). The packets' sizes vary so much that branches on them
// are mostly guessed wrong; this way no branch follows a packet's kind, nor its
// size up to 24 pixels.
//
// A line-delta packet (after the line's packet count):
//
//   +0  skip       8-bit, pixels passed over from where the last packet ended
//   +1  size       signed 8-bit: 0..127 a copy of that many pixels,
//                  -128..-1 a run of -size pixels
//   +2  data       a copy: its `size` pixels; a run: its colour (1 byte)
//
// A packet of n pixels at a is stored as its first 8 pixels at a (16 when n
// is above 24, then the ones up to its last 16, 16 at a time), and its last 16
// pixels at q = a + max(n, 16) - 16. When n < 16 the stores cover too much:
// the last one is then blended with the 16 pixels at q as they were, so it
// puts back what the packet does not cover. No store lands before its packet,
// so the packets after it leave it whole. A run's pixels are loaded like a
// copy's, from a row of its colour.
//
// The pixels as they are at q are not read back from the Page: where the
// previous packet's stores are still on their way to memory, a load that
// overlaps them waits for them. They are put together from the 16 pixels the
// previous packet stored last (kept in a register) and the Page's pixels past
// them, which no store of this chunk has reached yet.
//
// A line whose packets at their largest surely have their input and their
// room goes this way with no check per packet; in another line each packet is
// checked first, and from the first one that may lack them the checked
// decoder takes the rest of the line.
#include "engine/fli_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace engine_fli::avx2 {

namespace {

constexpr std::size_t kRowPixels = 128;  // the longest packet

// The tables, looked up by a packet's size byte or its colour.
//
//   colour_rows[c]   128 pixels of colour c: a run's source
//   pixels[s]        the packet's length n: s for a copy (s < 128), 256 - s for a run
//   tail[s]          where its last 16 pixels start: max(n, 16) - 16
//   mask_at[s]       where its blend mask starts in keep: 16 + tail - n
//   shift_down[32]   0x70 + i. The 16 bytes from byte 16 - d (d = 0..16) are
//                    the byte shuffle that moves a register's top d bytes to
//                    its bottom: byte i takes byte 16 - d + i for i < d, and
//                    is cleared (bit 7 set) from byte d on. With bit 7 flipped,
//                    the same 16 are cleared below byte d and take byte i - d
//                    of another register from byte d on.
//   keep[32]         16 bytes FFh, then 16 bytes 0: from byte 16 - m on, a blend
//                    mask of m bytes from the new pixels, then the old ones
struct Tables {
  std::uint8_t colour_rows[256][kRowPixels];
  std::uint8_t pixels[256];
  std::uint8_t tail[256];
  std::uint8_t mask_at[256];
  std::uint8_t shift_down[32];
  std::uint8_t keep[32];
};

constexpr Tables make_tables() {
  Tables t{};
  for (int c = 0; c < 256; ++c) {
    for (std::uint8_t& b : t.colour_rows[c]) b = static_cast<std::uint8_t>(c);
  }
  for (int s = 0; s < 256; ++s) {
    const int n = s < 128 ? s : 256 - s;
    const int tail = n > 16 ? n - 16 : 0;
    t.pixels[s] = static_cast<std::uint8_t>(n);
    t.tail[s] = static_cast<std::uint8_t>(tail);
    t.mask_at[s] = static_cast<std::uint8_t>(16 + tail - n);
  }
  for (int i = 0; i < 32; ++i) {
    t.shift_down[i] = static_cast<std::uint8_t>(0x70 + i);
    t.keep[i] = i < 16 ? 0xFF : 0;
  }
  return t;
}
alignas(64) constexpr Tables kTables = make_tables();

// A line's input is sure when more than count * kSurePacketInput + kSureSpare
// bytes are left from its packet count on: packet k (from 0) starts at most
// 1 + 129 k bytes in (a copy takes 2 + 127 bytes), and reads at most 258 bytes
// on from its start (a run's next size byte is also looked for where a copy's
// would be, 2 + size + 1 bytes on).
constexpr std::size_t kSurePacketInput = 131;
constexpr std::size_t kSureSpare = 128;
// Its room is sure when each packet at its largest (a skip of 255, then 128
// pixels) and the 16 pixels read past a packet's stores stay in the Page.
constexpr std::size_t kPacketReach = 255 + kRowPixels;
constexpr std::size_t kLoadsPast = 16;
// In a line that is not sure as a whole, one packet is sure when it starts at
// kLastAt or before, and its input holds its header and 16 bytes of pixels
// (its loads of a copy of up to 16 pixels), and a longer copy's other pixels.
constexpr std::size_t kLastAt = kPagePixels - (kPacketReach + kLoadsPast);
constexpr std::size_t kPacketHead = 2 + 16;

inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store8(std::uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// The last 16 pixels stored: where they end in the Page and what they are.
struct LastStore {
  std::size_t end = ~std::size_t{0};  // nothing stored yet
  __m128i pixels = _mm_setzero_si128();

  // Where it ends more than 16 pixels into a line that starts at `at` (the
  // line above ran on into it), or nothing is stored yet, the line starts
  // from the Page's pixels at its start.
  void start_line(const std::uint8_t* page, std::size_t at) {
    if (end > at + 16) {
      end = at + 16;
      pixels = load16(page + at);
    }
  }
};

// Stores a packet of the given size byte at Page offset a, its pixels from
// src (a copy's own, or its colour's row for a run).
[[gnu::always_inline]] inline void store_packet(const Tables& t, std::uint8_t* page, LastStore& last, std::size_t a,
                                                std::size_t size, const std::uint8_t* src) {
  const std::size_t n = t.pixels[size];
  const std::size_t tail = t.tail[size];
  const std::size_t q = a + tail;
  // The pixels at q as they are: the last store's from its byte 16 - (e - q)
  // on, then the Page's from e, where that store ends (from q when it ends
  // before q).
  const std::size_t e = q > last.end ? q : last.end;
  const __m128i pick = load16(t.shift_down + 16 + q - e);
  const __m128i flip = _mm_set1_epi8(-128);
  const __m128i there = _mm_or_si128(_mm_shuffle_epi8(last.pixels, pick),
                                     _mm_shuffle_epi8(load16(page + e), _mm_xor_si128(pick, flip)));
  const __m128i pixels = _mm_blendv_epi8(there, load16(src + tail), load16(t.keep + t.mask_at[size]));
  const __m128i first = load16(src);
  store8(page + a, first);
  if (n > 24) {
    store16(page + a, first);
    for (std::size_t o = 16; o < tail; o += 16) store16(page + a + o, load16(src + o));
  }
  store16(page + q, pixels);
  last.end = q + 16;
  last.pixels = pixels;
}

// One packet at p of a line that is sure as a whole, its size byte read ahead
// in size; at: where the last packet of the line ended. Moves p and at past
// it and returns the next packet's size byte (after the line's last packet, a
// byte of the input that is not used).
[[gnu::always_inline]] inline std::size_t sure_packet(const Tables& t, std::uint8_t* page, LastStore& last,
                                                      const std::uint8_t*& p, std::size_t& at, std::size_t size) {
  const bool run = size >= 128;
  const std::uint8_t* const copy_pixels = p + 2;
  const std::uint8_t* const after_copy = copy_pixels + size;
  const std::uint8_t* const after_run = p + 3;
  // The next packet's size byte read from both places it may be and the right
  // one kept, so that the step from one packet to the next waits for one load.
  const std::size_t size_after_copy = after_copy[1];
  const std::size_t size_after_run = after_run[1];
  const std::uint8_t* const src = run ? t.colour_rows[p[2]] : copy_pixels;
  const std::size_t a = at + p[0];
  p = run ? after_run : after_copy;
  store_packet(t, page, last, a, size, src);
  at = a + t.pixels[size];
  return run ? size_after_run : size_after_copy;
}

// One packet at p of a line that is not sure as a whole: decoded if it is
// sure itself (true), else left (false).
[[gnu::always_inline]] inline bool packet_if_sure(const Tables& t, std::uint8_t* page, LastStore& last,
                                                  const std::uint8_t*& p, const std::uint8_t* end, std::size_t& at) {
  if (at > kLastAt || static_cast<std::size_t>(end - p) < kPacketHead) return false;
  const std::size_t size = p[1];
  const bool run = size >= 128;
  if (!run && static_cast<std::size_t>(end - p) < kPacketHead + t.tail[size]) return false;
  const std::uint8_t* const src = run ? t.colour_rows[p[2]] : p + 2;
  const std::size_t a = at + p[0];
  p = run ? p + 3 : p + 2 + size;
  store_packet(t, page, last, a, size, src);
  at = a + t.pixels[size];
  return true;
}

}  // namespace

void whole_store_lines(std::uint8_t* page, Position& d, const std::uint8_t* end, std::size_t line_stop) {
  const Tables& t = kTables;
  LastStore last;
  const std::uint8_t* p = d.p;
  std::size_t line = d.line;
  for (; line < line_stop; line += kPageWidth) {
    const auto left = static_cast<std::size_t>(end - p);
    if (left <= kPacketHead) break;
    const std::size_t count = p[0];
    if (left > count * kSurePacketInput + kSureSpare && line + count * kPacketReach + kLoadsPast <= kPagePixels) {
      // A line that is sure as a whole.
      std::size_t size = p[2];  // the first packet's size byte
      ++p;
      std::size_t at = line;
      last.start_line(page, at);
      for (std::size_t k = count; k != 0; --k) size = sure_packet(t, page, last, p, at, size);
      continue;
    }
    // A line that may lack input or room: packet by packet while they are
    // sure, the rest of it left to the checked way.
    if (line > kLastAt) break;
    ++p;
    std::size_t at = line;
    last.start_line(page, at);
    std::size_t k = 0;
    while (k < count && packet_if_sure(t, page, last, p, end, at)) ++k;
    if (k < count) {
      d = {p, line, at, static_cast<std::uint32_t>(count - k), true};
      return;
    }
  }
  d = {p, line, line, 0, false};
}

}  // namespace engine_fli::avx2
