// The terminal front end: shows the machine's screen on the terminal through
// the curses library and turns the terminal's keys into DOS keys. Nothing of
// the library shows through this header.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/frontend.h"
#include "platform/terminal/attributes.h"

namespace host::terminal {

class Tty;

// Why the terminal cannot be taken over, in words for the user.
struct StartFailure : std::runtime_error {
  StartFailure(const std::string& what, bool unknown) : std::runtime_error(what), unknown_type(unknown) {}
  bool unknown_type;  // TERM names no known terminal type; else it cannot be set up
};

class TerminalFrontEnd final : public FrontEnd {
 public:
  // Takes the terminal over (alternate screen, raw keys). Throws StartFailure
  // when it cannot.
  explicit TerminalFrontEnd(Tty& tty);
  ~TerminalFrontEnd() override;
  TerminalFrontEnd(const TerminalFrontEnd&) = delete;
  TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

  ColourDepth depth() const;
  // The terminal keeps the shell's screen apart while the program runs (and so
  // the program's last screen is gone when it ends).
  bool has_alternate_screen() const;

  // While the program's main runs, a request to end it (Ctrl+C, a signal) ends
  // it with ProgramExit; outside it (the exit chain, unwinding) it waits.
  void set_program_running(bool running);

  // Gives the terminal back (idempotent); the destructor does it too.
  void close();

  void refresh(Machine& m, bool force) override;
  void poll_keys(Machine& m) override;
  void wait_key(Machine& m) override;
  void pause(Machine& m, std::uint32_t delay_ms) override;
  void tone_on(Machine& m, std::uint16_t hz) override;
  void tone_off(Machine& m) override;
  void mode_changed(Machine& m) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The message shown instead of the screen while the terminal is too small.
std::string too_small_message(int cols, int rows);

}  // namespace host::terminal
