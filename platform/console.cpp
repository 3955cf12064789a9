/*
 * Draws text into a window of the machine's cell buffer and takes keys from its queue, with the
 * front end, which may be null, as the link to the real screen, keyboard and speaker. Window edges
 * are 1-based and inclusive, while the cursor is held as a 0-based screen position, hence the many
 * "- 1" terms. Output passes through put(), which changes only cells and cursor; the public
 * writers then call touched() once for the whole text.
 */
#include "platform/console.h"

#include <algorithm>
#include <cstring>

#include "platform/frontend.h"
#include "platform/machine.h"

namespace host::console {

namespace {

ConsoleState& con() { return machine().console; }

void touched() {
  Machine& m = machine();
  if (m.front != nullptr) m.front->refresh(m, false);
}

// Rows are copied top down, so each is read before it is overwritten. With y1 = 5 and y2 = 7, row
// 6 goes to 5, 7 to 6, and 7 is blanked; a one-row window is only blanked.
void scroll_up() {
  Machine& m = machine();
  const ConsoleState& c = m.console;
  int width = (c.x2 - c.x1 + 1) * 2;
  for (int row = c.y1; row < c.y2; ++row) {
    std::memmove(&m.text[((row - 1) * kTextCols + (c.x1 - 1)) * 2], &m.text[(row * kTextCols + (c.x1 - 1)) * 2],
                 static_cast<std::size_t>(width));
  }
  std::uint8_t* last = &m.text[((c.y2 - 1) * kTextCols + (c.x1 - 1)) * 2];
  for (int i = 0; i < width; i += 2) {
    last[i] = 0x20;
    last[i + 1] = c.attr;
  }
}

// The column stays as it is. With y2 = 25, a cursor at row index 24 scrolls the window and remains
// there.
void line_feed() {
  Machine& m = machine();
  if (m.cursor_row + 1 > m.console.y2 - 1) {
    scroll_up();
  } else {
    ++m.cursor_row;
  }
}

void put(std::uint8_t ch) {
  Machine& m = machine();
  ConsoleState& c = m.console;
  switch (ch) {
    case 13: m.cursor_col = c.x1 - 1; return;
    case 10: line_feed(); return;
    case 8:
      // Only moves, erasing nothing, and stops at the window's left edge.
      if (m.cursor_col > c.x1 - 1) --m.cursor_col;
      return;
    case 7:
      tone_on(800);
      pause_ms(50);
      tone_off();
      return;
    default: break;
  }
  std::size_t at = static_cast<std::size_t>((m.cursor_row * kTextCols + m.cursor_col) * 2);
  m.text[at] = ch;
  m.text[at + 1] = c.attr;
  // The wrap comes right after the last column is filled, not before the next character, so
  // filling the bottom right cell scrolls at once.
  if (m.cursor_col + 1 > c.x2 - 1) {
    m.cursor_col = c.x1 - 1;
    line_feed();
  } else {
    ++m.cursor_col;
  }
}

}  // namespace

void set_window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x2 > kTextCols || y2 > kTextRows || x1 > x2 || y1 > y2) return;
  ConsoleState& c = con();
  c.x1 = x1;
  c.y1 = y1;
  c.x2 = x2;
  c.y2 = y2;
  machine().cursor_col = x1 - 1;
  machine().cursor_row = y1 - 1;
}

void go_to(int x, int y) {
  ConsoleState& c = con();
  if (x < 1 || y < 1 || x > c.x2 - c.x1 + 1 || y > c.y2 - c.y1 + 1) return;
  // With x1 = 10, x = 3 gives index 11; where_x() turns that back into 3.
  machine().cursor_col = c.x1 - 1 + x - 1;
  machine().cursor_row = c.y1 - 1 + y - 1;
}

int where_x() { return machine().cursor_col - (con().x1 - 1) + 1; }
int where_y() { return machine().cursor_row - (con().y1 - 1) + 1; }

void set_text_color(std::uint8_t colour) {
  ConsoleState& c = con();
  // Colour 30 (1Eh) gives 8Eh, low nibble plus blink; a colour below 16 clears blink, as only the
  // background bits are kept.
  std::uint8_t fg = static_cast<std::uint8_t>((colour & 0x0F) | ((colour & 0x10) != 0 ? 0x80 : 0));
  c.attr = static_cast<std::uint8_t>((c.attr & 0x70) | fg);
}

