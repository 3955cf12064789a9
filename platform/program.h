// Running a program on a machine, and ending it from anywhere.
//
// Ending "with exit code n" from deep inside (a toolkit or engine fatal error,
// the run time's I/O error report, Esc in a form) throws ProgramExit, which
// unwinds to run_program: destructors run, the front end restores the terminal,
// and the caller receives the code. Nothing calls exit() directly. The console
// facility's writes, the front end's refreshes and every key wait may throw it
// (a Ctrl+C, a signal, a pending I/O error), so every caller of those must allow
// for being unwound there.
#pragma once

#include <functional>

namespace host {

struct Machine;

struct ProgramExit {  // deliberately not a std::exception
  int code;
};

[[noreturn]] void end_program(int code);

// A program's main routine, as a value: a plain function for an executable, any
// callable (a test's lambda with its captures) for the headless machine.
using ProgramMain = std::function<void()>;

// The static initialisation of a linked library: run before every program main,
// so each run (and each test) starts from the state a fresh DOS process would have.
class StaticInit {
 public:
  explicit StaticInit(void (*init)());
};
void run_static_inits();

// Installs the machine, runs the static initialisers and main, and returns the
// exit code (0 when main returns). A pending I/O error is dropped on a normal end.
int run_program(Machine& m, const ProgramMain& main);

}  // namespace host
