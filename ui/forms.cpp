// Form controls: the check box and the push button. Both follow the line
// editor's contract: while keys are being pushed (ui_pushcount > 0) they only
// draw themselves; otherwise they take one turn of keys and hand the key that
// ended it back through ui_pendingkey for the program's form loop.
#include "platform/console.h"
#include "platform/scancodes.h"
#include "ui/textmem.h"
#include "ui/toolkit.h"

namespace con = host::console;
using ui_detail::cell;

void ui_drawbutton(std::uint8_t column, std::uint8_t row, std::string_view caption, bool focused) {
  if (focused) {
    con::set_text_color(ui_colors.focus_fg);
    con::set_background(ui_colors.focus_bg);
  } else {
    con::set_text_color(ui_colors.button_fg);
    con::set_background(ui_colors.button_bg);
  }
  ui_writeat(column, row, " " + std::string(caption) + " ");

  // Half-block shadow: the row below shifted one column right, and the cell right
  // of the button. Its cells keep their background and get a black foreground.
  const int last = column + static_cast<int>(caption.size()) + 2;
  for (int c = column + 1; c <= last; ++c) {
    if (std::uint8_t* p = cell(c, row + 1)) {
      p[0] = static_cast<std::uint8_t>(ui_detail::kUpperHalf);
      p[1] = static_cast<std::uint8_t>(p[1] & 0xF0);
    }
  }
  std::uint8_t* side = cell(last, row);
  const std::uint8_t* below = cell(last, row + 1);
  if (side != nullptr) {
    side[0] = static_cast<std::uint8_t>(ui_detail::kLowerHalf);
    // Without a row below (a button on row 25) the side keeps its own attribute.
    if (below != nullptr) side[1] = below[1];
  }
}

void ui_button(std::uint8_t column, std::uint8_t row, std::string_view caption) {
  if (ui_pushcount != 0) {
    ui_drawbutton(column, row, caption, false);
    return;
  }
  ui_drawbutton(column, row, caption, true);
  std::uint8_t key = ui_getkey();
  if (!ui_iskey(key, host::ascii::kEnter)) ui_drawbutton(column, row, caption, false);  // Enter leaves it pressed
  ui_pendingkey = key;
}

void ui_checkbox(std::uint8_t column, std::uint8_t row, bool& checked) {
  const std::uint8_t saved = con::attr();
  con::set_text_color(ui_colors.check_fg);
  con::set_background(ui_colors.check_bg);
  auto mark = [&] { return std::string(1, checked ? ui_detail::kCheckMark : ' '); };
  ui_writeat(column, row, mark());
  if (ui_pushcount == 0) {
    ui_cursor(true);
    con::go_to(column, row);
    std::uint8_t key = ui_getkey();
    if (ui_iskey(key, host::ascii::kSpace)) checked = !checked;
    ui_writeat(column, row, mark());
    con::go_to(column, row);
    ui_cursor(false);
    ui_pendingkey = key;
  }
  con::set_attr(saved);
}
