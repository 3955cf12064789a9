// Text attributes as terminal colours.
//
// An attribute byte is background * 16 + foreground: bits 0-3 the foreground
// (bit 3 bright), bits 4-6 the background, bit 7 blink (not shown: a terminal
// cannot blink one cell reliably and the programs never set it). DOS numbers
// colours with blue in bit 0 and red in bit 2; ANSI the other way round, so the
// two bits swap: DOS 1 blue is ANSI 4, DOS 4 red is ANSI 1, DOS 6 brown is ANSI 3.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace host::terminal {

enum class ColourDepth {
  Mono,     // no colours: the monochrome adapter's way (07h normal, 0Fh bright, 70h reverse)
  Eight,    // 8 colours: a bright foreground is bold
  Sixteen,  // 16 or more: colours 8..15 for bright foregrounds
};

struct CellStyle {
  int fg = 7;  // ANSI colour number, 0..15 (0..7 unless Sixteen)
  int bg = 0;  // ANSI colour number, 0..7
  bool bold = false;
  bool reverse = false;
  bool hidden = false;  // the monochrome adapter shows nothing for 00h and 08h
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

int ansi_colour(int dos_colour);  // 0..15 -> 0..15
CellStyle style_for(std::uint8_t attr, ColourDepth depth);

// The SGR escape sequence that sets a style from scratch ("ESC [ 0 ; ... m").
std::string sgr(const CellStyle& style, ColourDepth depth);

// The text screen as lines of UTF-8 text with colours, for the shell after the
// program has ended: rows down to the last one that is not blank, each row up
// to its last non-blank cell, the colours reset at the end of every line, then
// line ends down to the cursor's row (0-based; -1 none) when that is lower, so
// that the shell goes on there. A blank cell is a space (or NUL) on a black
// background. Every row ends with a line end except one that fills a terminal
// of terminal_rows rows (0: any height) down to its bottom: a line end there
// would scroll the top row away.
std::string screen_as_text(const std::array<std::uint8_t, 4000>& text, ColourDepth depth,
                           std::uint16_t codepage, int cursor_row = -1, int terminal_rows = 0);

void append_utf8(std::string& out, char32_t ch);

}  // namespace host::terminal
