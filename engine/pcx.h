// The PCX loader's run-length decoder over a picture file held in memory, for
// tools that show a picture without running the engine. kt_loadpcx (engine.h)
// decodes through the same decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace engine_pcx {

struct Decoded {
  std::size_t pixels = 0;  // pixels written, 64000 when the picture is complete
  std::size_t end = 0;     // offset in `file` just past the last image byte read
};

// The run-length image data from `from` on (128, after the header) decoded into
// the 64000 pixels of `page` exactly as kt_loadpcx decodes it (a run past the
// last pixel is cut there); stops at the end of `file`. Needs no machine.
//
// Pixels from `pixels` on are left as they were. A file that ends with a count
// byte has read it (`end` is the file's size) but not its run. When `from` lies
// at or past the end of `file`, nothing is read: {0, from}. After a complete
// picture `end` is where the palette marker should be.
Decoded decode_image(std::span<const std::uint8_t> file, std::size_t from, std::span<std::uint8_t, 64000> page);

}  // namespace engine_pcx
