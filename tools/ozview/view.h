// The viewer's state and what it shows, apart from any terminal: the record or
// frame on a background, scaled by a whole factor into the space there is, and
// the status line below it. The terminal presenter draws these; tests look at
// them directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/ozview/ozview.h"

namespace ozview {

using Rgb = std::array<std::uint8_t, 3>;

enum class Background { Checkerboard, Black, White, Magenta };
inline constexpr int kBackgrounds = 4;

struct ViewState {
  std::size_t index = 0;  // the record or frame shown
  Background background = Background::Checkerboard;
  bool collision = false;  // the collision extents are drawn over the sprite
  bool playing = false;
};

// A key as the host delivers it: an ordinary code, or an extended one (the scan code).
struct ViewKey {
  std::uint8_t code = 0;
  bool extended = false;
};

enum class Action { None, Redraw, Quit };

Action apply_key(ViewState& s, const Document& doc, ViewKey key);
// One step of playing: the next record or frame, round to the first after the last.
void advance(ViewState& s, const Document& doc);
// How long each frame stands while playing: the FLI's speed (1/70 s units), or a
// tenth of a second for a library.
int play_interval_ms(const Document& doc);

// The whole-number scale: up by `up` (>= 1), or down by `down` (>= 1).
struct Scale {
  int up = 1, down = 1;
};
Scale fit(int width, int height, int area_width, int area_height);

// The picture area of area_width x area_height pixels, the record centred.
std::vector<Rgb> compose(const Document& doc, const ViewState& s, int area_width, int area_height);

// The status line, cut to `cols` characters.
std::string status_line(const Document& doc, const ViewState& s, int cols);

// A picture of width x height colours as a sixel image at the cursor, through
// the terminal's sixel encoder (platform/terminal/pixels.h): 1:1 pixels, up to
// 256 colour registers in order of first use (a colour beyond them takes the
// nearest register), each component's percentage rounded from its 8 bits.
std::string sixel(const std::vector<Rgb>& pixels, int width, int height);

}  // namespace ozview
