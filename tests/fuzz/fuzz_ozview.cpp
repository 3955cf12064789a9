// ozview's reader on any bytes: sprite files and libraries, PCX pictures and FLI
// animations, told apart by content. Every picture it hands back holds exactly
// its width x height pixels, and the grid of them is built within its bounds.
#include <cstdlib>

#include "tools/ozview/ozview.h"
#include "tools/ozview/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ozview::Contents c = ozview::read_any(std::span<const std::uint8_t>(data, size));
  for (const ozview::Picture& p : c.pictures) {
    if (p.pixels.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height)) std::abort();
    if (p.rows.size() > 200 || p.columns.size() > 320) std::abort();
  }
  if (c.damage && c.damage->offset > size) std::abort();
  if (c.kind == ozview::Kind::Library || c.kind == ozview::Kind::SpriteFile) (void)ozview::make_grid(c);
  return 0;
}
