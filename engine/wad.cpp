// File lookup: a loose file of the current directory, or a member of the WAD
// archive selected with kt_usewad.
//
// Archive layout (all integers little-endian):
//
//   offset       size  content
//   0            2     entry count n, signed
//   2 + 21 k     21    entry k (k = 0..n-1):
//                        +0   1   name length, 0..12
//                        +1   12  name, upper case, only name length bytes count
//                        +13  4   size in bytes, signed
//                        +17  4   offset of the data from the start of the file, signed
//   2 + 21 n     ...   the members' data, in directory order
//
// The directory is read afresh on every lookup, entry by entry from the first;
// the first entry whose name equals the upper-cased request wins.
#include <array>
#include <cstring>

#include "engine/engine.h"
#include "engine/wad_directory.h"
#include "platform/program.h"

std::string kt_wadname;

namespace {

void reset_wad() { kt_wadname.clear(); }
const host::StaticInit wad_init(reset_wad);

constexpr std::uint8_t kOrdinaryFiles = host::dos::kAttrArchive;
using wad::kEntryBytes;
using wad::kNameBytes;

std::string lookup_key(std::string_view name) {
  // Only a..z change: digits, dots, path separators and bytes of 128 and up stay.
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

[[noreturn]] void not_in_archive(host::dos::File& file, const std::string& key) {
  if (file.is_open()) host::dos::close(file);
  kt_fatal("kt_searchinwad", 2, key);
}

}  // namespace

void kt_checkfile(std::string_view name) {
  // Attribute 20h: ordinary files, read-only or archive-flagged; no directories,
  // hidden or system files. Wildcards pass when anything matches.
  host::dos::SearchRec rec;
  if (name.empty() || !host::dos::find_first(name, kOrdinaryFiles, rec)) kt_fatal("kt_checkfile", 2, name);
}

void kt_usewad(std::string_view name) {
  if (!name.empty()) kt_checkfile(name);
  kt_wadname = std::string(name);
}

std::int32_t kt_searchinwad(host::dos::File& file, std::string_view name) {
  namespace dos = host::dos;
  const std::string key = lookup_key(name);

  if (kt_wadname.empty()) {
    kt_checkfile(key);
    dos::assign(file, key);
    dos::reset(file);
    return static_cast<std::int32_t>(dos::file_size(file));
  }

  // None of these operations is checked: a failure stays pending as the I/O
  // result. An archive that cannot be opened, or whose count or an entry comes
  // up short, is treated as one without the member: nothing is taken from bytes
  // that were not read.
  dos::assign(file, kt_wadname);
  dos::reset(file);
  if (!file.is_open()) not_in_archive(file, key);

  std::array<std::uint8_t, 2> count_bytes{};
  if (dos::block_read(file, count_bytes.data(), count_bytes.size()) != count_bytes.size()) not_in_archive(file, key);
  auto count = static_cast<std::int16_t>(count_bytes[0] | count_bytes[1] << 8);

  std::array<std::uint8_t, kEntryBytes> entry{};
  for (std::int16_t i = 0; i < count; ++i) {
    if (dos::block_read(file, entry.data(), entry.size()) != entry.size()) not_in_archive(file, key);
    // A name length above 12 cannot be a member's name: it never matches.
    const wad::RawEntry e = wad::decode_entry(entry.data());
    std::size_t length = e.length;
    if (length > kNameBytes || length != key.size()) continue;
    if (std::memcmp(e.name, key.data(), length) != 0) continue;
    dos::seek(file, e.offset);
    return e.size;
  }
  not_in_archive(file, key);
}
