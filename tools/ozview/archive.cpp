/*
 * Reads a WAD archive's directory through an Input, checks it, and turns it into members that can
 * be looked up by name or listed. read_archive tests the entry count first, then entry after
 * entry, then how the members cover the file, and keeps the first damage it meets in the Archive
 * it returns. find_member and describe_archive work on that result. The listing also goes back to
 * the Input to tell a member's kind from its content, so the Archive and the Input passed to it
 * must belong together.
 */
#include "tools/ozview/archive.h"

#include <algorithm>
#include <cstdio>

#include "common/sprite_format.h"
#include "common/wad_format.h"
#include "platform/codepage.h"

namespace ozview {

namespace {

namespace wad = wad_format;

constexpr std::size_t kPaletteBytes = 768;

// Gives the size of a directory of `count` entries together with the count field, and so also the
// file offset of entry `count`, counted from 0. The result is unsigned, so callers rule out a
// negative count first.
std::size_t directory_bytes(int count) { return static_cast<std::size_t>(wad::data_start(count)); }

// The lookup's key: only a..z change (digits, dots and bytes of 128 and up stay).
std::string lookup_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// A member's kind, from its first bytes (and, for sprite records, from the
// records' headers).
std::string kind_of(const Input& member) {
  // A nested archive and a palette are tried only when identify names no other kind.
  const std::vector<std::uint8_t> head = member.head(sprite_format::kHeaderBytes);
  switch (identify(head)) {
    case Kind::SpriteFile:
    case Kind::Library: {
      std::uint8_t header[sprite_format::kHeaderBytes];
      // The callback reads into one shared buffer, so the span it returns holds only until the
      // next call. Near the member's end read_at gives fewer bytes and the span is that much
      // shorter.
      const RecordIndex index = index_sprites(
          [&](std::size_t at) {
            return std::span<const std::uint8_t>(header, member.read_at(header, sizeof header, at));
          },
          member.size());
      const std::size_t n = index.offsets.size();
      std::string k = n == 1 && !index.damage ? "sprite file" : "sprite library, " + std::to_string(n) +
                                                                      (n == 1 ? " record" : " records");
      if (index.damage) k += ", damaged at byte " + std::to_string(index.damage->offset);
      return k;
    }
    case Kind::Fli: {
      std::uint8_t frames[2] = {};
      // The frame count is the little-endian word at byte 6: 2Ch, 01h is 300 frames.
      if (member.read_at(frames, 2, 6) != 2) return "FLI animation, damaged";
      const int n = frames[0] | frames[1] << 8;
      return "FLI animation, " + std::to_string(n) + (n == 1 ? " frame" : " frames");
    }
    case Kind::Pcx: return "PCX picture";
    case Kind::Png: return "PNG picture";
    case Kind::Apng: return "APNG animation";
    case Kind::Gif: return "GIF picture";
    case Kind::Archive:
    case Kind::Unknown: break;
  }
  if (looks_like_archive(member.head(wad::kCountBytes + wad::kEntryBytes), member.size())) return "WAD archive";
  // The size is compared first, so only a member of exactly 768 bytes is read whole here.
  if (member.size() == kPaletteBytes) {
    const std::span<const std::uint8_t> b = member.bytes();
    if (std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v < 64; })) return "palette";
  }
  return "other";
}

}  // namespace

// Each test guards the next: the count is decoded only from enough bytes, and the directory must
// fit the file before the first entry is looked at. An empty archive has no entry to judge, so it
// passes only when the file is the count and nothing else.
bool looks_like_archive(std::span<const std::uint8_t> head, std::size_t file_size) {
  if (head.size() < wad::kCountBytes) return false;
  const int count = wad::decode_count(head.data());
  if (count < 0 || directory_bytes(count) > file_size) return false;
  if (count == 0) return file_size == wad::kCountBytes;
  if (head.size() < directory_bytes(1)) return false;
  wad::EntryBytes e{};
  std::copy_n(head.begin() + wad::kCountBytes, e.size(), e.begin());
  const std::size_t length = wad::entry_name_length(e);
  const std::int64_t size = wad::entry_size(e), offset = wad::entry_offset(e);
  return length >= 1 && length <= wad::kNameBytes && size >= 0 &&
         offset >= static_cast<std::int64_t>(directory_bytes(count)) &&
         static_cast<std::size_t>(offset + size) <= file_size;
}

