// WAD archives as ozview reads them (the layout: common/wad_format.h): the
// directory checked against the file, a member found as the engine's lookup
// finds it, the bytes that no member covers, and --info's listing.
//
// The format has no magic: a file is taken for an archive when its count fits
// the file and its first entry is one that the archive builder writes (a name
// of 1..12 bytes, a size that is not negative, and the first member's data
// right after the directory). The rest of the directory is then checked entry
// by entry; what is wrong is damage at the byte of the entry's field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/wad_format.h"
#include "tools/ozview/input.h"
#include "tools/ozview/reader.h"

namespace ozview {

struct ArchiveMember {
  std::string name;  // as stored: in the archive's code page (437)
  std::size_t size = 0, offset = 0;
};

struct Archive {
  int count = 0;  // the directory's entry count
  std::vector<ArchiveMember> members;  // up to the first damaged entry
  // Bytes after the directory that no member covers, or two members do.
  std::vector<wad_format::CoverageProblem> problems;
  // A damaged entry (directory_damaged), else the first of the problems.
  std::optional<Damage> damage;
  bool directory_damaged = false;
};

// Whether the file (its first bytes `head`, of `file_size` in all) is taken for
// an archive, by the rule above.
bool looks_like_archive(std::span<const std::uint8_t> head, std::size_t file_size);

Archive read_archive(const Input& in);

// The member the engine's lookup gives for `name` (in the code page): the first
// entry whose name is `name` with a..z upper-cased. -1 for none.
long find_member(const Archive& archive, std::string_view name);

// --info's text for an archive named `shown`: a line per member with its
// offset, its size and its kind, told from its content.
std::string describe_archive(const std::string& shown, const Archive& archive, const Input& in);

}  // namespace ozview
