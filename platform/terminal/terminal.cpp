#include "platform/terminal/terminal.h"

#include <langinfo.h>
#include <sys/ioctl.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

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

// The terminal's height now (0 when it cannot be asked).
int terminal_rows(int fd) {
  winsize ws{};
  return ioctl(fd, TIOCGWINSZ, &ws) == 0 ? ws.ws_row : 0;
}

// A start-up failure of the host: one line on stderr, and a code of its own.
int start_failure(const char* self, int code, const std::string& what) {
  std::fprintf(stderr, "%s: %s; without a terminal, see '%s --help' for use in batch jobs.\n", self, what.c_str(),
               self);
  return code;
}

}  // namespace

int run_on_terminal(const ProgramMain& main) {
  const char* self = program_invocation_short_name;
  terminal::Tty tty;
  if (!tty.open()) {
    return start_failure(self, kExitNoTerminal,
                         std::string("no terminal to draw on (cannot open /dev/tty: ") + std::strerror(errno) + ")");
  }
  choose_locale();

  std::unique_ptr<terminal::TerminalFrontEnd> front;
  try {
    front = std::make_unique<terminal::TerminalFrontEnd>(tty);
  } catch (const terminal::StartFailure& e) {
    return start_failure(self, e.unknown_type ? kExitUnknownTerminal : kExitTerminalSetup, e.what());
  }

  Machine m;
  const terminal::ColourDepth depth = front->depth();
  m.power_on(depth == terminal::ColourDepth::Mono);
  HostClock clock;
  m.front = front.get();
  m.clock = &clock;

  // While main runs, a Ctrl+C ends the program; once it has finished, the exit
  // chain is not interrupted.
  terminal::TerminalFrontEnd* shown_on = front.get();
  const ProgramMain running_main = [&main, shown_on] {
    struct Running {
      terminal::TerminalFrontEnd* front;
      explicit Running(terminal::TerminalFrontEnd* f) : front(f) { front->set_program_running(true); }
      ~Running() { front->set_program_running(false); }
    } running(shown_on);
    main();
  };
  int code = 0;
  std::exception_ptr failure;
  try {
    code = run_program(m, running_main);
  } catch (...) {
    failure = std::current_exception();
  }
  dos::discard_unfinished_outputs();  // nothing half-written outlives the process
  const bool screen_gone = front->has_alternate_screen();
  front->close();
  m.front = nullptr;

  // A terminal without an alternate screen still shows the program's last screen.
  // Printed down to the last row in use or the cursor's, with no line end after
  // the terminal's bottom row, so that none of it scrolls away.
  if (screen_gone) {
    tty.write_all(terminal::screen_as_text(m.text, depth, m.font_codepage, m.cursor_row, terminal_rows(tty.fd())));
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: internal error: %s\n", self, e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: internal error\n", self);
    }
    return kExitInternalError;
  }
  return code;
}

}  // namespace host
