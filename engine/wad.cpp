// File lookup: a loose file of the current directory, or a member of the WAD
// archive selected with kt_usewad (its layout: common/wad_format.h).
//
// The directory is read afresh on every lookup, entry by entry from the first;
// the first entry whose name equals the upper-cased request wins.
#include <array>
#include <cstring>

#include "common/wad_format.h"
#include "engine/engine.h"
#include "platform/program.h"

std::string kt_wadname;

namespace {

void reset_wad() { kt_wadname.clear(); }
const host::StaticInit wad_init(reset_wad);

constexpr std::uint8_t kOrdinaryFiles = host::dos::kAttrArchive;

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
  if (name.empty() || !host::dos::find_first(name, kOrdinaryFiles, rec)) {
    // A search that failed, rather than found nothing, is reported as the
    // failure it was (a name of two files, a directory that cannot be read).
    if (host::dos::search_failed(rec)) host::dos::check_io();
    kt_fatal("kt_checkfile", 2, name);
  }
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

  std::array<std::uint8_t, wad_format::kCountBytes> count_bytes{};
  if (dos::block_read(file, count_bytes.data(), count_bytes.size()) != count_bytes.size()) not_in_archive(file, key);
  const std::int16_t count = wad_format::decode_count(count_bytes.data());

  wad_format::EntryBytes entry{};
  for (std::int16_t i = 0; i < count; ++i) {
    if (dos::block_read(file, entry.data(), entry.size()) != entry.size()) not_in_archive(file, key);
    // A name length above 12 cannot be a member's name: it never matches.
    const std::size_t length = wad_format::entry_name_length(entry);
    if (length > wad_format::kNameBytes || length != key.size()) continue;
    if (std::memcmp(wad_format::entry_name(entry), key.data(), length) != 0) continue;
    dos::seek(file, wad_format::entry_offset(entry));
    return wad_format::entry_size(entry);
  }
  not_in_archive(file, key);
}
