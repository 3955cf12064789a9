// The PCX loader, for 320x200 pictures of 256 colours (version 5, 8 bits per
// pixel, one plane, run-length encoded). The header is not read; exactly 64000
// pixels are decoded as one stream, and the palette is taken from the bytes that
// follow the image data.
//
//   offset          size  content
//   0               128   header, passed over unread
//   128             ...   run-length code for 64000 pixels, rows of 320 from the top
//   after the data  1     palette marker (0Ch), passed over unread
//   next            768   256 x red, green, blue, 0..255 (the DAC takes 0..63)
//
// Code: C1h..FFh is a count byte (run of 1..63 of the next byte); any other byte,
// C0h included, is one pixel of that colour. Runs may cross rows; a run that
// would pass pixel 63999 is cut there.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/engine.h"
#include "engine/pcx.h"
#include "platform/program.h"

bool kt_pcxcomplete = true;

namespace {

void reset_complete() { kt_pcxcomplete = true; }
const host::StaticInit pcx_init(reset_complete);

constexpr std::size_t kBufferBytes = 1024;
constexpr std::size_t kHeaderBytes = 128;
constexpr std::uint8_t kCountBase = 0xC0;
constexpr std::uint8_t kStoreEveryPixel = 255;
constexpr std::size_t kMaxRun = 63;
constexpr std::size_t kShortRun = 16;

// The file read in 1024-byte blocks and handed out a byte at a time. The reads
// are not checked: a short one leaves error 100 pending and decoding goes on
// through whatever the buffer still holds, so the decoder never reads outside it.
constexpr std::size_t kWindow = 64;

// 16 bytes of each colour, so that a run's first 16 pixels are one load and one store.
struct Splat {
  alignas(16) std::uint8_t bytes[16];
};
constexpr std::array<Splat, 256> make_splats() {
  std::array<Splat, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    for (std::uint8_t& b : t[c].bytes) b = static_cast<std::uint8_t>(c);
  }
  return t;
}
constexpr std::array<Splat, 256> kSplats = make_splats();

// A code's pixels: kMaxRun bytes of the colour from at, whatever its count (the
// bytes past the count are written over by the codes that follow).
inline void store_run(std::uint8_t* at, std::uint32_t colour, std::uint32_t count) {
  const std::uint8_t* v = kSplats[colour].bytes;
  std::memcpy(at, v, 16);
  if (count > kShortRun) {  // 16 bytes cover most runs of a photo; longer ones are rarer
    std::memcpy(at + 16, v, 16);
    std::memcpy(at + 32, v, 16);
    std::memcpy(at + kMaxRun - 16, v, 16);
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define OZ_PCX_WINDOWS 1

// For each set of 8 bits, the places of its set bits in order: the byte shuffle
// that gathers those bytes of 8 to the front.
struct Gather {
  alignas(8) std::uint8_t at[8];
};
constexpr std::array<Gather, 256> make_gathers() {
  std::array<Gather, 256> t{};
  for (std::size_t m = 0; m < 256; ++m) {
    std::size_t n = 0;
    for (std::uint8_t k = 0; k < 8; ++k) {
      if ((m >> k) & 1u) t[m].at[n++] = k;
    }
  }
  return t;
}
constexpr std::array<Gather, 256> kGathers = make_gathers();

// One 64-byte window of code, its bytes sorted by what they are.
struct Window {
  const std::uint8_t* code;
  std::uint64_t runs;     // count bytes that start a run of more than one pixel (or end the window)
  std::uint64_t singles;  // the colours of one-pixel codes
  std::uint32_t colours;  // how many of those
  std::uint32_t length;   // bytes of code the window takes: 65 when its last byte is a count
};

// Two windows' colours, each with room for a 64-byte copy from any stretch's start.
using Gathered = std::array<std::array<std::uint8_t, 2 * kWindow>, 2>;

#define OZ_PCX_TARGET __attribute__((target("ssse3,popcnt")))

// Sorts the window's bytes and gathers the colours of its one-pixel codes to
// the front of to (which has 64 bytes of room past them). Of the code at w,
// available bytes are valid; with 64 or fewer the window ends with them, and a
// count byte that is the last of them is left for the next block (its colour
// is not there yet). The 64 bytes from w are inside the buffer in any case.
OZ_PCX_TARGET inline Window read_window(const std::uint8_t* w, std::uint8_t* to, std::size_t available) {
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
  if (available <= kWindow) {  // the end of the block's bytes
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
    const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGathers[m].at));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + gathered), _mm_shuffle_epi8(code, order));
    gathered += static_cast<unsigned>(__builtin_popcount(m));
  }
  return win;
}

// How many pixels the window makes.
OZ_PCX_TARGET inline std::uint32_t window_pixels(const Window& win) {
  std::uint32_t total = win.colours;
  for (std::uint64_t r = win.runs; r != 0; r &= r - 1) total += win.code[__builtin_ctzll(r)] - kCountBase;
  return total;
}

