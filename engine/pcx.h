// The PCX loader's run-length decoder over a picture file held in memory, for
// tools that show or cut a picture without running the engine. kt_loadpcx
// (engine.h) decodes through the same decoder.
//
//   offset          size  content
//   0               1     manufacturer, 0Ah
//   1               1     version (5 for 256 colours)
//   2               1     encoding, 1: run-length
//   3               1     bits a pixel in a plane, 8
//   4               8     window: xmin, ymin, xmax, ymax (16-bit each, inclusive)
//   65              1     planes, 1
//   66              2     bytes a line of a plane (the width, or one more to make it even)
//   128             ...   run-length code of the pixels, lines of bytes-a-line from the top
//   after the data  1     palette marker (0Ch)
//   next            768   256 x red, green, blue, 0..255
//
// Code: C1h..FFh is a count byte (run of 1..63 of the next byte); any other
// byte, C0h included, is one pixel of that colour. The engine decodes one
// stream of 64000 pixels and reads no header; a picture of another size is
// the stream of bytes-a-line x height bytes its header states, runs crossing
// lines as they do in the engine's picture, each line cut to the window's width.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace engine_pcx {

inline constexpr std::size_t kHeaderBytes = 128;
inline constexpr std::size_t kPaletteBytes = 1 + 768;  // the marker, then the colours

struct Decoded {
  std::size_t pixels = 0;  // pixels written, out.size() when the picture is complete
  std::size_t end = 0;     // offset in `file` just past the last image byte read
};

// The run-length image data from `from` on (128, after the header) decoded into
// the pixels of `out` exactly as kt_loadpcx decodes its 64000 (a run past the
// last pixel is cut there); stops at the end of `file`. Needs no machine.
//
// Pixels from `pixels` on are left as they were. A file that ends with a count
// byte has read it (`end` is the file's size) but not its run. When `from` lies
// at or past the end of `file`, nothing is read: {0, from}. After a complete
// picture `end` is where the palette marker should be.
Decoded decode_image(std::span<const std::uint8_t> file, std::size_t from, std::span<std::uint8_t> out);

// The header's fields (the file holds at least its 128 bytes).
struct Header {
  int manufacturer = 0, version = 0, encoding = 0, bits_per_pixel = 0;
  int xmin = 0, ymin = 0, xmax = 0, ymax = 0, hdpi = 0, vdpi = 0;
  int planes = 0, bytes_per_line = 0, palette_info = 0;
  // The window's size; 0 or less when xmax < xmin or ymax < ymin.
  int width() const { return xmax - xmin + 1; }
  int height() const { return ymax - ymin + 1; }
  // What the engine's loader reads: 8 bits a pixel in one plane, run-length encoded.
  bool is_256_colours() const { return manufacturer == 0x0A && encoding == 1 && bits_per_pixel == 8 && planes == 1; }
  // The engine's own size: such a picture is read as the engine reads it.
  bool is_page_size() const { return width() == 320 && height() == 200; }
};
std::optional<Header> read_header(std::span<const std::uint8_t> file);

// A picture of the size its header states, and its colours.
struct Picture {
  Header header;
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // width x height, row by row from the top
  std::array<std::uint8_t, 768> palette{};  // 8 bits a component, as the file holds it
  int palette_marker = -1;
  std::size_t data_end = 0;  // just past the palette
};
struct Failure {
  std::size_t offset = 0;  // where the data ended or went wrong
  std::string what;
  bool too_large = false;  // a size past the limit, not damage
};
struct PictureResult {
  std::optional<Picture> picture;
  std::optional<Failure> failure;
};
// The whole picture: the header checked (256 colours, a window of at least
// 1x1 and at most max_width x max_height, bytes a line at least the width)
// before anything is allocated, every pixel there and the palette after them.
PictureResult read_picture(std::span<const std::uint8_t> file, int max_width, int max_height);

}  // namespace engine_pcx
