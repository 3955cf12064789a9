#include "platform/terminal/attributes.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/terminal/front_end.h"

namespace {

using host::terminal::CellStyle;
using host::terminal::ColourDepth;
using host::terminal::style_for;

// DOS numbers colours blue, green, cyan, red, magenta, brown, grey; ANSI red,
// green, yellow, blue, magenta, cyan, white: the red and blue bits change places.
TEST(Attributes, DosColoursBecomeAnsiColours) {
  const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int dos = 0; dos < 16; ++dos) {
    SCOPED_TRACE("DOS colour " + std::to_string(dos));
    EXPECT_EQ(host::terminal::ansi_colour(dos), ansi[dos]);
  }
}

TEST(Attributes, StylesForEachKindOfTerminal) {
  struct Case {
    std::uint8_t attr;
    ColourDepth depth;
    CellStyle style;
  };
  const Case cases[] = {
      // 16 colours: bright foregrounds are colours 8..15; blink is not shown.
      {0x07, ColourDepth::Sixteen, {7, 0, false, false, false}},
      {0x19, ColourDepth::Sixteen, {12, 4, false, false, false}},  // light blue on blue (the desktop)
      {0x30, ColourDepth::Sixteen, {0, 6, false, false, false}},   // black on cyan
      {0x4F, ColourDepth::Sixteen, {15, 1, false, false, false}},  // white on red
      {0x6E, ColourDepth::Sixteen, {11, 3, false, false, false}},  // yellow on brown
      {0xCE, ColourDepth::Sixteen, {11, 1, false, false, false}},  // blink bit dropped
      // 8 colours: bright is bold.
      {0x19, ColourDepth::Eight, {4, 4, true, false, false}},
      {0x30, ColourDepth::Eight, {0, 6, false, false, false}},
      {0x08, ColourDepth::Eight, {0, 0, true, false, false}},
      {0x9F, ColourDepth::Eight, {7, 4, true, false, false}},
      // Monochrome: normal, bright, reverse, nothing.
      {0x07, ColourDepth::Mono, {7, 0, false, false, false}},
      {0x0F, ColourDepth::Mono, {7, 0, true, false, false}},
      {0x70, ColourDepth::Mono, {7, 0, false, true, false}},
      {0x00, ColourDepth::Mono, {7, 0, false, false, true}},
      {0x87, ColourDepth::Mono, {7, 0, false, false, false}},
      {0x77, ColourDepth::Mono, {7, 0, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("attribute " + std::to_string(c.attr) + " depth " + std::to_string(static_cast<int>(c.depth)));
    CellStyle s = style_for(c.attr, c.depth);
    EXPECT_EQ(s.fg, c.style.fg);
    EXPECT_EQ(s.bg, c.style.bg);
    EXPECT_EQ(s.bold, c.style.bold);
    EXPECT_EQ(s.reverse, c.style.reverse);
    EXPECT_EQ(s.hidden, c.style.hidden);
  }
}

std::array<std::uint8_t, 4000> blank_screen() {
  std::array<std::uint8_t, 4000> t{};
  for (std::size_t i = 0; i < t.size(); i += 2) {
    t[i] = 0x20;
    t[i + 1] = 0x07;
  }
  return t;
}

void put(std::array<std::uint8_t, 4000>& t, int col, int row, std::uint8_t ch, std::uint8_t attr) {
  std::size_t at = static_cast<std::size_t>(((row - 1) * 80 + (col - 1)) * 2);
  t[at] = ch;
  t[at + 1] = attr;
}

// What is left in the shell: rows up to the last non-blank one, each up to its
// last non-blank cell, a space on a coloured background counting as non-blank.
TEST(FinalScreen, PrintsRowsUpToTheLastNonBlankOne) {
  auto t = blank_screen();
  put(t, 1, 1, 'H', 0x07);
  put(t, 2, 1, 'i', 0x07);
  put(t, 1, 3, 0xC9, 0x1E);  // ╔ yellow on blue
  put(t, 2, 3, ' ', 0x10);   // a blue blank
  put(t, 4, 3, 0x01, 0x4F);  // ☺ white on red, after a grey blank
  put(t, 80, 5, 0x00, 0x07);  // NUL on black is blank: row 5 does not count
  EXPECT_EQ(host::terminal::screen_as_text(t, ColourDepth::Sixteen, 437),
            "\x1b[0;37;40mHi\x1b[0m\r\n"
            "\r\n"
            "\x1b[0;93;44m╔\x1b[0;30;44m \x1b[0;37;40m \x1b[0;97;41m☺\x1b[0m\r\n");
  EXPECT_EQ(host::terminal::screen_as_text(t, ColourDepth::Eight, 437),
            "\x1b[0;37;40mHi\x1b[0m\r\n"
            "\r\n"
            "\x1b[0;1;33;44m╔\x1b[0;30;44m \x1b[0;37;40m \x1b[0;1;37;41m☺\x1b[0m\r\n");
  EXPECT_EQ(host::terminal::screen_as_text(t, ColourDepth::Mono, 737),
            "\x1b[0mHi\x1b[0m\r\n"
            "\r\n"
            "\x1b[0;1m╔\x1b[0m \x1b[0m \x1b[0;1m☺\x1b[0m\r\n");
  EXPECT_EQ(host::terminal::screen_as_text(blank_screen(), ColourDepth::Sixteen, 437), "");
}

// Line ends down to the cursor's row when it is lower than the last row in use,
// and none after a row that reaches the terminal's bottom, where it would scroll
// the first row away.
TEST(FinalScreen, EndsWhereNothingScrollsAway) {
  auto report = blank_screen();
  put(report, 1, 1, 'R', 0x07);
  const auto blank = blank_screen();
  auto full = blank_screen();
  put(full, 1, 1, 'T', 0x07);
  put(full, 1, 25, 'B', 0x07);
  struct Case {
    const char* what;
    const std::array<std::uint8_t, 4000>& text;
    int cursor_row;
    int terminal_rows;
    std::string printed;
  };
  const std::string middle = std::string("\x1b[0;37;40mT\x1b[0m\r\n") + [] {
    std::string rows;
    for (int r = 2; r <= 24; ++r) rows += "\r\n";
    return rows;
  }() + "\x1b[0;37;40mB\x1b[0m";
  const Case cases[] = {
      {"cursor on the row after the report", report, 1, 25, "\x1b[0;37;40mR\x1b[0m\r\n"},
      {"cursor three rows lower", report, 3, 25, "\x1b[0;37;40mR\x1b[0m\r\n\r\n\r\n"},
      {"cursor above the last row in use", report, 0, 25, "\x1b[0;37;40mR\x1b[0m\r\n"},
      {"blank screen, cursor at the top", blank, 0, 25, ""},
      {"all 25 rows on an 80x25 terminal", full, 24, 25, middle},
      {"all 25 rows on a taller terminal", full, 24, 30, middle + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host::terminal::screen_as_text(c.text, ColourDepth::Sixteen, 437, c.cursor_row, c.terminal_rows),
              c.printed);
  }
}

TEST(FinalScreen, ShowsTheGreekFontsGlyphs) {
  auto t = blank_screen();
  put(t, 1, 1, 0x80, 0x07);
  EXPECT_EQ(host::terminal::screen_as_text(t, ColourDepth::Mono, 737), "\x1b[0mΑ\x1b[0m\r\n");
  EXPECT_EQ(host::terminal::screen_as_text(t, ColourDepth::Mono, 437), "\x1b[0mÇ\x1b[0m\r\n");
}

TEST(TooSmall, MessageNamesTheSizeNeededAndTheSizeThereIs) {
  EXPECT_EQ(host::terminal::too_small_message(80, 24), "Please enlarge the terminal to at least 80x25 (now 80x24).");
}

}  // namespace
