// What the terminal shows, as one explicit state that the front end keeps and
// its two presenters (text, picture) follow. Each presenter keeps a copy of what
// it last drew, good only while the terminal still shows its kind of screen.
#pragma once

#include <chrono>
#include <cstdint>

namespace host::terminal {

enum class OnTerminal {
  Unknown,   // anything: at start-up, after a resize or a stop, past what curses knows
  Text,      // the text screen, as the text presenter last drew it
  Picture,   // mode 13h, as the picture presenter last drew it
  TooSmall,  // the message asking for at least 80x25
};

struct DisplayState {
  OnTerminal on_terminal = OnTerminal::Unknown;
  bool need_draw = true;        // draw at the next chance, not only when the interval has passed
  bool resize_pending = false;  // the size is to be looked at again
  std::chrono::steady_clock::time_point last_draw{};
};

}  // namespace host::terminal
