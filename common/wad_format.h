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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// --- Checks of an archive that someone else wrote ------------------------------
//
// For the readers that list, unpack or show an archive: the lookup of the engine
// reads only what it looks for, these take the whole directory against the file.

// Where the members' data start: after the count and n entries.
inline std::int64_t data_start(std::int64_t count) { return static_cast<std::int64_t>(kCountBytes + kEntryBytes * count); }

struct EntryProblem {
  std::size_t field = 0;  // the offset in the entry of the field at fault
  std::string what;
};

// What is wrong with an entry of an archive of file_bytes bytes: a name length
// outside 1..12, a negative size, a member that starts inside the directory or
// ends past the end of the file. Nothing for a sound entry.
inline std::optional<EntryProblem> check_entry(const EntryBytes& e, std::int64_t data_from, std::int64_t file_bytes) {
  const std::size_t length = entry_name_length(e);
  const std::int64_t size = entry_size(e), offset = entry_offset(e);
  if (length < 1 || length > kNameBytes) return EntryProblem{kNameLengthAt, "name length " + std::to_string(length)};
  if (size < 0) return EntryProblem{kSizeAt, "negative size " + std::to_string(size)};
  if (offset < data_from) return EntryProblem{kOffsetAt, "offset " + std::to_string(offset) + " lies before the data"};
  if (offset + size > file_bytes) {
    return EntryProblem{kSizeAt, "ends at byte " + std::to_string(offset + size) + ", past the end of the file (" +
                                     std::to_string(file_bytes) + " bytes)"};
  }
  return std::nullopt;
}

// One member's bytes [from, end) in the file; entry counts from 0.
struct MemberSpan {
  std::int64_t from = 0, end = 0;
  std::size_t entry = 0;
};

struct CoverageProblem {
  std::int64_t from = 0, end = 0;  // the bytes at fault
  std::string what;
};

// Every byte after the directory belongs to exactly one member, as the archive
// builder lays them out: the ranges in none (a gap, a tail, a file of zeros) or
// in two members at once, in the file's order. None for a sound archive.
inline std::vector<CoverageProblem> check_coverage(std::vector<MemberSpan> spans, std::int64_t data_from,
                                                   std::int64_t file_bytes) {
  std::erase_if(spans, [](const MemberSpan& s) { return s.end <= s.from; });
  std::sort(spans.begin(), spans.end(), [](const MemberSpan& a, const MemberSpan& b) {
    return a.from != b.from ? a.from < b.from : a.entry < b.entry;
  });
  auto bytes = [](std::int64_t from, std::int64_t end) {
    return "bytes " + std::to_string(from) + " to " + std::to_string(end - 1) + " (" + std::to_string(end - from) + ")";
  };
  std::vector<CoverageProblem> problems;
  std::int64_t covered = data_from;
  const MemberSpan* last = nullptr;
  for (const MemberSpan& s : spans) {
    if (s.from > covered) problems.push_back({covered, s.from, bytes(covered, s.from) + " are in no member"});
    if (s.from < covered) {
      const std::int64_t end = std::min(covered, s.end);
      problems.push_back({s.from, end, bytes(s.from, end) + " are in two members (entries " +
                                           std::to_string(last->entry + 1) + " and " + std::to_string(s.entry + 1) + ")"});
    }
    if (s.end > covered) {
      covered = s.end;
      last = &s;
    }
  }
  if (covered < file_bytes) problems.push_back({covered, file_bytes, bytes(covered, file_bytes) + " are in no member"});
  return problems;
}

}  // namespace wad_format
