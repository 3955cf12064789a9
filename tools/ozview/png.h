// Indexed 8-bit PNG files (colour type 3): the full 256-colour palette, index 0
// transparent (tRNS). Built in memory; png_export.h puts them on the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/ozview/reader.h"

namespace ozview {

// Pictures as PNG streams in memory. Each thread that compresses keeps one
// encoder: its buffers serve one picture after another.
class PngEncoder {
 public:
  PngEncoder();
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // The picture (width x height indices at `pixels`) as a whole PNG stream in
  // `out`: an empty string, else what went wrong.
  std::string encode(int width, int height, const std::uint8_t* pixels, const Rgb8Palette& palette,
                     std::vector<std::uint8_t>& out);

  struct State;  // png.cpp's

 private:
  std::unique_ptr<State> state_;
};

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