void set_background(std::uint8_t colour) {
  ConsoleState& c = con();
  c.attr = static_cast<std::uint8_t>((c.attr & 0x8F) | ((colour & 0x07) << 4));
}

void set_attr(std::uint8_t a) { con().attr = a; }
std::uint8_t attr() { return con().attr; }

void clear() {
  Machine& m = machine();
  const ConsoleState& c = m.console;
  for (int row = c.y1; row <= c.y2; ++row) {
    for (int col = c.x1; col <= c.x2; ++col) {
      std::size_t at = static_cast<std::size_t>(((row - 1) * kTextCols + (col - 1)) * 2);
      m.text[at] = 0x20;
      m.text[at + 1] = c.attr;
    }
  }
  m.cursor_col = c.x1 - 1;
  m.cursor_row = c.y1 - 1;
  touched();
}

void clear_to_eol() {
  Machine& m = machine();
  for (int col = m.cursor_col; col <= m.console.x2 - 1; ++col) {
    std::size_t at = static_cast<std::size_t>((m.cursor_row * kTextCols + col) * 2);
    m.text[at] = 0x20;
    m.text[at + 1] = m.console.attr;
  }
  touched();
}

void write(std::string_view bytes) {
  for (char ch : bytes) put(static_cast<std::uint8_t>(ch));
  touched();
}

void write_char(char ch) {
  put(static_cast<std::uint8_t>(ch));
  touched();
}

void write_line(std::string_view bytes) {
  for (char ch : bytes) put(static_cast<std::uint8_t>(ch));
  put(13);
  put(10);
  touched();
}

void write_number(long long n) { write(std::to_string(n)); }

bool key_pressed() {
  Machine& m = machine();
  // Keys already queued are reported without a refresh or poll.
  if (m.keyboard.empty() && m.front != nullptr) {
    m.front->refresh(m, true);
    m.front->poll_keys(m);
  }
  return !m.keyboard.empty();
}

void discard_keys() {
  Machine& m = machine();
  // Repeats until a poll brings nothing, since each poll may queue more keys.
  do {
    m.keyboard.clear();
    if (m.front != nullptr) m.front->poll_keys(m);
  } while (!m.keyboard.empty());
}

std::uint8_t read_key() {
  Machine& m = machine();
  if (m.keyboard.empty() && m.front != nullptr) m.front->wait_key(m);
  if (m.keyboard.empty()) return 0;  // no front end: nothing will ever arrive
  std::uint8_t k = m.keyboard.front();
  m.keyboard.pop_front();
  return k;
}

std::string read_line(std::size_t max_chars) {
  std::string line;
  for (;;) {
    std::uint8_t k = read_key();
    if (k == 0) {
      // Takes the scan code, which would otherwise be read as typed text: 72, the up arrow, would
      // enter "H".
      read_key();  // an extended key: ignored
      continue;
    }
    if (k == 13) break;
    if (k == 8) {
      if (!line.empty()) {
        line.pop_back();
        // Backspace only moves the cursor, so a space wipes the cell and a second one steps back.
        write("\b \b");
      }
      continue;
    }
    // Enter and Backspace are handled above, so they still work when the line is full.
    if (k < 32 || line.size() >= max_chars) continue;
    line.push_back(static_cast<char>(k));
    write_char(static_cast<char>(k));
  }
  write_line();
  return line;
}

void tone_on(std::uint16_t hz) {
  Machine& m = machine();
  m.tone_hz = hz;
  m.tone_started_ms = m.clock != nullptr ? m.clock->now_us() / 1000 : 0;
  if (m.front != nullptr) m.front->tone_on(m, hz);
}

void tone_off() {
  Machine& m = machine();
  // Zero means silence, so a repeated call records no second tone. A tone begun at 1200 ms and
  // ended at 1250 is stored with length 50.
  if (m.tone_hz != 0) {
    std::uint64_t now = m.clock != nullptr ? m.clock->now_us() / 1000 : 0;
    m.tones.push_back(Tone{m.tone_hz, m.tone_started_ms, now - m.tone_started_ms});
  }
  m.tone_hz = 0;
  if (m.front != nullptr) m.front->tone_off(m);
}

void pause_ms(std::uint32_t delay_ms) {
  Machine& m = machine();
  if (m.front != nullptr) m.front->pause(m, delay_ms);
}

}  // namespace host::console
