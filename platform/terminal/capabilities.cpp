/*
 * Picks how pictures are shown by combining hints from the process's surroundings with the
 * terminal's own report. environment_hints() reads the variables and the terminfo entry,
 * colours_from_environment() ranks them into a colour mode, and choose_capabilities() starts from
 * that mode and lets the report raise it to direct colour, never lower it. Each colour decision
 * also leaves its reason in words.
 */
#include "platform/terminal/capabilities.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <string_view>

namespace host::terminal {

namespace {

// An unset variable becomes an empty string, so callers treat unset and empty alike and no string
// is built from null.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

EnvironmentHints environment_hints() {
  EnvironmentHints h;
  h.term = env("TERM");
  h.colorterm = env("COLORTERM");
  h.kitty_window = !env("KITTY_WINDOW_ID").empty();
  h.multiplexer = !env("TMUX").empty() || h.term.starts_with("screen") || h.term.starts_with("tmux");
  if (!h.term.empty()) {
    // terminfo's own entry, read without taking the terminal over (fd -1: no
    // terminal is touched); given back at once.
    int err = 0;
    // setupterm() makes the entry it loads current. The earlier one is kept and put back below, or
    // curses would be left with the entry that del_curterm() has freed.
    TERMINAL* saved = cur_term;
    // With err given, a failure comes back as a return value; with a null pointer there,
    // setupterm() would print a message and end the process.
    if (setupterm(h.term.c_str(), -1, &err) == OK) {
      // tigetflag() gives -1 for a name that is not a flag, hence the test for exactly 1;
      // tigetnum() is negative when there is no number, which is stored as 0.
      const int rgb = tigetflag(const_cast<char*>("RGB"));
      const int tc = tigetflag(const_cast<char*>("Tc"));
      const int colours = tigetnum(const_cast<char*>("colors"));
      h.terminfo_colours = colours > 0 ? colours : 0;
      h.terminfo_direct = rgb == 1 || tc == 1 || colours >= (1 << 24);
      del_curterm(cur_term);
    }
    set_curterm(saved);
  }
  return h;
}

bool version_takes_direct_colour(const std::string& version) {
  // The bracket or space that ends each name keeps a longer name with the same start from
  // matching.
  for (std::string_view known : {"XTerm(", "kitty(", "WezTerm ", "foot(", "iTerm2 ", "mlterm(", "contour "}) {
    if (version.starts_with(known)) return true;
  }
  return false;
}

PictureColours colours_from_environment(const EnvironmentHints& e, std::string& from) {
  if (e.colorterm.find("truecolor") != std::string::npos || e.colorterm.find("24bit") != std::string::npos) {
    from = "COLORTERM=" + e.colorterm;
    return PictureColours::Direct;
  }
  if (e.terminfo_direct) {
    from = "terminfo for " + e.term;
    return PictureColours::Direct;
  }
  // The name alone is enough: xterm-256color gets the cube even where terminfo has no entry and
  // terminfo_colours is 0.
  if (e.term.find("256") != std::string::npos || e.terminfo_colours >= 256) {
    from = "TERM=" + e.term;
    return PictureColours::Cube;
  }
  from = e.term.empty() ? "no TERM" : "TERM=" + e.term;
  return PictureColours::Sixteen;
}

Capabilities choose_capabilities(const TerminalReport& r, const EnvironmentHints& e, int cols, int rows, int xpixel,
                                 int ypixel) {
  Capabilities c;
  cell_size(r, cols, rows, xpixel, ypixel, c.cell_width, c.cell_height);
  if (r.kitty_graphics && c.cell_width > 0) {
    c.graphics = GraphicsForm::Kitty;
  } else if (r.sixel && c.cell_width > 0) {
    c.graphics = GraphicsForm::Sixel;
    c.max_width = r.graphics_max_width;
    c.max_height = r.graphics_max_height;
    // One missing side replaces both: 800 x 0 becomes 1000 x 1000.
    if (c.max_width <= 0 || c.max_height <= 0) {
      // Not told (xterm answers XTSMGRAPHICS only where window operations are
      // allowed): the size xterm takes by default, which other terminals take too.
      c.max_width = c.max_height = kDefaultSixelMax;
    }
  }
  c.colours = colours_from_environment(e, c.colours_from);
  if (c.colours != PictureColours::Direct) {
    if (version_takes_direct_colour(r.version)) {
      c.colours = PictureColours::Direct;
      // This does not depend on the cell size: a kitty answer gives direct colour even where the
      // graphics above stayed half blocks.
      c.colours_from = "the terminal: " + r.version;
    } else if (r.kitty_graphics) {
      c.colours = PictureColours::Direct;
      c.colours_from = "the terminal: kitty graphics";
    }
  }
  return c;
}

const char* colours_name(PictureColours colours) {
  switch (colours) {
    case PictureColours::Direct: return "24-bit colour";
    case PictureColours::Cube: return "256 colours";
    case PictureColours::Sixteen: return "16 colours";
    case PictureColours::Eight: return "8 colours";
  }
  return "";
}

}  // namespace host::terminal
