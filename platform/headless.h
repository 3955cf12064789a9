// The headless front end: the machine in memory, for tests. Keys come from a
// script, time from a virtual clock that moves only when the program waits (a
// pause, or a key wait, which jumps to the next scripted key). A program that
// waits for a key after the script ran out ends with ScriptExhausted instead of
// hanging.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/machine.h"
#include "platform/program.h"
#include "platform/scancodes.h"

namespace host {

struct ScriptExhausted {};

struct ScriptKey {
  std::uint8_t code;
  bool extended;
  std::uint32_t after_ms;  // time that passes before the key arrives
};

class HeadlessFrontEnd final : public FrontEnd {
 public:
  void refresh(Machine&, bool) override {}
  void poll_keys(Machine&) override {}
  void wait_key(Machine& m) override;
  void pause(Machine& m, std::uint32_t delay_ms) override;
  void tone_on(Machine&, std::uint16_t) override {}
  void tone_off(Machine&) override {}
  void mode_changed(Machine&) override { ++mode_changes; }

  VirtualClock clock;
  std::deque<ScriptKey> script;
  // Called each time the program waits for a key, before the next key arrives
  // (tests take pictures of the screen here).
  std::function<void(Machine&)> on_key_wait;
  std::uint32_t key_delay_ms = 50;
  std::uint64_t paused_ms = 0;
  int key_waits = 0;
  int mode_changes = 0;
};

// Names of the extended keys, as the keyboard delivers them after a 0: the
// one table of platform/scancodes.h.
namespace keys = host::scan;

// The text screen of a machine, for assertions: row r (1..25) as code-page
// bytes, and all rows right-trimmed and joined by "\n".
std::string screen_row(const Machine& m, int row);
std::string screen_text(const Machine& m);

// A machine with the headless front end and a virtual clock, ready to run a program.
class HeadlessMachine {
 public:
  HeadlessMachine();
  ~HeadlessMachine();

  Machine m;
  HeadlessFrontEnd front;

  // Scripted keys, each delivered when the program waits for a key.
  void type(std::string_view chars);  // ordinary keys (bytes)
  void key(std::uint8_t code);        // one ordinary key
  void ext(std::uint8_t code);        // one extended key
  // Keys already in the keyboard buffer when the program starts (type-ahead).
  void type_ahead(std::string_view chars);

  void set_monochrome(bool mono);
  void set_cwd(const std::string& dir) { m.dos.cwd = dir; }

  // Runs a program main; returns its exit code. Throws ScriptExhausted through.
  int run(const ProgramMain& main);
  // Runs any code as a program's main routine (a test's lambda with captures).
  int run_code(std::function<void()> body);

  // The screen, for assertions: row r (1..25) as code-page bytes, and as attributes.
  std::string row_text(int row) const;
  std::vector<std::uint8_t> row_attrs(int row) const;
  std::uint8_t char_at(int col, int row) const;
  std::uint8_t attr_at(int col, int row) const;
  std::string screen_text() const;  // all rows, right-trimmed, joined by "\n"
  bool cursor_visible() const;
};

}  // namespace host
