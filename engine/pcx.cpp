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

#include "engine/engine.h"
#include "engine/fast_paths.h"
#include "engine/pcx.h"
#include "platform/program.h"
#if OZ_X86_FAST_PATHS
#include "engine/pcx_ssse3.h"
#endif

bool kt_pcxcomplete = true;

namespace {

void reset_complete() { kt_pcxcomplete = true; }
const host::StaticInit pcx_init(reset_complete);

constexpr std::size_t kBufferBytes = 1024;
using engine_pcx::kHeaderBytes;
constexpr std::uint8_t kCountBase = 0xC0;
constexpr std::uint8_t kStoreEveryPixel = 255;
constexpr std::size_t kMaxRun = 63;
constexpr std::size_t kShortRun = 16;

// decode_codes reads up to kCodeReadsPast bytes past the valid ones and stores
// up to kStoreAhead bytes from the last pixel it decodes on: each code is one
// store of a fixed size, and the codes after it write over what lies past its
// pixels.
#if OZ_X86_FAST_PATHS
constexpr std::size_t kCodeReadsPast = engine_pcx::ssse3::kWindow;
#else
constexpr std::size_t kCodeReadsPast = 0;
#endif
constexpr std::size_t kStoreAhead = 64;
// Decoded straight into a Page, codes stop here: no store reaches past pixel 63999.
constexpr std::uint32_t kDirectPixels = kPagePixels - kMaxRun;

#if OZ_X86_FAST_PATHS
using CodeScratch = engine_pcx::ssse3::Gathered;
#else
struct CodeScratch {};
#endif

// Decodes codes from code + pos into out from pixel i on, while i is below
// stop (so the last one may pass stop by up to a run) and the code lies inside
// the valid bytes code[pos, valid); moves pos and i past them. The last two
// valid bytes may be left to the caller, whole codes or not. Every byte a
// code may use being there, each is taken without branches on its kind: a
// photo's mix of literals and short runs would mispredict them.
void decode_codes(const std::uint8_t* code, std::size_t& pos_io, std::size_t valid, std::uint8_t* out,
                  std::uint32_t& i_io, std::uint32_t stop, [[maybe_unused]] CodeScratch& scratch) {
  std::size_t pos = pos_io;
  std::uint32_t i = i_io;
#if OZ_X86_FAST_PATHS
  if (engine_fast::use_ssse3()) engine_pcx::ssse3::decode_windows(code, pos, valid, out, i, stop, scratch);
#endif
  while (i < stop && pos + 2 < valid) {
    std::uint32_t b0 = code[pos];
    std::uint32_t b1 = code[pos + 1];
    std::uint32_t is_count = b0 > kCountBase ? 1u : 0u;
    std::uint32_t mask = 0u - is_count;
    std::uint32_t colour = (b1 & mask) | (b0 & ~mask);
    std::uint32_t count = 1u + ((b0 - kCountBase - 1u) & mask);
    std::memset(out + i, static_cast<int>(colour), kShortRun);
    if (count > kShortRun) std::memset(out + i + kShortRun, static_cast<int>(colour), kMaxRun - kShortRun);
    pos += 1u + is_count;
    i += count;
  }
  pos_io = pos;
  i_io = i;
}

// The file read in 1024-byte blocks and handed out a byte at a time. The reads
// are not checked: a short one leaves error 100 pending and decoding goes on
// through whatever the buffer still holds, so the decoder never reads outside it.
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
  // there (out has room for kStoreAhead bytes past them); returns how many
  // there are. The codes that lie wholly inside the valid bytes of the buffer
  // go to decode_codes; one that a refill may fall inside (or that reaches
  // past the valid bytes) is taken byte by byte.
  std::uint32_t decode(std::uint8_t* out, std::uint32_t pixels) {
    std::uint32_t i = 0;
    while (i < pixels) {
      decode_codes(buffer_.data(), pos_, valid_, out, i, pixels, scratch_);
      if (i >= pixels) break;
      if (pos_ == kBufferBytes) {  // the block taken to its last byte, as next() would have taken it
        refill();
        continue;
      }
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
  std::array<std::uint8_t, kBufferBytes + kCodeReadsPast> buffer_{};
  CodeScratch scratch_{};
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

  // The decoder's stores reach up to kStoreAhead bytes past the pixels it is
  // asked for. All but the last run's worth of the picture is decoded straight
  // into the Page (no store reaches past its last pixel), the rest into a small
  // tail block that goes to the Page cut at pixel 63999. With a transparent
  // colour the picture is staged whole and copied with the test per pixel.
  // Each pixel is decoded exactly once, so this stores the same bytes as a test
  // per pixel would.
  if (transparent == kStoreEveryPixel) {
    const std::uint32_t done = in.decode(page, kDirectPixels);
    std::array<std::uint8_t, kMaxRun + kStoreAhead> tail;
    in.decode(tail.data(), kPagePixels - done);
    std::memcpy(page + done, tail.data(), kPagePixels - done);
  } else {
    auto staged = std::make_unique_for_overwrite<std::uint8_t[]>(kPagePixels + kStoreAhead);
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

Decoded decode_image(std::span<const std::uint8_t> file, std::size_t from, std::span<std::uint8_t> out) {
  if (from >= file.size()) return {0, from};
  const std::size_t total = out.size();
  std::size_t pos = from;
  std::uint32_t i = 0;
  // While kReserve bytes of the file are left, the codes go to decode_codes
  // straight into the picture: its reads past the bytes it is given stay in the
  // file, and the codes in what is left make at least kStoreAhead pixels (a
  // code is 2 bytes at most) or end the picture, so they write over every
  // pixel past the last one that its stores reached. Codes stop a run short of
  // the last pixel, so that no store reaches past it.
  constexpr std::size_t kReserve = std::max(kCodeReadsPast, 2 * kStoreAhead + 1);
  if (file.size() - from > kReserve && total > kMaxRun) {
    CodeScratch scratch{};
    decode_codes(file.data(), pos, file.size() - kReserve, out.data(), i, static_cast<std::uint32_t>(total - kMaxRun),
                 scratch);
  }
  // The rest code by code, each run stored as far as it goes.
  while (i < total && pos < file.size()) {
    std::size_t count = 1;
    std::uint8_t colour = file[pos++];
    if (colour > kCountBase) {
      if (pos == file.size()) break;  // a count byte without its colour
      count = colour - kCountBase;
      colour = file[pos++];
    }
    count = std::min<std::size_t>(count, total - i);  // a run past the last pixel is cut there
    std::memset(out.data() + i, colour, count);
    i += static_cast<std::uint32_t>(count);
  }
  return {i, pos};
}

}  // namespace engine_pcx
