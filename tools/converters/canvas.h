// The picture the sheet scan and the sprite encoder work on: width x height
// palette indices, row by row, colour 0 transparent. The engine's Page (the
// sheet the PCX loader fills, the screen the FLI player draws on) is one such
// picture, 320x200; a sheet or frame read from another input is another, of
// its own size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/engine.h"

namespace converters {

struct Canvas {
  std::uint8_t* pixels = nullptr;
  int width = kPageWidth;
  int height = kPageHeight;

  Canvas() = default;
  Canvas(Page page) : pixels(page) {}  // NOLINT: a Page is a canvas of 320x200
  Canvas(std::uint8_t* p, int w, int h) : pixels(p), width(w), height(h) {}

  // A Page is read and written through the engine's primitives, whose 16-bit
  // offsets decide what a box that reaches outside it touches.
  bool is_page_sized() const { return width == kPageWidth && height == kPageHeight; }
  std::size_t size() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
  std::uint8_t* row(int y) const { return pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width); }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

}  // namespace converters
