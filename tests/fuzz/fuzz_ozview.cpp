// ozview's reader on any bytes: sprite files and libraries, PCX pictures and FLI
// animations, told apart by content. Every picture it hands back holds exactly
// its width x height pixels, and the grid of them is built within its bounds.
// Records found from their headers and decoded one by one into one reused
// picture give what reading them in order gives, up to the same damage.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tools/ozview/archive.h"
#include "tools/ozview/ozview.h"
#include "tools/ozview/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Taken for an archive: its directory checked, every member's kind told,
  // within the file's bytes.
  const ozview::Input in = ozview::Input::from_bytes(std::vector<std::uint8_t>(data, data + size), "fuzz");
  if (ozview::looks_like_archive(std::span<const std::uint8_t>(data, size), size)) {
    const ozview::Archive a = ozview::read_archive(in);
    if (a.damage && a.damage->offset > size) std::abort();
    for (const ozview::ArchiveMember& m : a.members) {
      if (m.offset + m.size > size) std::abort();
    }
    (void)ozview::describe_archive("fuzz", a, in);
  }
  const ozview::Contents c = ozview::read_any(std::span<const std::uint8_t>(data, size));
  for (const ozview::Picture& p : c.pictures) {
    if (p.pixels.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height)) std::abort();
    if (p.rows.size() > 200 || p.columns.size() > 320) std::abort();
  }
  if (c.damage && c.damage->offset > size) std::abort();
  if (c.kind == ozview::Kind::Library || c.kind == ozview::Kind::SpriteFile) {
    (void)ozview::make_grid(c);
    const std::span<const std::uint8_t> bytes(data, size);
    const ozview::RecordIndex index = ozview::index_sprites(bytes);
    // The same index through headers read one at a time.
    const ozview::RecordIndex by_header = ozview::index_sprites(
        [&](std::size_t at) { return bytes.subspan(at, std::min<std::size_t>(27, size - at)); }, size);
    if (by_header.offsets != index.offsets || by_header.ends != index.ends ||
        by_header.damage.has_value() != index.damage.has_value() ||
        (index.damage && by_header.damage->offset != index.damage->offset)) {
      std::abort();
    }
    ozview::Picture scratch, alone;
    std::size_t i = 0;
    std::optional<ozview::Damage> damage = index.damage;
    for (; i < index.offsets.size(); ++i) {
      const std::size_t at = index.offsets[i];
      auto d = ozview::read_sprite_record(bytes, at, scratch);
      // The record's bytes alone give the same, damage counted in the file.
      auto d_alone = ozview::read_sprite_record_at(bytes.subspan(at, index.ends[i] - at), at, alone);
      if (d.has_value() != d_alone.has_value() || (d && (d->offset != d_alone->offset || d->what != d_alone->what))) {
        std::abort();
      }
      if (d) {
        damage = d;
        break;
      }
      if (alone.pixels != scratch.pixels || alone.offset != scratch.offset) std::abort();
      if (i >= c.pictures.size()) std::abort();
      const ozview::Picture& p = c.pictures[i];
      if (scratch.width != p.width || scratch.height != p.height || scratch.pixels != p.pixels ||
          scratch.rows != p.rows || scratch.columns != p.columns || scratch.opaque != p.opaque ||
          scratch.offset != p.offset) {
        std::abort();
      }
    }
    if (i != c.pictures.size() || damage.has_value() != c.damage.has_value()) std::abort();
    if (damage && (damage->offset != c.damage->offset || damage->what != c.damage->what)) std::abort();
  }
  return 0;
}
