// The terminal's keys as curses reads them, turned into DOS keys through the
// key table (keys.h): keys that curses decoded from terminfo, and the bytes it
// hands back unrecognised after an ESC, which the escape parser reads.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/terminal/keys.h"

namespace host::terminal {

struct KeyEvents {
  std::function<void(DosKey)> key;   // a DOS key (Ctrl+C and Ctrl+Z among them, as codes 3 and 26)
  std::function<void()> resized;     // the terminal reported a new size
  std::function<bool()> stop;        // true: read no more now
};

// Reads what has arrived, waiting at most first_wait_ms for the first of it and
// not at all for the rest, and hands each key over. At most a few hundred keys
// a call, so that a flood cannot keep the program from its work.
void read_terminal_keys(int first_wait_ms, std::uint16_t codepage, const KeyEvents& events);

}  // namespace host::terminal
