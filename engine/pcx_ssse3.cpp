// The PCX run-length decoder 64 bytes of code at a time, for processors with
// SSSE3 (the byte shuffle) and POPCNT; this file alone is compiled for them.
//
// Code: C1h..FFh is a count byte (a run of 1..63 pixels of the next byte's
// colour, whatever that byte is); any other byte, C0h included, is one pixel.
//
// A window's codes follow from which of its bytes are count bytes, found for
// all 64 bytes with a few mask operations. Most codes of a photo make one pixel
// (a literal, or C1h and its colour): their colours are gathered to the front
// of a small block with a byte shuffle, 8 bytes of code at a time, and go to
// the picture as one copy for each stretch between two longer runs. The longer
// runs (C2h..FFh, and a count byte at the window's end whose colour is the next
// window's first byte) are taken one after the other; every store has a fixed
// size and the next code's store covers what lies past its pixels. The next
// window is gathered before this one is copied out, so that the copies do not
// wait on the gathering stores just before them.
#include "engine/pcx_ssse3.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace engine_pcx::ssse3 {

namespace {

constexpr std::uint8_t kCountBase = 0xC0;
constexpr std::uint32_t kMaxRun = 63;
constexpr std::uint32_t kShortRun = 16;

// 16 bytes of each colour, so that a run's first 16 pixels are one load and one store.
struct Splats {
  alignas(16) std::uint8_t colour[256][16];
};
constexpr Splats make_splats() {
  Splats t{};
  for (int c = 0; c < 256; ++c) {
    for (std::uint8_t& b : t.colour[c]) b = static_cast<std::uint8_t>(c);
  }
  return t;
}
constexpr Splats kSplats = make_splats();

// For each set of 8 bits, the places of its set bits in order: the byte
// shuffle that gathers those bytes of 8 to the front.
struct Gathers {
  alignas(8) std::uint8_t order[256][8];
};
constexpr Gathers make_gathers() {
  Gathers t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int k = 0; k < 8; ++k) {
      if ((m >> k) & 1) t.order[m][n++] = static_cast<std::uint8_t>(k);
    }
  }
  return t;
}
constexpr Gathers kGathers = make_gathers();

// One window of code, its bytes sorted by what they are (bit k: byte k).
struct Window {
  const std::uint8_t* code;
  std::uint64_t runs;     // count bytes that start a run of more than one pixel (or end the window)
  std::uint64_t singles;  // the colours of one-pixel codes
  std::uint32_t colours;  // how many of those
  std::uint32_t length;   // bytes of code the window takes: 65 when its last byte is a count
};

// A code's pixels: kMaxRun bytes of the colour from at, whatever its count (the
// bytes past the count are written over by the codes that follow).
inline void store_run(std::uint8_t* at, std::uint32_t colour, std::uint32_t count) {
  const std::uint8_t* v = kSplats.colour[colour];
  std::memcpy(at, v, 16);
  if (count > kShortRun) {  // 16 bytes cover most runs of a photo; longer ones are rarer
    std::memcpy(at + 16, v, 16);
    std::memcpy(at + 32, v, 16);
    std::memcpy(at + kMaxRun - 16, v, 16);
  }
}

