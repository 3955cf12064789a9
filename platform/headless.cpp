/*
 * Runs a program against scripted keys and a virtual clock: type, key and ext queue keys, run
 * hands the machine to run_program, and wait_key moves one scripted key into the keyboard buffer
 * per wait. The screen readers take 1-based columns and rows straight from text memory.
 */
#include "platform/headless.h"

namespace host {

void HeadlessFrontEnd::wait_key(Machine& m) {
  // The hook runs before the script is checked, so a test sees the screen at the final wait too
  // and may queue more keys from there.
  ++key_waits;
  if (on_key_wait) on_key_wait(m);
  if (script.empty()) throw ScriptExhausted{};
  ScriptKey k = script.front();
  script.pop_front();
  clock.advance_us(static_cast<std::uint64_t>(k.after_ms) * 1000);
  // One extended key is two bytes in the buffer: ext(72) arrives as 0, 72.
  if (k.extended) m.keyboard.push_back(0);
  m.keyboard.push_back(k.code);
}

void HeadlessFrontEnd::pause(Machine&, std::uint32_t delay_ms) {
  paused_ms += delay_ms;
  clock.advance_us(static_cast<std::uint64_t>(delay_ms) * 1000);
}

HeadlessMachine::HeadlessMachine() {
  m.front = &front;
  m.clock = &front.clock;
}

HeadlessMachine::~HeadlessMachine() = default;

void HeadlessMachine::type(std::string_view chars) {
  for (char c : chars) key(static_cast<std::uint8_t>(c));
}

// The delay is fixed when the key is queued; a later change of key_delay_ms affects only keys
// queued after it.
void HeadlessMachine::key(std::uint8_t code) { front.script.push_back({code, false, front.key_delay_ms}); }

void HeadlessMachine::ext(std::uint8_t code) { front.script.push_back({code, true, front.key_delay_ms}); }

void HeadlessMachine::type_ahead(std::string_view chars) {
  for (char c : chars) m.keyboard.push_back(static_cast<std::uint8_t>(c));
}

void HeadlessMachine::set_monochrome(bool mono) { m.power_on(mono); }

int HeadlessMachine::run(const ProgramMain& main) { return run_program(m, main); }

int HeadlessMachine::run_code(std::function<void()> body) { return run_program(m, body); }

std::string screen_row(const Machine& m, int row) {
  std::string s;
  for (int col = 1; col <= kTextCols; ++col) {
    s.push_back(static_cast<char>(m.text[static_cast<std::size_t>(((row - 1) * kTextCols + (col - 1)) * 2)]));
  }
  return s;
}

std::string screen_text(const Machine& m) {
  std::string all;
  for (int row = 1; row <= kTextRows; ++row) {
    // Only spaces are trimmed; a 0 byte at the end of a row stays.
    std::string r = screen_row(m, row);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    all += r;
    if (row < kTextRows) all += '\n';
  }
  return all;
}

std::string HeadlessMachine::row_text(int row) const { return screen_row(m, row); }

std::vector<std::uint8_t> HeadlessMachine::row_attrs(int row) const {
  std::vector<std::uint8_t> a;
  for (int col = 1; col <= kTextCols; ++col) a.push_back(attr_at(col, row));
  return a;
}

// A cell is two bytes: column 1 of row 2 is at (80 + 0) * 2 = 160, its attribute at 161.
std::uint8_t HeadlessMachine::char_at(int col, int row) const {
  return m.text[static_cast<std::size_t>(((row - 1) * kTextCols + (col - 1)) * 2)];
}

std::uint8_t HeadlessMachine::attr_at(int col, int row) const {
  return m.text[static_cast<std::size_t>(((row - 1) * kTextCols + (col - 1)) * 2 + 1)];
}

std::string HeadlessMachine::screen_text() const { return host::screen_text(m); }

// Bit 13 hides the cursor, so 0x0607 is visible.
bool HeadlessMachine::cursor_visible() const { return (m.cursor_shape & 0x2000) == 0; }

}  // namespace host
