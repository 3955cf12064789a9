// The whole directory of a WAD archive, read and checked against the file: for
// tools that list or unpack an archive they did not write. Every entry is read in
// full from the file, and an archive is accepted only when every member lies
// inside the file, so a reader that goes by the directory never reads past it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/wad_format.h"
#include "platform/dos.h"

namespace wad {

inline constexpr std::size_t kEntryBytes = wad_format::kEntryBytes;
inline constexpr std::size_t kNameBytes = wad_format::kNameBytes;

struct Member {
  std::string name;  // as stored: name length bytes of the name field
  std::int32_t size = 0;
  std::int32_t offset = 0;
};

// One 21-byte directory entry as the engine's lookup reads it. The name length
// may exceed the name field (such an entry names nothing).
struct RawEntry {
  std::uint8_t length;
  const std::uint8_t* name;  // kNameBytes bytes
  std::int32_t size;
  std::int32_t offset;
};
RawEntry decode_entry(const std::uint8_t* bytes);

struct Directory {
  std::int64_t file_bytes = 0;
  std::vector<Member> members;
};

// Reads the directory of the archive open in `file` (from position 0) into
// `out`. Returns an empty text for a sound archive, else what is wrong with it:
// a count or an entry the file does not hold in full, a negative count, a name
// length outside 1..12, a negative size or offset, a member that starts inside
// the directory or ends past the end of the file; bytes after the directory
// that no member holds (a gap, a tail, a file of zeros) or that two members
// hold, said with their offsets. The I/O result of the reads is left to the
// caller.
std::string read_directory(host::dos::File& file, Directory& out);

}  // namespace wad
