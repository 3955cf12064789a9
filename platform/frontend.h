// What the host services need from whoever shows the machine to a person (the
// terminal front end) or to a test (the headless front end), and where time
// comes from.
#pragma once

#include <cstdint>

namespace host {

struct Machine;

// Milliseconds since midnight, as the BIOS tick count and the PIT see them.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t now_us() = 0;
};

// refresh, poll_keys, wait_key and pause may end the program: a request to end
// it that the terminal has seen (Ctrl+C, a signal) throws the program-exit
// exception (ProgramExit, program.h) from inside them while the program's main
// runs. Their callers (the console, the BIOS, the file services) allow for it.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // The screen may have changed: show it now (force) or when the last showing is
  // old enough (at most about 60 times a second). Output is never sent per write.
  virtual void refresh(Machine& m, bool force) = 0;
  // Move keys that have arrived into the machine's keyboard buffer, without waiting.
  virtual void poll_keys(Machine& m) = 0;
  // Show the screen, then wait until the keyboard buffer holds a key.
  virtual void wait_key(Machine& m) = 0;
  // Show the screen, then let the time pass (really, or on a virtual clock).
  virtual void pause(Machine& m, std::uint32_t delay_ms) = 0;
  // Speaker on at a frequency, and off.
  virtual void tone_on(Machine& m, std::uint16_t hz) = 0;
  virtual void tone_off(Machine& m) = 0;
  // The video mode changed (text screen to be shown whole again, or graphics).
  virtual void mode_changed(Machine& m) = 0;
};

}  // namespace host