// Puts the window's pixels at out (which has room for 64 bytes past them) from
// its gathered colours; returns where they end.
OZ_PCX_TARGET inline std::uint8_t* write_window(const Window& win, const std::uint8_t* colours, std::uint8_t* out) {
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

// Decodes windows of up to 64 bytes of code from buf + pos into out + i while
// there are valid bytes and no code in the window reaches pixel `pixels`
// (those are left to the caller, code by code, and so is a count byte that
// ends the valid bytes). buf has 64 bytes of room past the valid ones.
//
// A window's codes follow from which of its bytes are count bytes (a count
// byte's successor is its colour, whatever its value), found for all 64 bytes
// with a few mask operations. Most codes of a photo make one pixel (a literal,
// or C1h and its colour): their colours are gathered to the front of a small
// block with a byte shuffle, 8 bytes of code at a time, and go to the picture
// as one copy for each stretch between two longer runs. The longer runs
// (C2h..FFh, and a count byte at the window's end whose colour is the next
// window's first byte) are taken one after the other; every store has a fixed
// size and the next code's store covers what lies past its pixels. The next
// window is gathered before this one is copied out, so that the copies do not
// wait on the gathering stores just before them.
OZ_PCX_TARGET void decode_windows(const std::uint8_t* buf, std::size_t& pos_io, std::size_t valid, std::uint8_t* out,
                                  std::uint32_t& i_io, std::uint32_t pixels, Gathered& colours) {
  std::size_t pos = pos_io;
  std::uint32_t i = i_io;
  // A window's 64 codes make 64 runs at most: while more pixels than that are
  // wanted, none of them is the last code; nearer the end a window is taken
  // only if all its pixels fit before the last one.
  auto fits = [&](const Window& win) { return pixels - i > kWindow * kMaxRun || pixels - i > window_pixels(win); };
  if (i >= pixels || pos >= valid) return;
  Window win = read_window(buf + pos, colours[0].data(), valid - pos);
  unsigned side = 0;
  while (win.length != 0 && fits(win)) {
    pos += win.length;
    const bool more = pos < valid;
    Window next{};
    if (more) next = read_window(buf + pos, colours[side ^ 1u].data(), valid - pos);
    i = static_cast<std::uint32_t>(write_window(win, colours[side].data(), out + i) - out);
    if (!more) break;
    win = next;
    side ^= 1u;
  }
  pos_io = pos;
  i_io = i;
}
#undef OZ_PCX_TARGET
#endif

#if defined(OZ_PCX_WINDOWS)
// Whether the processor has the byte shuffle and the bit count the windows use.
bool have_windows() {
  static const bool have = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
  return have;
}
#endif

class BlockReader {
 public:
  BlockReader(host::dos::File& file, std::int32_t length) : file_(file), remaining_(length) {
    // Counted wider than the 32-bit length: a hostile archive entry near the bottom
    // of the signed range must not wrap round into a large positive count.
    valid_ = host::dos::block_read(file_, buffer_.data(), kBufferBytes);  // asked for in full, whatever the length
    remaining_ -= static_cast<std::int64_t>(kBufferBytes);
    pos_ = kHeaderBytes;
  }

  // Whether a byte was taken that no read had put into the buffer.
  bool ran_out() const { return ran_out_; }

  std::uint8_t next() {
    if (pos_ >= valid_) ran_out_ = true;
    std::uint8_t b = buffer_[pos_++];
    if (pos_ == kBufferBytes) refill();
    return b;
  }

  // The byte after the image data (the palette marker, passed over unread) and
  // the 768 components, 0..255 to the DAC's 0..63: taken as next() takes them,
  // a stretch of valid bytes at a time.
  void palette(Palette& to) {
    (void)next();
    std::size_t k = 0;
    while (k < to.size()) {
      const std::size_t n = std::min({to.size() - k, kBufferBytes - pos_, valid_ > pos_ ? valid_ - pos_ : 0});
      if (n == 0) {  // past the bytes the last read delivered
        to[k++] = static_cast<std::uint8_t>(next() >> 2);
        continue;
      }
      for (std::size_t j = 0; j < n; ++j) to[k + j] = static_cast<std::uint8_t>(buffer_[pos_ + j] >> 2);
      k += n;
      pos_ += n;
      if (pos_ == kBufferBytes) refill();
    }
  }

  // Decodes the run-length code into out until at least pixels pixels are
  // there (out has room for one run past them); returns how many there are.
  // Where every byte a code may use lies inside the buffer, so no refill can
  // fall between them, the code is taken without branches on its kind: a
  // photo's mix of literals and short runs would mispredict them.
  std::uint32_t decode(std::uint8_t* out, std::uint32_t pixels) {
    std::uint32_t i = 0;
    while (i < pixels) {
      std::size_t pos = pos_;
      const std::uint8_t* buf = buffer_.data();
#if defined(OZ_PCX_WINDOWS)
      if (have_windows()) {
        decode_windows(buf, pos, valid_, out, i, pixels, gathered_);
        if (pos == kBufferBytes) {  // the block taken to its last byte, as next() would have taken it
          refill();
          continue;
        }
      }
#endif
      while (i < pixels && pos + 2 < valid_) {
        std::uint32_t b0 = buf[pos];
        std::uint32_t b1 = buf[pos + 1];
        std::uint32_t is_count = b0 > kCountBase ? 1u : 0u;
        std::uint32_t mask = 0u - is_count;
        std::uint32_t colour = (b1 & mask) | (b0 & ~mask);
        std::uint32_t count = 1u + ((b0 - kCountBase - 1u) & mask);
        std::memset(out + i, static_cast<int>(colour), kShortRun);
        if (count > kShortRun) std::memset(out + i + kShortRun, static_cast<int>(colour), kMaxRun - kShortRun);
        pos += 1u + is_count;
        i += count;
      }
      pos_ = pos;
      if (i >= pixels) break;
      // Near the end of the buffer: byte by byte, refilling as the bytes are taken.
      std::uint32_t count = 1;
      std::uint8_t colour = next();
      if (colour > kCountBase) {
        count = colour - kCountBase;
        colour = next();
      }
      std::memset(out + i, colour, kMaxRun);
      i += count;
    }
    return i;
  }

 private:
  void refill() {
    // Never more than the data still has: a member of an archive ends where the
    // next one begins. A negative count (a member shorter than the first block)
    // asks for nothing. Bytes a short refill does not reach keep their old values.
    std::int64_t request = static_cast<std::int64_t>(kBufferBytes);
    if (remaining_ < request) request = remaining_ > 0 ? remaining_ : 0;
    valid_ = request > 0 ? host::dos::block_read(file_, buffer_.data(), static_cast<std::size_t>(request)) : 0;
    remaining_ -= request;
    pos_ = 0;
  }

  host::dos::File& file_;
  std::int64_t remaining_;
  std::array<std::uint8_t, kBufferBytes + kWindow> buffer_{};  // a window may look past the block
#if defined(OZ_PCX_WINDOWS)
  alignas(16) Gathered gathered_{};
#endif
  std::size_t pos_ = 0;
  std::size_t valid_ = 0;  // bytes at the buffer's start that the last read delivered
  bool ran_out_ = false;
};

}  // namespace

