// The viewer's state and what it shows, apart from any terminal: the record or
// frame on a background, scaled by a whole factor into the space there is
// (layout.h), the status line and the key hints below it. The terminal
// presenter draws these; tests look at them directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal/capabilities.h"
#include "tools/ozview/layout.h"
#include "tools/ozview/ozview.h"

namespace ozview {

using Rgb = std::array<std::uint8_t, 3>;

// What colour 0 shows. In sprite files and libraries it is transparent (the
// sprite operations skip it), so it shows a background; in PCX pictures and
// FLI frames it is a colour like any other, the palette's own.
enum class Background { Own, Checkerboard, Black, White, Magenta };
inline constexpr int kBackgrounds = 5;

struct ViewState {
  std::size_t index = 0;  // the record or frame shown
  Background background = Background::Checkerboard;
  bool collision = false;  // the collision extents are drawn over the sprite
  bool playing = false;
  bool fit = true;     // the largest scale that fits; else `scale`
  Scale scale;         // the scale shown last (the presenter keeps it current)
  bool tall = false;   // 4:3: pixels 1.2 times taller, as mode 13h filled a 4:3 screen
  int pan_x = 0, pan_y = 0;  // source pixels from the centre
  int pan_step_x = 8, pan_step_y = 8;  // a quarter of what the window shows (the presenter sets it)
  bool hints = true;   // the key-hint line is shown
};

// The state a document is first shown in: colour 0 as its kind has it.
ViewState start_state(const Document& doc, bool tall = false);

// A key as the host delivers it: an ordinary code, or an extended one (the scan code).
struct ViewKey {
  std::uint8_t code = 0;
  bool extended = false;
};

enum class Action { None, Redraw, Quit };

Action apply_key(ViewState& s, const Document& doc, ViewKey key);
// One step of playing: the next record or frame, round to the first after the last.
void advance(ViewState& s, const Document& doc);
// How long frame `index` stands while playing: the FLI's speed (1/70 s units),
// the GIF's or APNG's own delay of that frame, or
// a tenth of a second for a library.
int play_interval_ms(const Document& doc, std::size_t index = 0);

// Where the record shown goes in a window of window_width x window_height of
// the terminal's pixels (see PlaceInput for the rest).
Placement place_picture(const Document& doc, const ViewState& s, int window_width, int window_height,
                        int cell_width = 1, int cell_height = 1, int max_width = 0, int max_height = 0);

// The part x, y, width x height (window pixels) of the window with the record
// placed: the picture on its background, the outside dark grey. Scaled down, a
// pixel stands for a block of source pixels and takes the colour that differs
// from colour 0 (the most frequent such, the first met on a tie), so that
// one-pixel lines (a sprite sheet's frames) stay.
std::vector<Rgb> compose(const Document& doc, const ViewState& s, const Placement& p, int x, int y, int width,
                         int height);
// The whole of an area_width x area_height window at 1:1 cells.
std::vector<Rgb> compose(const Document& doc, const ViewState& s, int area_width, int area_height);

// The status line: the file, the record's number (from 0, as --info and the
// PNG names count), its size, data and collision data, the scale, and the
// background; at most `cols` characters, the file's name shortened first.
std::string status_line(const Document& doc, const ViewState& s, int cols);
// The keys, in at most `cols` characters.
std::string hint_line(int cols);

// For --info: the colours the terminal view takes for half blocks, as the
// environment gives them (the terminal itself is not asked), and what says so.
std::string terminal_colours_line(const host::terminal::EnvironmentHints& env);

// A picture of width x height colours as a sixel image at the cursor, through
// the terminal's sixel encoder (platform/terminal/pixels.h): 1:1 pixels, up to
// 256 colour registers in order of first use (a colour beyond them takes the
// nearest register), each component's percentage rounded from its 8 bits.
std::string sixel(const std::vector<Rgb>& pixels, int width, int height);

}  // namespace ozview
