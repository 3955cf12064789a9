/*
 * Turns text memory into a string for a terminal. For each cell up to the last non-blank one of
 * its row, screen_as_text gets a style from style_for, writes it with sgr when the attribute
 * changes, and adds the character through append_utf8. Nothing is kept between calls, and
 * style_for and sgr must be given the same depth.
 */
#include "platform/terminal/attributes.h"

#include <algorithm>

#include "platform/terminal/codepage.h"

namespace host::terminal {

// DOS has blue in bit 0 and red in bit 2, ANSI the reverse, so the two swap while green and bright
// stay: 1 becomes 4, 12 becomes 9.
int ansi_colour(int dos_colour) {
  return ((dos_colour & 1) << 2) | (dos_colour & 2) | ((dos_colour & 4) >> 2) | (dos_colour & 8);
}

CellStyle style_for(std::uint8_t attr, ColourDepth depth) {
  const int fg = attr & 0x0F;
  // Bit 7 is dropped, so a background is 0..7.
  const int bg = (attr >> 4) & 0x07;
  CellStyle s;
  switch (depth) {
    case ColourDepth::Mono:
      // The monochrome adapter knows normal, bright, reverse and nothing.
      s.fg = 7;
      s.bg = 0;
      // 0x70 is reversed, 0x00 hidden, 0x0F bold; 0x77 falls through to normal.
      if (bg == 7 && (fg & 7) != 7) {
        s.reverse = true;
      } else if ((fg & 7) == 0 && bg == 0) {
        s.hidden = true;
      } else {
        s.bold = (fg & 8) != 0;
      }
      return s;
    case ColourDepth::Eight:
      s.fg = ansi_colour(fg & 7);
      s.bg = ansi_colour(bg);
      // With eight colours, bold stands in for the bright bit: 0x1E gives foreground 3, background
      // 4, bold.
      s.bold = (fg & 8) != 0;
      return s;
    case ColourDepth::Sixteen:
      s.fg = ansi_colour(fg);
      s.bg = ansi_colour(bg);
      return s;
  }
  return s;
}

std::string sgr(const CellStyle& style, ColourDepth depth) {
  // The leading 0 resets everything, so bold or reverse from an earlier cell cannot carry over.
  std::string s = "\x1b[0";
  if (style.bold) s += ";1";
  if (style.reverse) s += ";7";
  if (depth != ColourDepth::Mono) {
    s += style.fg >= 8 ? ";" + std::to_string(90 + style.fg - 8) : ";" + std::to_string(30 + style.fg);
    s += ";" + std::to_string(40 + style.bg);
  }
  s += "m";
  return s;
}

// Each continuation byte holds six bits: U+2588 becomes E2 96 88.
void append_utf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out.push_back(static_cast<char>(ch));
  } else if (ch < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else if (ch < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
}

namespace {

constexpr int kCols = 80;
constexpr int kRows = 25;

bool blank_cell(const std::array<std::uint8_t, 4000>& text, int row, int col) {
  std::uint8_t ch = text[static_cast<std::size_t>((row * kCols + col) * 2)];
  std::uint8_t attr = text[static_cast<std::size_t>((row * kCols + col) * 2 + 1)];
  // The foreground does not matter in an empty cell, but a coloured background is content: a space
  // in 0x07 is blank, in 0x17 not.
  return (ch == 0x20 || ch == 0x00) && (attr & 0x70) == 0;
}

int last_non_blank(const std::array<std::uint8_t, 4000>& text, int row) {
  for (int col = kCols - 1; col >= 0; --col) {
    if (!blank_cell(text, row, col)) return col;
  }
  return -1;
}

}  // namespace

std::string screen_as_text(const std::array<std::uint8_t, 4000>& text, ColourDepth depth,
                           std::uint16_t codepage, int cursor_row, int terminal_rows) {
  int rows = 0;
  for (int row = 0; row < kRows; ++row) {
    if (last_non_blank(text, row) >= 0) rows = row + 1;
  }
  std::string out;
  for (int row = 0; row < rows; ++row) {
    int end = last_non_blank(text, row);
    // No attribute equals -1, so every row with content sets its style afresh after the reset that
    // ended the row before.
    int current_attr = -1;
    for (int col = 0; col <= end; ++col) {
      std::uint8_t ch = text[static_cast<std::size_t>((row * kCols + col) * 2)];
      std::uint8_t attr = text[static_cast<std::size_t>((row * kCols + col) * 2 + 1)];
      CellStyle style = style_for(attr, depth);
      if ((attr & 0x7F) != current_attr) {
        out += sgr(style, depth);
        current_attr = attr & 0x7F;
      }
      append_utf8(out, style.hidden ? U' ' : glyph(ch, codepage));
    }
    if (end >= 0) out += "\x1b[0m";
    // The last line break is left out when the rows fill the terminal, where it would scroll the
    // top row away; a terminal_rows of 0 or less always gets it.
    if (row + 1 < rows || terminal_rows <= 0 || rows < terminal_rows) out += "\r\n";
  }
  // Blank rows down to the cursor's, so that what comes next starts there.
  for (int row = rows; row < std::min(cursor_row, kRows - 1); ++row) out += "\r\n";
  return out;
}

}  // namespace host::terminal