void kt_loadpcx(Page page, std::string_view name, std::uint8_t transparent) {
  kt_log("kt_loadpcx", "Loading graphics", name);
  host::dos::File file;
  std::int32_t length = kt_searchinwad(file, name);
  BlockReader in(file, length);

  // Every code is one fixed-size store of a whole run (kMaxRun bytes), so the
  // decoder needs room for a run past the pixels it is asked for. All but the
  // last run's worth of the picture is decoded straight into the Page (no store
  // reaches past its last pixel), the rest into a small tail block that goes to
  // the Page cut at pixel 63999. With a transparent colour the picture is
  // staged whole and copied with the test per pixel. Each pixel is decoded
  // exactly once, so this stores the same bytes as a test per pixel would.
  constexpr std::uint32_t kDirect = kPagePixels - kMaxRun;
  if (transparent == kStoreEveryPixel) {
    const std::uint32_t done = in.decode(page, kDirect);
    std::array<std::uint8_t, 2 * kMaxRun> tail;
    in.decode(tail.data(), kPagePixels - done);
    std::memcpy(page + done, tail.data(), kPagePixels - done);
  } else {
    auto staged = std::make_unique_for_overwrite<std::uint8_t[]>(kPagePixels + kMaxRun);
    in.decode(staged.get(), kPagePixels);  // a run that would pass pixel 63999 is cut there by the copy
    for (std::size_t k = 0; k < static_cast<std::size_t>(kPagePixels); ++k) {
      std::uint8_t b = staged[k];
      page[k] = b == transparent ? page[k] : b;
    }
  }

  in.palette(kt_palette);
  kt_pcxcomplete = !in.ran_out();
  host::dos::close(file);
}

namespace engine_pcx {

Decoded decode_image(std::span<const std::uint8_t> file, std::size_t from, std::span<std::uint8_t, 64000> page) {
  Decoded d{0, from};
  std::size_t pos = from;
  while (d.pixels < page.size() && pos < file.size()) {
    std::size_t count = 1;
    std::uint8_t colour = file[pos++];
    if (colour > kCountBase) {
      if (pos == file.size()) break;  // a count byte without its colour
      count = colour - kCountBase;
      colour = file[pos++];
    }
    count = std::min(count, page.size() - d.pixels);  // a run past the last pixel is cut there
    std::memset(page.data() + d.pixels, colour, count);
    d.pixels += count;
  }
  d.end = pos;
  return d;
}

}  // namespace engine_pcx
