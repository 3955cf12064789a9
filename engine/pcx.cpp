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
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/engine.h"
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

// Bit k set where p[k] is above C0h (a count byte, unless it is a colour).
std::uint64_t count_bytes(const std::uint8_t* p) {
#if defined(__SSE2__)
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(kCountBase ^ 0x80));
  std::uint64_t m = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i above = _mm_cmpgt_epi8(_mm_xor_si128(v, bias), limit);
    m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(above))) << (16 * k);
  }
  return m;
#else
  std::uint64_t m = 0;
  for (std::size_t k = 0; k < kWindow; ++k) m |= static_cast<std::uint64_t>(p[k] > kCountBase) << k;
  return m;
#endif
}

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

  // Decodes the run-length code into out until at least pixels pixels are
  // there (out has room for one run past them); returns how many there are. Where both bytes a code may use
  // lie inside the buffer, so no refill can fall between them, the code is taken
  // without branches: a photo's mix of literals and short runs would mispredict
  // them. Inside the buffer the code is read 64 bytes at a time: which bytes
  // start a code follows from which are count bytes (a count byte's successor is
  // its colour, whatever its value), so the codes of a window are found with a
  // few mask operations and taken one after the other without waiting on each
  // other's length.
  std::uint32_t decode(std::uint8_t* out, std::uint32_t pixels) {
    std::uint32_t i = 0;
    while (i < pixels) {
      std::size_t pos = pos_;
      const std::uint8_t* buf = buffer_.data();
      while (i < pixels && pos + kWindow < valid_) {  // the byte after the window is there too
        const std::uint64_t counts = count_bytes(buf + pos);
        // Colour bytes: the byte after each count byte that starts a code.
        const std::uint64_t odd_bits = 0xAAAAAAAAAAAAAAAAull;
        const std::uint64_t series = ((counts << 1) | odd_bits) - counts;
        const std::uint64_t ends = series ^ odd_bits;
        std::uint64_t starts = ~(ends ^ counts);
        const std::uint64_t last_takes_next = (ends & counts) >> 63;  // the window's last byte is a count
        if (pixels - i > kWindow * kMaxRun) {
          // A window's 64 codes make 64 runs at most: while more pixels than that
          // are wanted, none of them is the last code.
          const std::uint8_t* w = buf + pos;
          while (starts != 0) {
            const auto at = static_cast<unsigned>(__builtin_ctzll(starts));
            starts &= starts - 1;
            const std::uint32_t b0 = w[at];
            const std::uint32_t b1 = w[at + 1];
            const std::uint32_t mask = 0u - (b0 > kCountBase ? 1u : 0u);  // no branch: a photo mixes both
            const std::uint32_t colour = b0 ^ ((b0 ^ b1) & mask);
            const std::uint32_t count = 1u + ((b0 - kCountBase - 1u) & mask);
            store_run(out + i, colour, count);
            i += count;
          }
          pos += kWindow + last_takes_next;
          continue;
        }
        while (starts != 0) {
          const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctzll(starts));
          starts &= starts - 1;
          const std::uint32_t b0 = buf[at];
          const std::uint32_t b1 = buf[at + 1];
          const std::uint32_t is_count = b0 > kCountBase ? 1u : 0u;
          const std::uint32_t mask = 0u - is_count;
          const std::uint32_t colour = (b1 & mask) | (b0 & ~mask);
          const std::uint32_t count = 1u + ((b0 - kCountBase - 1u) & mask);
          store_run(out + i, colour, count);
          i += count;
          if (i >= pixels) {
            pos_ = at + 1u + is_count;
            return i;
          }
        }
        pos += kWindow + last_takes_next;
      }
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
  std::array<std::uint8_t, kBufferBytes> buffer_{};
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

  (void)in.next();  // the palette marker
  for (std::uint8_t& component : kt_palette) component = static_cast<std::uint8_t>(in.next() >> 2);
  kt_pcxcomplete = !in.ran_out();
  host::dos::close(file);
}
