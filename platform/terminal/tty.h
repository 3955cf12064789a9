// The controlling terminal as a device: /dev/tty opened for the screen and the
// keys (so that the screen does not depend on where stdout and stderr go), the
// shell's terminal modes to go back to, and the signals that concern it.
//
// Signal handling (one session at a time):
// - INT, TERM, HUP, QUIT ask the program to end (exit code 128 + signal); the
//   front end ends it at its next screen update, key poll or pause, so the exit
//   runs as any other (and an unfinished output goes with its file variable). A
//   second such signal before that removes the unfinished outputs, restores the
//   terminal and ends the process at once.
// - SEGV, BUS, FPE, ILL, ABRT, PIPE remove the unfinished outputs and restore the
//   terminal from the handler, with writes of prepared reset sequences and the
//   saved modes, then take their default action.
// Whenever the terminal goes back to the shell, the keys still waiting in its
// input are dropped, so that no half-read escape sequence reaches the shell.
// - TSTP restores the terminal the same way and stops; after CONT the front end
//   takes the screen back and draws it whole. The terminal is in raw mode, so
//   Ctrl+Z arrives as a key, and the front end raises TSTP itself (suspend()).
//   A process group that no shell controls (orphaned) is not stopped: the
//   screen is only given back and taken again.
// - WINCH tells the front end to look at the size again.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <string_view>

namespace host::terminal {

class Tty {
 public:
  Tty() = default;
  ~Tty();
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  // Opens /dev/tty; false (and errno) when the process has no terminal.
  bool open();
  int fd() const { return fd_; }

  // The sequences that put the terminal back into its shell state (attributes
  // reset, cursor shown, keypad local, alternate screen left), for the handlers.
  void set_reset_sequence(const std::string& seq);
  // Installs the handlers; the terminal's current modes are the shell's.
  void install_handlers();
  void remove_handlers();

  // What the handlers have seen since the last look.
  static int pending_exit_code();  // 0, or 128 + signal
  static void request_exit(int code);
  static bool take_resize();
  static bool take_resumed();
  // Ctrl+Z: stops the process as TSTP does (the terminal given back first);
  // returns once it has been continued.
  static void suspend();

  // Writes bytes to the terminal, going on after interruptions.
  void write_all(const std::string& bytes) const;

  // Sends `query` and collects what the terminal answers until `complete` says
  // the answer is whole or timeout_ms has passed. Meanwhile the terminal neither
  // echoes the answer nor holds it back for a line end, and the signals that
  // would stop or end the process wait, so that none leaves the terminal in that
  // state; the shell's modes are back when this returns.
  std::string exchange(std::string_view query, int timeout_ms,
                       const std::function<bool(std::string_view)>& complete) const;

 private:
  int fd_ = -1;
  bool handlers_ = false;
};

}  // namespace host::terminal
