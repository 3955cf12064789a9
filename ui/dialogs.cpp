// The ready-made boxes (message, yes/no question, please wait with a progress
// bar) and the line editor.
#include <algorithm>
#include <array>
#include <string>

#include "platform/console.h"
#include "platform/scancodes.h"
#include "ui/textmem.h"
#include "ui/toolkit.h"

namespace con = host::console;
using ui_detail::cell;

namespace {

constexpr std::size_t kMaxLines = 7;     // the wrapped-line table
constexpr int kLineCapacity = 80;        // characters a table line holds
constexpr int kBarCells = 19;            // progress bar, columns 31..49 of row 13

}  // namespace

// --- Word wrapping ---------------------------------------------------------------------

// Fills lines shorter than w: whole words with their blanks while the next word
// and its blank keep the line below w, then the line's trailing blank goes.
// A word too long for any line (which the callers never pass) is cut into
// pieces of w - 2 characters, and filling stops at the 7 lines of the table.
std::vector<std::string> ui_wrap(std::string_view text, int w) {
  // A table line holds 80 characters: a wider limit could only overflow it.
  w = std::min(w, kLineCapacity + 2);
  const auto piece = static_cast<std::size_t>(std::max(1, w - 2));

  std::vector<std::string> lines;
  std::string rest = std::string(text) + " ";
  while (!rest.empty() && lines.size() < kMaxLines) {
    std::string line;
    bool cut = false;
    for (std::size_t blank = rest.find(' '); blank != std::string::npos; blank = rest.find(' ')) {
      std::size_t p = blank + 1;  // the word with its blank
      if (static_cast<int>(p + line.size()) >= w) {
        if (line.empty()) {  // the word alone does not fit: cut it
          line = rest.substr(0, piece);
          rest.erase(0, piece);
          cut = true;
        }
        break;
      }
      line += rest.substr(0, p);
      rest.erase(0, p);
    }
    if (!cut && !line.empty()) line.pop_back();  // the trailing blank
    lines.push_back(line);
  }
  return lines;
}

void ui_wraptext(std::uint8_t row, std::uint8_t width, std::string_view text) {
  std::vector<std::string> lines = ui_wrap(text, width);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ui_writecentered(1, 80, static_cast<std::uint8_t>(row + i), lines[i]);
  }
}

// --- Message box and question ----------------------------------------------------------

void ui_messagebox(std::string_view text, bool beep) {
  std::vector<std::string> lines = ui_wrap(text, 28);
  ui_openwindow(25, 9, 55, 16, ui_colors.msgbox_fg, ui_colors.msgbox_bg, "", ui_growmessages);
  if (!ui_msg_pressanykey.empty()) ui_writecentered(1, 80, 16, " " + ui_msg_pressanykey + " ");
  ui_textcolor(0);
  // Centred vertically in the seven rows 9..15.
  const auto top = static_cast<int>((kMaxLines - lines.size()) / 2);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ui_writecentered(1, 80, static_cast<std::uint8_t>(8 + top + static_cast<int>(i) + 1), lines[i]);
  }
  if (beep) ui_beep();
  ui_waitkey();
  ui_closewindow();
}

bool ui_askyesno(std::string_view question, bool beep) {
  ui_openwindow(25, 8, 55, 16, 11, 3, "", false);
  ui_textcolor(0);
  ui_wraptext(9, 28, question);
  ui_writecentered(1, 80, 13, ui_word_yes);
  ui_writecentered(1, 80, 14, ui_word_no);
  if (beep) ui_beep();
  ui_flushkeys();
  std::uint8_t choice = ui_choosebar(27, 13, 53, 14, 1);
  ui_closewindow();
  ui_flushkeys();
  return choice == 1;
}

