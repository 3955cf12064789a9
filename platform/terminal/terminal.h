// The entry point of every executable: runs a program on a machine shown on
// the terminal the process was started from.
#pragma once

#include "platform/program.h"

namespace host {

// Builds the machine (colour VGA, or monochrome on a terminal without colours),
// shows it on /dev/tty and runs `main` on it. The terminal is given back on
// every way out; the program's last text screen is then printed, so that it
// stays in the shell as it would on DOS. Returns the program's exit code. With
// no terminal to draw on, says so on stderr and returns 1 without drawing.
int run_on_terminal(ProgramMain main);

}  // namespace host
