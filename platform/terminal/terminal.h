// The entry point of every executable: runs a program on a machine shown on
// the terminal the process was started from.
#pragma once

#include "platform/program.h"

namespace host {

// Exit codes of the host itself, apart from every code the programs give (0,
// the toolkit's 1..3, the engine's 1..7, 10 for an oversized sprite, the run
// time's I/O errors 2..18, 100..106, 150..162 and 200..255, the command line's
// 64..66, 128 + a signal). Each comes with one line on stderr and nothing drawn.
inline constexpr int kExitNoTerminal = 90;       // no controlling terminal (/dev/tty cannot be opened)
inline constexpr int kExitUnknownTerminal = 91;  // TERM names no type the terminal database knows
inline constexpr int kExitTerminalSetup = 92;    // the terminal cannot be set up or cannot place the cursor
inline constexpr int kExitInternalError = 70;    // a fault of the program itself (an escaped C++ exception)

// Builds the machine (colour VGA, or monochrome on a terminal without colours),
// shows it on /dev/tty and runs `main` on it. The terminal is given back on
// every way out; the program's last text screen is then printed, so that it
// stays in the shell as it would on DOS. Returns the program's exit code, or
// one of the host's codes above when the terminal cannot be had.
int run_on_terminal(const ProgramMain& main);

}  // namespace host
