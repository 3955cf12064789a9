/*
 * Copies the machine's text memory to the terminal through curses, keeping a copy of the last
 * drawn screen so that only differing cells are set. Colour set-up runs once curses has started;
 * it settles the colour depth and defines the pairs. Drawing then turns each attribute into a
 * style for that depth and finds its pair with the same numbering, so both sides must change
 * together. The cursor's place and visibility are remembered too, which lets an unchanged screen
 * cost no output.
 */
#include "platform/terminal/text_presenter.h"

#include <curses.h>

#include <algorithm>

#include "platform/terminal/codepage.h"

namespace host::terminal {

namespace {
constexpr std::uint16_t kCursorHidden = 0x2000;  // cursor start line bit 5
}  // namespace

void TextPresenter::set_up_colours() {
  depth_ = ColourDepth::Mono;
  if (!has_colors() || start_color() != OK || COLORS < 8 || COLOR_PAIRS < 64) return;
  // The pairs run from 1 to 1 + 7 * 16 + 15 = 128, so pair number 128 must exist and COLOR_PAIRS
  // has to be larger than that.
  if (COLORS >= 16 && COLOR_PAIRS > 128) {
    depth_ = ColourDepth::Sixteen;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(fg),
                                                static_cast<short>(bg));
    }
    return;
  }
  depth_ = ColourDepth::Eight;
  // 64 combinations; with only 64 pairs, pair 0 has to be one of them: light
  // grey on black. Without default colours DOS black stays black.
  pair_zero_is_grey_ = COLOR_PAIRS < 65;
  if (pair_zero_is_grey_) assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < 8; ++fg) {
      // init_pair cannot define pair 0; where a combination maps to it, the default colours
      // assumed above supply it.
      short p = pair_for(CellStyle{fg, bg, false, false, false});
      if (p != 0) init_pair(p, static_cast<short>(fg), static_cast<short>(bg));
    }
  }
}

short TextPresenter::pair_for(const CellStyle& s) const {
  switch (depth_) {
    case ColourDepth::Mono: return 0;
    case ColourDepth::Sixteen: return static_cast<short>(1 + s.bg * 16 + s.fg);
    case ColourDepth::Eight: {
      int index = s.bg * 8 + s.fg;
      if (!pair_zero_is_grey_) return static_cast<short>(1 + index);
      if (index == COLOR_WHITE) return 0;  // white (ANSI 7) on black
      // With pair 0 taken by index 7, the lower indices move up by one and the higher ones stay: 0
      // to 6 become 1 to 7, and 8 to 63 keep their numbers. No pair is shared and none exceeds 63.
      return static_cast<short>(index < COLOR_WHITE ? index + 1 : index);
    }
  }
  return 0;
}

void TextPresenter::set_cursor_visibility(int v) {
  // The unknown state -1 equals neither 0 nor 1, so the first call after forget_cursor() reaches
  // curses.
  if (v == cursor_visibility_) return;
  curs_set(v);
  cursor_visibility_ = v;
}

void TextPresenter::draw(const Machine& m, bool whole) {
  // Another font changes the glyphs while the bytes in text memory stay the same, so comparing
  // bytes would miss it.
  whole = whole || shown_codepage_ != m.font_codepage;
  const bool cursor_moved = m.cursor_row != shown_cursor_row_ || m.cursor_col != shown_cursor_col_;
  const int visibility = (m.cursor_shape & kCursorHidden) != 0 ? 0 : 1;
  if (!whole && !cursor_moved && visibility == cursor_visibility_ && m.text == shown_) return;

  for (int row = 0; row < kTextRows; ++row) {
    for (int col = 0; col < kTextCols; ++col) {
      std::size_t i = static_cast<std::size_t>((row * kTextCols + col) * 2);
      std::uint8_t ch = m.text[i];
      std::uint8_t attr = m.text[i + 1];
      if (!whole && shown_[i] == ch && shown_[i + 1] == attr) continue;
      CellStyle style = style_for(attr, depth_);
      wchar_t wc[2] = {static_cast<wchar_t>(style.hidden ? U' ' : glyph(ch, m.font_codepage)), 0};
      attr_t a = A_NORMAL;
      if (style.bold) a |= A_BOLD;
      if (style.reverse) a |= A_REVERSE;
      cchar_t cell;
      setcchar(&cell, wc, a, pair_for(style), nullptr);
      mvadd_wch(row, col, &cell);  // ERR in the bottom-right corner of an 80x25 terminal, but drawn
    }
  }
  shown_ = m.text;
  shown_codepage_ = m.font_codepage;

  int row = std::clamp(m.cursor_row, 0, kTextRows - 1);
  int col = std::clamp(m.cursor_col, 0, kTextCols - 1);
  // The unclamped position is kept, as the comparison at the top uses the machine's raw values; a
  // clamped one would make a cursor outside the screen look moved on every call.
  shown_cursor_row_ = m.cursor_row;
  shown_cursor_col_ = m.cursor_col;
  // Comes after the cells, since mvadd_wch moves the curses cursor as well.
  move(row, col);
  set_cursor_visibility(visibility);
  wnoutrefresh(stdscr);
  doupdate();
}

}  // namespace host::terminal