// Sorts the window's bytes and gathers the colours of its one-pixel codes to
// the front of to (which has 64 bytes of room past them). Of the code at w,
// available bytes are valid; with 64 or fewer the window ends with them, and a
// count byte that is the last of them is left for the next block (its colour
// is not there yet). The 64 bytes from w can be read in any case.
inline Window read_window(const std::uint8_t* w, std::uint8_t* to, std::size_t available) {
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i count_limit = _mm_set1_epi8(static_cast<char>(kCountBase ^ 0x80));
  const __m128i long_limit = _mm_set1_epi8(static_cast<char>((kCountBase + 1) ^ 0x80));
  std::uint64_t counts = 0;  // bytes above C0h
  std::uint64_t longs = 0;   // bytes above C1h
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * k)), bias);
    counts |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, count_limit))))
              << (16 * k);
    longs |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, long_limit))))
             << (16 * k);
  }
  // The window starts with a code. Count bytes that start a code: in a row of
  // bytes above C0h, every other one from the row's first.
  const std::uint64_t odd_bits = 0xAAAAAAAAAAAAAAAAull;
  const std::uint64_t ends = (((counts << 1) | odd_bits) - counts) ^ odd_bits;
  const std::uint64_t count_starts = ends & counts;
  std::uint64_t last = count_starts >> 63;  // its colour is the byte after the window
  std::uint64_t taken = ~0ull;
  Window win;
  win.code = w;
  win.length = static_cast<std::uint32_t>(kWindow + last);
  if (available <= kWindow) {  // the end of the valid bytes
    win.length = static_cast<std::uint32_t>(available - ((count_starts >> (available - 1)) & 1u));
    taken = win.length == kWindow ? ~0ull : (1ull << win.length) - 1;
    last = 0;
  }
  win.runs = ((count_starts & longs) | (last << 63)) & taken;
  win.singles = ~count_starts & ~(win.runs << 1) & taken;
  win.colours = static_cast<std::uint32_t>(__builtin_popcountll(win.singles));
  std::size_t gathered = 0;
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const auto m = static_cast<std::uint32_t>(win.singles >> (8 * k)) & 0xFFu;
    const __m128i code = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 8 * k));
    const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGathers.order[m]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + gathered), _mm_shuffle_epi8(code, order));
    gathered += static_cast<unsigned>(__builtin_popcount(m));
  }
  return win;
}

// How many pixels the window makes.
inline std::uint32_t window_pixels(const Window& win) {
  std::uint32_t total = win.colours;
  for (std::uint64_t r = win.runs; r != 0; r &= r - 1) total += win.code[__builtin_ctzll(r)] - kCountBase;
  return total;
}

// Puts the window's pixels at out (which has room for 64 bytes past them) from
// its gathered colours; returns where they end.
inline std::uint8_t* write_window(const Window& win, const std::uint8_t* colours, std::uint8_t* out) {
  const std::uint8_t* from = colours;  // the first colour not yet in the picture
  auto copy_stretch = [&](const std::uint8_t* to) {
    std::memcpy(out, from, 16);
    std::memcpy(out + 16, from + 16, 16);
    if (to - from > 32) {  // 32 bytes cover nearly every stretch of a photo
      std::memcpy(out + 32, from + 32, 16);
      std::memcpy(out + 48, from + 48, 16);
    }
    out += to - from;
    from = to;
  };
  for (std::uint64_t runs = win.runs; runs != 0; runs &= runs - 1) {
    const std::size_t at = static_cast<unsigned>(__builtin_ctzll(runs));
    copy_stretch(colours + __builtin_popcountll(win.singles & ((1ull << at) - 1)));
    const std::uint32_t count = win.code[at] - kCountBase;
    store_run(out, win.code[at + 1], count);
    out += count;
  }
  copy_stretch(colours + win.colours);
  return out;
}

}  // namespace

void decode_windows(const std::uint8_t* code, std::size_t& pos_io, std::size_t valid, std::uint8_t* out,
                    std::uint32_t& i_io, std::uint32_t stop, Gathered& gathered) {
  std::size_t pos = pos_io;
  std::uint32_t i = i_io;
  if (i >= stop || pos >= valid) return;
  // A window's 64 codes make 64 runs at most: while more pixels than that are
  // wanted, none of them is the last code; nearer the end a window is taken
  // only if all its pixels fit before the last one.
  auto fits = [&](const Window& win) { return stop - i > kWindow * kMaxRun || stop - i > window_pixels(win); };
  Window win = read_window(code + pos, gathered.colours[0], valid - pos);
  unsigned side = 0;
  while (win.length != 0 && fits(win)) {
    pos += win.length;
    const bool more = pos < valid;
    Window next{};
    if (more) next = read_window(code + pos, gathered.colours[side ^ 1u], valid - pos);
    i = static_cast<std::uint32_t>(write_window(win, gathered.colours[side], out + i) - out);
    if (!more) break;
    win = next;
    side ^= 1u;
  }
  pos_io = pos;
  i_io = i;
}

}  // namespace engine_pcx::ssse3
