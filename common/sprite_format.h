// The sprite record's layout, for the converters' encoder that writes it and
// the viewer's reader that reads it. All integers are 16-bit little-endian.
//
//   offset  size  content
//   0       4     3, "OZR"      the magic, a length-prefixed text
//   4       4     3, "spr"      the kind
//   8       2     W - 1         x2 - x1, signed: W <= 0 is an empty box
//   10      2     H - 1         y2 - y1, signed
//   12      2     collision size: 4W + 4H kept to 16 bits, or 0 without a block
//   14      2     data size: the collision block plus the pixel stream
//   16      11    0
//   27      ...   the collision block: a (left, right) entry per row of the box,
//                 then a (top, bottom) entry per column, each relative to the
//                 box; a row or column without an opaque pixel has the empty
//                 entry (size - 1, 0)
//           ...   the pixel stream: per row, runs of (skip, count, count colour
//                 bytes), then FFFFh; after the last row FFFEh
//
// A sprite library (".ozl") is records back to back; a sprite file (".OZS") is
// one record. A record comes from a box of a 320x200 Page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/little_endian.h"

namespace sprite_format {

inline constexpr std::size_t kHeaderBytes = 27;
inline constexpr std::size_t kWidthAt = 8, kHeightAt = 10, kCollisionSizeAt = 12, kDataSizeAt = 14;
inline constexpr std::size_t kSignatureBytes = 4;  // 3, "OZR": says the file means to be records
inline constexpr std::array<std::uint8_t, 8> kMagic = {3, 'O', 'Z', 'R', 3, 's', 'p', 'r'};

// One collision entry: two 16-bit numbers.
inline constexpr std::size_t kEntryBytes = 4;

inline constexpr std::uint16_t kEndOfRow = 0xFFFF;
inline constexpr std::uint16_t kEndOfSprite = 0xFFFE;

// The most data bytes a record can have: what its 16-bit size field holds.
inline constexpr std::size_t kMaxDataBytes = 65535;

using HeaderBytes = std::array<std::uint8_t, kHeaderBytes>;

// The collision size field of a w x h box: 4W + 4H kept to 16 bits.
inline constexpr std::uint16_t collision_size(int w, int h) { return static_cast<std::uint16_t>((4 * w + 4 * h) & 0xFFFF); }

// A header from its fields as stored (each kept to 16 bits).
inline HeaderBytes encode_header(int w_minus_1, int h_minus_1, int collision, int data_size) {
  HeaderBytes h{};
  std::memcpy(h.data(), kMagic.data(), kMagic.size());
  le::put16(&h[kWidthAt], static_cast<std::uint32_t>(w_minus_1));
  le::put16(&h[kHeightAt], static_cast<std::uint32_t>(h_minus_1));
  le::put16(&h[kCollisionSizeAt], static_cast<std::uint32_t>(collision));
  le::put16(&h[kDataSizeAt], static_cast<std::uint32_t>(data_size));
  return h;
}

// The fields of the kHeaderBytes at `h`; whether they are a header is the
// caller's to judge.
inline bool has_signature(const std::uint8_t* b) { return std::memcmp(b, kMagic.data(), kSignatureBytes) == 0; }
inline bool has_magic(const std::uint8_t* b) { return std::memcmp(b, kMagic.data(), kMagic.size()) == 0; }
inline int box_width(const std::uint8_t* h) { return static_cast<std::int16_t>(le::get16(h + kWidthAt)) + 1; }
inline int box_height(const std::uint8_t* h) { return static_cast<std::int16_t>(le::get16(h + kHeightAt)) + 1; }
inline int collision_size_of(const std::uint8_t* h) { return le::get16(h + kCollisionSizeAt); }
inline int data_size_of(const std::uint8_t* h) { return le::get16(h + kDataSizeAt); }

}  // namespace sprite_format