// A bad entry ends the reading, and the members before it are still returned. Coverage problems
// set damage but leave directory_damaged false, since the entries themselves could all be read.
Archive read_archive(const Input& in) {
  Archive a;
  const std::size_t size = in.size();
  std::uint8_t count_bytes[wad::kCountBytes] = {};
  if (in.read_at(count_bytes, sizeof count_bytes, 0) != sizeof count_bytes) {
    a.damage = Damage{size, "too short for an archive"};
    a.directory_damaged = true;
    return a;
  }
  a.count = wad::decode_count(count_bytes);
  // Tested before the directory is allocated, so a wild count cannot ask for more memory than the
  // file's size.
  if (a.count < 0 || directory_bytes(a.count) > size) {
    a.damage = Damage{0, "the directory of " + std::to_string(a.count) + " entries does not fit the file"};
    a.directory_damaged = true;
    return a;
  }
  const std::size_t data_start = directory_bytes(a.count);
  std::vector<std::uint8_t> dir(data_start - wad::kCountBytes);
  // A short read shrinks dir to the bytes that came; the loop then reports the first entry that is
  // not wholly in it. `at` counts from the file's start and dir from the end of the count, hence
  // the subtractions below.
  dir.resize(in.read_at(dir.data(), dir.size(), wad::kCountBytes));
  for (int k = 0; k < a.count; ++k) {
    const std::size_t at = directory_bytes(k);
    const std::string entry = "entry " + std::to_string(k + 1) + ": ";
    if (dir.size() < at - wad::kCountBytes + wad::kEntryBytes) {
      a.damage = Damage{wad::kCountBytes + dir.size(), entry + "cannot be read in full"};
      break;
    }
    wad::EntryBytes e{};
    std::copy_n(dir.begin() + static_cast<long>(at - wad::kCountBytes), e.size(), e.begin());
    if (const auto problem = wad::check_entry(e, static_cast<std::int64_t>(data_start), static_cast<std::int64_t>(size))) {
      // The field's place within the entry is added, so the damage points at the wrong field and
      // not at the entry's start.
      a.damage = Damage{at + problem->field, entry + problem->what};
      a.directory_damaged = true;
      return a;
    }
    a.members.push_back({std::string(reinterpret_cast<const char*>(wad::entry_name(e)), wad::entry_name_length(e)),
                         static_cast<std::size_t>(wad::entry_size(e)), static_cast<std::size_t>(wad::entry_offset(e))});
  }
  if (a.damage) {
    a.directory_damaged = true;
    return a;
  }
  // The members as they lie in the file: bytes between and after them, or in
  // two of them, are no archive builder's.
  std::vector<wad::MemberSpan> spans;
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    const ArchiveMember& m = a.members[i];
    spans.push_back({static_cast<std::int64_t>(m.offset), static_cast<std::int64_t>(m.offset + m.size), i});
  }
  a.problems = wad::check_coverage(spans, static_cast<std::int64_t>(data_start), static_cast<std::int64_t>(size));
  if (!a.problems.empty()) a.damage = Damage{static_cast<std::size_t>(a.problems.front().from), a.problems.front().what};
  return a;
}

// Stored names are compared as they are: title.pcx finds TITLE.PCX, but an entry stored with a
// letter a..z can never match the upper-cased key.
long find_member(const Archive& archive, std::string_view name) {
  const std::string key = lookup_key(name);
  for (std::size_t i = 0; i < archive.members.size(); ++i) {
    if (archive.members[i].name == key) return static_cast<long>(i);
  }
  return -1;
}

std::string describe_archive(const std::string& shown, const Archive& archive, const Input& in) {
  std::string out = shown + ": WAD archive, " + std::to_string(archive.count) +
                    (archive.count == 1 ? " member, " : " members, ") + std::to_string(in.size()) + " bytes\n";
  out += "name             offset       size  kind\n";
  for (std::size_t i = 0; i < archive.members.size(); ++i) {
    const ArchiveMember& m = archive.members[i];
    // Shown as the extraction writes it: the code page's letters in UTF-8.
    std::string name = host::codepage_to_utf8(m.name, 437);
    // Padding counts bytes, so each extra UTF-8 byte widens the field: a name of 5 characters, one
    // of them two bytes long, has 6 bytes, is padded to 13, and still fills 12 columns.
    const std::size_t width = 12 + name.size() - m.name.size();  // a character of the code page is one column
    if (name.size() < width) name.resize(width, ' ');
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, " %10zu %10zu  ", m.offset, m.size);
    std::string kind = kind_of(in.part(m.offset, m.size));
    const auto first = std::find_if(archive.members.begin(), archive.members.end(),
                                    [&](const ArchiveMember& o) { return o.name == m.name; });
    if (first != archive.members.begin() + static_cast<long>(i)) kind += "; shadowed: the lookup finds the first of this name";
    out += name + numbers + kind + "\n";
  }
  for (const wad_format::CoverageProblem& p : archive.problems) out += p.what + "\n";
  return out;
}

}  // namespace ozview
