// Indexed 8-bit PNG files (colour type 3): the full 256-colour palette, index 0
// transparent (tRNS). Written to a temporary file beside the target and renamed
// into place once complete, so a target is never seen half written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ozview/reader.h"

namespace ozview {

// An empty string on success, else what went wrong (for a message).
std::string write_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& pixels,
                      const Rgb8Palette& palette);

// What a PNG holds, for tests and the benchmark's checks: the indices, the
// palette and the transparency of each index. Empty width on failure.
struct PngImage {
  int width = 0, height = 0, bit_depth = 0, colour_type = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> palette;  // 3 bytes per entry
  std::vector<std::uint8_t> alpha;    // tRNS: one per leading entry
};
PngImage read_png(const std::string& path);

}  // namespace ozview
