#include "engine/wad_directory.h"

#include <algorithm>
#include <array>
#include <vector>

namespace wad {

RawEntry decode_entry(const std::uint8_t* bytes) {
  using namespace wad_format;
  return RawEntry{bytes[kNameLengthAt], bytes + kNameAt, static_cast<std::int32_t>(le::get32(bytes + kSizeAt)),
                  static_cast<std::int32_t>(le::get32(bytes + kOffsetAt))};
}

namespace {

// Every byte after the directory belongs to exactly one member, as the archive
// builder lays them out: bytes in none (a gap, a tail, a file of zeros) or in
// two members at once mean that the directory does not describe the file.
std::string coverage_problem(const Directory& dir, std::int64_t data_start) {
  struct Span {
    std::int64_t from, end;
    std::size_t entry;  // from 0
  };
  std::vector<Span> spans;
  for (std::size_t i = 0; i < dir.members.size(); ++i) {
    const Member& m = dir.members[i];
    if (m.size > 0) spans.push_back({m.offset, static_cast<std::int64_t>(m.offset) + m.size, i});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.from != b.from ? a.from < b.from : a.entry < b.entry;
  });
  auto bytes = [](std::int64_t from, std::int64_t end) {
    return "bytes " + std::to_string(from) + " to " + std::to_string(end - 1) + " (" + std::to_string(end - from) + ")";
  };
  std::int64_t covered = data_start;
  const Span* last = nullptr;
  for (const Span& s : spans) {
    if (s.from > covered) return bytes(covered, s.from) + " are in no member";
    if (s.from < covered) {
      return bytes(s.from, std::min(covered, s.end)) + " are in two members (entries " +
             std::to_string(last->entry + 1) + " and " + std::to_string(s.entry + 1) + ")";
    }
    covered = s.end;
    last = &s;
  }
  if (covered < dir.file_bytes) return bytes(covered, dir.file_bytes) + " are in no member";
  return {};
}

}  // namespace

std::string read_directory(host::dos::File& file, Directory& out) {
  namespace dos = host::dos;
  out = Directory{};
  out.file_bytes = dos::file_size(file);
  dos::seek(file, 0);
  std::array<std::uint8_t, wad_format::kCountBytes> count_bytes{};
  if (out.file_bytes < 2 || dos::block_read(file, count_bytes.data(), count_bytes.size()) != count_bytes.size()) {
    return "too short for an archive (" + std::to_string(out.file_bytes) + " bytes)";
  }
  const std::int16_t count = wad_format::decode_count(count_bytes.data());
  if (count < 0) return "negative entry count " + std::to_string(count);
  const std::int64_t data_start = 2 + static_cast<std::int64_t>(kEntryBytes) * count;
  if (data_start > out.file_bytes) {
    return "the directory of " + std::to_string(count) + " entries needs " + std::to_string(data_start) +
           " bytes, the file has " + std::to_string(out.file_bytes);
  }
  out.members.reserve(static_cast<std::size_t>(count));
  std::array<std::uint8_t, kEntryBytes> bytes{};
  for (int i = 1; i <= count; ++i) {
    const std::string where = "entry " + std::to_string(i) + ": ";
    if (dos::block_read(file, bytes.data(), bytes.size()) != bytes.size()) return where + "cannot be read in full";
    const RawEntry e = decode_entry(bytes.data());
    if (e.length < 1 || e.length > kNameBytes) return where + "name length " + std::to_string(e.length);
    Member m{std::string(reinterpret_cast<const char*>(e.name), e.length), e.size, e.offset};
    if (m.size < 0) return where + "negative size " + std::to_string(m.size);
    if (m.offset < data_start) return where + "offset " + std::to_string(m.offset) + " lies before the data";
    if (static_cast<std::int64_t>(m.offset) + m.size > out.file_bytes) {
      return where + "ends at byte " + std::to_string(static_cast<std::int64_t>(m.offset) + m.size) +
             ", past the end of the file (" + std::to_string(out.file_bytes) + " bytes)";
    }
    out.members.push_back(std::move(m));
  }
  return coverage_problem(out, data_start);
}

}  // namespace wad
