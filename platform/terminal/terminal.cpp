#include "platform/terminal/terminal.h"

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/terminal/attributes.h"
#include "platform/terminal/front_end.h"
#include "platform/terminal/tty.h"

extern char* program_invocation_short_name;

namespace host {

namespace {

// The screen's glyphs need a UTF-8 character set; a C or POSIX locale gets the
// C.UTF-8 one (character classes only: numbers are formatted as ever).
void choose_locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    if (std::setlocale(LC_CTYPE, name) != nullptr) return;
  }
}

// ProgramMain is a plain function, so the program's main runs through this one,
// which tells the front end when main is running (a Ctrl+C ends the program
// then) and when it has finished (the exit chain is not interrupted).
ProgramMain g_main = nullptr;
terminal::TerminalFrontEnd* g_front = nullptr;

void run_main() {
  struct Running {
    Running() { g_front->set_program_running(true); }
    ~Running() { g_front->set_program_running(false); }
  } running;
  g_main();
}

}  // namespace

int run_on_terminal(ProgramMain main) {
  const char* self = program_invocation_short_name;
  terminal::Tty tty;
  if (!tty.open()) {
    std::fprintf(stderr, "%s: no terminal to draw on (cannot open /dev/tty: %s).\n", self, std::strerror(errno));
    return 1;
  }
  choose_locale();

  std::unique_ptr<terminal::TerminalFrontEnd> front;
  try {
    front = std::make_unique<terminal::TerminalFrontEnd>(tty);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s: %s.\n", self, e.what());
    return 1;
  }

  Machine m;
  const terminal::ColourDepth depth = front->depth();
  m.power_on(depth == terminal::ColourDepth::Mono);
  HostClock clock;
  m.front = front.get();
  m.clock = &clock;

  g_main = main;
  g_front = front.get();
  int code = 0;
  std::exception_ptr failure;
  try {
    code = run_program(m, run_main);
  } catch (...) {
    failure = std::current_exception();
  }
  dos::discard_unfinished_outputs();  // nothing half-written outlives the process
  const bool screen_gone = front->has_alternate_screen();
  front->close();
  m.front = nullptr;
  g_front = nullptr;

  // A terminal without an alternate screen still shows the program's last screen.
  if (screen_gone) tty.write_all(terminal::screen_as_text(m.text, depth, m.font_codepage));
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: internal error: %s\n", self, e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: internal error\n", self);
    }
    return 70;
  }
  return code;
}

}  // namespace host