std::uint8_t ui_choosebar(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::uint8_t first) {
  const auto bar = static_cast<std::uint8_t>(ui_colors.bar_fg + 16 * ui_colors.bar_bg);
  int r = y1 + first - 1;
  std::uint8_t key = 0;
  for (;;) {
    // The bar recolours the cells of row r in place; their saved attributes go back
    // after the key.
    std::array<std::uint8_t, 80> saved{};
    for (int c = x1; c <= x2; ++c) {
      if (std::uint8_t* p = cell(c, r)) {
        saved[static_cast<std::size_t>(c - 1)] = p[1];
        p[1] = bar;
      }
    }
    key = ui_getkey();
    for (int c = x1; c <= x2; ++c) {
      if (std::uint8_t* p = cell(c, r)) p[1] = saved[static_cast<std::size_t>(c - 1)];
    }
    if (ui_isextkey(key, host::scan::kUp)) --r;
    if (ui_isextkey(key, host::scan::kDown)) ++r;
    if (r < y1) r = y2;
    if (r > y2) r = y1;
    if (ui_iskey(key, host::ascii::kEnter) || ui_iskey(key, host::ascii::kEsc)) break;
  }
  if (ui_iskey(key, host::ascii::kEsc)) return 0;
  return static_cast<std::uint8_t>(r - y1 + 1);
}

// --- Please-wait box -----------------------------------------------------------------

void ui_openprogress() {
  ui_openwindow(29, 10, 51, 15, 11, 3, "", false);
  ui_textcolor(0);
  ui_writecentered(1, 80, 11, ui_msg_pleasewait);
  ui_textcolor(15);
  ui_writeat(31, 13, ui_repeatchar(ui_detail::kLightShade, kBarCells));
}

void ui_progress(std::int32_t i, std::int32_t n) {
  ui_textcolor(12);
  ui_textbackground(4);
  if (n < 1) return;  // no share of nothing (and no division by zero)
  // Only the filled part is written, so a smaller value leaves the bar as it was.
  std::int64_t cells = static_cast<std::int64_t>(i) * kBarCells / n;
  cells = std::clamp<std::int64_t>(cells, 0, kBarCells);  // the bar's own cells only
  ui_writeat(31, 13, ui_repeatchar(ui_detail::kMediumShade, static_cast<std::int16_t>(cells)));
}

void ui_resetprogress() {
  ui_textcolor(15);
  ui_textbackground(3);
  ui_writeat(31, 13, ui_repeatchar(ui_detail::kLightShade, kBarCells));
}

// --- Line editor -------------------------------------------------------------------

void ui_editfield(std::uint8_t column, std::uint8_t row, std::uint8_t length, std::string& text) {
  const std::size_t m = length;
  // 1-based cursor position; in insert mode just after the text as it came in.
  std::size_t pos = ui_insertmode ? text.size() + 1 : 1;
  text.resize(m, ' ');
  pos = std::min(pos, m);

  if (ui_pushcount == 0 && m > 0) {
    ui_cursor(true);
    con::set_text_color(ui_colors.edit_fg);
    con::set_background(ui_colors.edit_bg);
    std::uint8_t key = 0;
    bool done = false;
    while (!done) {
      ui_writeat(column, row, text);
      con::go_to(static_cast<int>(column + pos - 1), row);
      key = ui_getkey();
      if (ui_extkey) {
        switch (key) {
          case host::scan::kDelete:
            text.erase(pos - 1, 1);
            text.push_back(' ');
            break;
          case host::scan::kLeft:
            if (pos > 1) --pos;
            break;
          case host::scan::kRight:
            if (pos < m) ++pos;
            break;
          case host::scan::kInsert: break;  // ui_getkey has toggled the mode and its indicator
          default: done = true; break;
        }
      } else if (key >= 32 && key <= 254) {
        if (ui_insertmode) {
          text.pop_back();
          text.insert(pos - 1, 1, static_cast<char>(key));
        } else {
          text[pos - 1] = static_cast<char>(key);
        }
        if (pos < m) ++pos;
      } else if (key == host::ascii::kBackspace) {
        if (pos > 1) {
          text.erase(pos - 2, 1);
          --pos;
          text.push_back(' ');
        } else {
          text[0] = ' ';
        }
      } else {
        done = true;  // Enter, Esc, Tab, other control codes, 255
      }
    }
    ui_cursor(false);
    ui_pendingkey = key;  // 255 is the empty slot: such a key is not handed back
  }

  con::set_text_color(ui_colors.field_fg);
  con::set_background(ui_colors.field_bg);
  ui_writeat(column, row, text);  // trailing blanks included: the field keeps its width
  text.erase(text.find_last_not_of(' ') + 1);
}
