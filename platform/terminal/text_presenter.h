// The text screen on the terminal through curses: one colour pair per
// attribute, only the cells that changed sent, the hardware cursor where the
// BIOS cursor is, shown or hidden as its shape says.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine.h"
#include "platform/terminal/attributes.h"

namespace host::terminal {

class TextPresenter {
 public:
  // After curses has started: the colours the terminal has, and their pairs.
  void set_up_colours();
  ColourDepth depth() const { return depth_; }

  // Draws the cells that differ from what it drew last (all of them when
  // `whole`, or when the font changed) and places the cursor.
  void draw(const Machine& m, bool whole);
  // The cursor's visibility as curses last set it is no longer known.
  void forget_cursor() { cursor_visibility_ = -1; }
  void set_cursor_visibility(int v);

 private:
  short pair_for(const CellStyle& s) const;

  ColourDepth depth_ = ColourDepth::Mono;
  bool pair_zero_is_grey_ = false;  // 8-colour terminals with only 64 pairs
  std::array<std::uint8_t, kTextBytes> shown_{};
  std::uint16_t shown_codepage_ = 0;
  int shown_cursor_row_ = -1, shown_cursor_col_ = -1;
  int cursor_visibility_ = -1;  // as last set with curs_set, -1 unknown
};

}  // namespace host::terminal
