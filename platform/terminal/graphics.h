// Mode 13h on a text terminal: the 320x200 frame buffer through the DAC's
// current colours, drawn as coloured half blocks ("▀": the upper pixel is the
// foreground, the lower one the background), scaled to fit the terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace host::terminal {

using Rgb = std::array<std::uint8_t, 3>;

// The DAC keeps 6 bits a component; a terminal takes 8: (v << 2) | (v >> 4)
// maps 0..63 onto 0..255 with both ends exact.
inline std::uint8_t dac_to_8bit(std::uint8_t v) {
  v &= 0x3F;
  return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

struct ScaledPicture {
  int width = 0;   // terminal columns used
  int height = 0;  // half-block rows used (twice the terminal rows)
  std::vector<Rgb> pixels;
  const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The size of the picture on a terminal of cols x rows cells: as large as fits with
// square pixels (a half block is about as wide as it is high).
void picture_size(int cols, int rows, int& width, int& height);

// Each output pixel stands for a block of source pixels. It takes the block's mean
// colour, unless a thin line crosses the block (a source row or column of one
// colour across the whole block, held by at most half of the block's rows or
// columns): then it takes the line's colour, so one-pixel outlines stay visible.
ScaledPicture scale_frame(const std::uint8_t* frame, const std::uint8_t* dac, int width, int height);

// The nearest colour of the 256-colour palette's cube and grey ramp (16..255).
int nearest_256(const Rgb& c);

// The nearest of the terminal's first 8 or 16 colours (`colours`), as ANSI
// numbers. Their exact shades are the terminal's; these are matched as the
// corners of the colour cube: 0..7 at 0 and 170 (black, red, green, yellow,
// blue, magenta, cyan, grey), 8..15 the same at 85 and 255.
int nearest_ansi(const Rgb& c, int colours);

// How the half blocks are coloured.
enum class PictureColours {
  Eight,    // ANSI colours 0..7 (SGR 30..37, 40..47)
  Sixteen,  // ANSI colours 0..15 (bright ones as SGR 90..97, 100..107)
  Cube,     // the 256-colour palette (SGR 38;5 and 48;5)
  Direct,   // 24-bit colour (SGR 38;2 and 48;2)
};

// The escape sequences that draw the picture at the terminal's top-left.
std::string render_picture(const ScaledPicture& picture, PictureColours colours);

// How the colours of the 256- and 16-colour modes are chosen: the nearest in
// RGB (nearest_256, nearest_ansi: Nearest), or by how they look (colour_match.h).
enum class ColourMatch { Nearest, Perceptual };
std::string render_picture(const ScaledPicture& picture, PictureColours colours, ColourMatch match);

}  // namespace host::terminal
