// How pictures reach a terminal, from what it answered (replies.h); the
// environment is a hint only, as it is inherited: a terminal started from a
// kitty shell carries KITTY_WINDOW_ID, and TERM is often "xterm" whatever the
// terminal is.
//
// Graphics: kitty's protocol when the terminal answered kitty's query; else
// sixel when its attributes name sixel and the size of a cell in pixels is
// known, no image larger than the terminal's limit (XTSMGRAPHICS, else
// kDefaultSixelMax); else coloured half blocks.
// Colours of half blocks: direct (24-bit) when COLORTERM says truecolor or
// 24bit, when terminfo has RGB or Tc (or 2^24 colours), or when the terminal
// names itself as one that takes it (XTVERSION; kitty's answer); else the 256
// colours when TERM or terminfo give 256; else the 16 ANSI colours for both
// halves of a cell. The 256 and 16 are chosen by how they look
// (colour_match.h).
#pragma once

#include <string>

#include "platform/terminal/graphics.h"
#include "platform/terminal/pixels.h"

namespace host::terminal {

struct EnvironmentHints {
  std::string term, colorterm;
  bool kitty_window = false;     // KITTY_WINDOW_ID is set
  bool multiplexer = false;      // TMUX is set, or TERM is screen* or tmux*
  bool terminfo_direct = false;  // terminfo for TERM has RGB or Tc, or 2^24 colours
  int terminfo_colours = 0;      // terminfo's colors, 0 when unknown
};

// The hints of this process: its environment and terminfo's entry for TERM.
EnvironmentHints environment_hints();

enum class GraphicsForm { Kitty, Sixel, HalfBlocks };

// The largest sixel image when the terminal does not say: xterm's default
// (a larger one it refuses whole, and shows nothing).
inline constexpr int kDefaultSixelMax = 1000;

struct Capabilities {
  GraphicsForm graphics = GraphicsForm::HalfBlocks;
  PictureColours colours = PictureColours::Sixteen;
  int cell_width = 0, cell_height = 0;  // pixels, 0 when not known
  int max_width = 0, max_height = 0;    // the largest sixel image, 0 when not limited
  std::string colours_from;             // what decided the colours, in words
};

// From the answers, the hints and the window (cols x rows cells, xpixel x ypixel
// pixels as the kernel has them, 0 when unknown).
Capabilities choose_capabilities(const TerminalReport& report, const EnvironmentHints& env, int cols, int rows,
                                 int xpixel, int ypixel);

// The colours from the hints alone (no terminal asked), and what decided them.
PictureColours colours_from_environment(const EnvironmentHints& env, std::string& from);

// Terminals known to take direct colour whatever TERM says, by the start of
// their XTVERSION text.
bool version_takes_direct_colour(const std::string& version);

// "24-bit colour", "256 colours", "16 colours", "8 colours".
const char* colours_name(PictureColours colours);

}  // namespace host::terminal
