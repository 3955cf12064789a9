// The entry point of every executable: runs a program on a machine shown on
// the terminal the process was started from.
#pragma once

#include "common/exit_codes.h"
#include "platform/program.h"

namespace host {

// Exit codes of the host itself, apart from every code the programs give
// (common/exit_codes.h). Each comes with one line on stderr and nothing drawn.
inline constexpr int kExitNoTerminal = exit_codes::kNoTerminal;
inline constexpr int kExitUnknownTerminal = exit_codes::kUnknownTerminal;
inline constexpr int kExitTerminalSetup = exit_codes::kTerminalSetup;
inline constexpr int kExitInternalError = exit_codes::kSoftware;  // an escaped C++ exception

// Builds the machine (colour VGA, or monochrome on a terminal without colours),
// shows it on /dev/tty and runs `main` on it. The terminal is given back on
// every way out; the program's last text screen is then printed, so that it
// stays in the shell as it would on DOS. Returns the program's exit code, or
// one of the host's codes above when the terminal cannot be had.
int run_on_terminal(const ProgramMain& main);

}  // namespace host
