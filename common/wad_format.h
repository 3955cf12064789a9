// The WAD archive's layout (revision 2.0), for the builder that writes it and
// the engine's lookup that reads it. All integers are little-endian.
//
//   offset       size  content
//   0            2     entry count n, signed
//   2 + 21 k     21    entry k (k = 0..n-1):
//                        +0   1   name length, 0..12
//                        +1   12  name, upper case, only name length bytes count
//                        +13  4   size in bytes, signed
//                        +17  4   offset of the data from the start of the file, signed
//   2 + 21 n     ...   the members' data, in directory order
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/little_endian.h"

namespace wad_format {

inline constexpr std::size_t kCountBytes = 2;
inline constexpr std::size_t kEntryBytes = 21;
inline constexpr std::size_t kNameBytes = 12;
inline constexpr std::size_t kNameLengthAt = 0, kNameAt = 1, kSizeAt = 13, kOffsetAt = 17;

using EntryBytes = std::array<std::uint8_t, kEntryBytes>;

inline std::array<std::uint8_t, kCountBytes> encode_count(std::int16_t count) {
  std::array<std::uint8_t, kCountBytes> b{};
  le::put16(b.data(), static_cast<std::uint16_t>(count));
  return b;
}
inline std::int16_t decode_count(const std::uint8_t* b) { return static_cast<std::int16_t>(le::get16(b)); }

// A name longer than 12 bytes keeps its first 12; the unused name bytes are 0.
inline EntryBytes encode_entry(std::string_view name, std::int32_t size, std::int32_t offset) {
  EntryBytes e{};
  const std::size_t length = std::min(name.size(), kNameBytes);
  e[kNameLengthAt] = static_cast<std::uint8_t>(length);
  std::copy_n(name.begin(), length, e.begin() + kNameAt);
  le::put32(&e[kSizeAt], static_cast<std::uint32_t>(size));
  le::put32(&e[kOffsetAt], static_cast<std::uint32_t>(offset));
  return e;
}

// The fields as stored; a name length above 12 is the caller's to judge.
inline std::size_t entry_name_length(const EntryBytes& e) { return e[kNameLengthAt]; }
inline const std::uint8_t* entry_name(const EntryBytes& e) { return e.data() + kNameAt; }
inline std::int32_t entry_size(const EntryBytes& e) { return static_cast<std::int32_t>(le::get32(&e[kSizeAt])); }
inline std::int32_t entry_offset(const EntryBytes& e) { return static_cast<std::int32_t>(le::get32(&e[kOffsetAt])); }

}  // namespace wad_format
