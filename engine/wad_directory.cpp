/*
 * Loads a WAD directory into memory and checks it against the file's real length. read_directory
 * works from the outside in: first the count, then the room the directory needs, then each entry
 * alone, and last how the members together cover the data area. The first problem found ends the
 * work and comes back as text.
 */
#include "engine/wad_directory.h"

#include <algorithm>
#include <array>
#include <vector>

namespace wad {

// The returned name points into bytes, so the entry must not outlive that buffer.
RawEntry decode_entry(const std::uint8_t* bytes) {
  using namespace wad_format;
  return RawEntry{bytes[kNameLengthAt], bytes + kNameAt, static_cast<std::int32_t>(le::get32(bytes + kSizeAt)),
                  static_cast<std::int32_t>(le::get32(bytes + kOffsetAt))};
}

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
  const std::int64_t data_start = wad_format::data_start(count);
  // Checked before the reserve below, so a huge count in a short file asks for no memory.
  if (data_start > out.file_bytes) {
    return "the directory of " + std::to_string(count) + " entries needs " + std::to_string(data_start) +
           " bytes, the file has " + std::to_string(out.file_bytes);
  }
  out.members.reserve(static_cast<std::size_t>(count));
  std::vector<wad_format::MemberSpan> spans;
  wad_format::EntryBytes bytes{};
  for (int i = 1; i <= count; ++i) {
    const std::string where = "entry " + std::to_string(i) + ": ";
    if (dos::block_read(file, bytes.data(), bytes.size()) != bytes.size()) return where + "cannot be read in full";
    if (const auto problem = wad_format::check_entry(bytes, data_start, out.file_bytes)) return where + problem->what;
    // The name length has passed check_entry by now, so building the string stays inside the name
    // field.
    const RawEntry e = decode_entry(bytes.data());
    out.members.push_back(Member{std::string(reinterpret_cast<const char*>(e.name), e.length), e.size, e.offset});
    // The end is summed in 64 bits, where offset plus size cannot overflow; the index counts from
    // 0, the messages from 1.
    spans.push_back({e.offset, static_cast<std::int64_t>(e.offset) + e.size, static_cast<std::size_t>(i - 1)});
  }
  const std::vector<wad_format::CoverageProblem> problems = wad_format::check_coverage(spans, data_start, out.file_bytes);
  return problems.empty() ? std::string() : problems.front().what;
}

}  // namespace wad
