// The terminal front end: curses set up and given back, the display state, and
// the loops that show the machine and read the keys. What is drawn is the text
// presenter's and the picture presenter's; the keys come through the terminal
// input and the key table. curses appears in these files only.
#include "platform/terminal/front_end.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/machine.h"
#include "platform/program.h"
#include "platform/terminal/display_state.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/picture_presenter.h"
#include "platform/terminal/pixels.h"
#include "platform/terminal/terminal_input.h"
#include "platform/terminal/text_presenter.h"
#include "platform/terminal/tty.h"

namespace host::terminal {

std::string too_small_message(int cols, int rows) {
  return "Please enlarge the terminal to at least 80x25 (now " + std::to_string(cols) + "x" +
         std::to_string(rows) + ").";
}

namespace {

using Clock = std::chrono::steady_clock;

// At most about 60 screen updates a second while the program works.
constexpr auto kFrameInterval = std::chrono::milliseconds(kFrameIntervalMs);
// A lone Esc is told from the start of a sequence (or from Alt with a key)
// after this long (the library's default of one second makes Esc feel broken).
constexpr int kEscDelayMs = 25;
// How long a key wait sleeps before it looks at resizes and signals again.
constexpr int kWaitSliceMs = 100;
// Type-ahead kept in the keyboard buffer; a flood of keys beyond it is dropped.
constexpr std::size_t kMaxBufferedBytes = 256;

std::string capability(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return s;
}

}  // namespace

struct TerminalFrontEnd::Impl {
  Tty& tty;
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  bool alternate_screen = false;
  bool running = false;
  TerminalReport report;  // what the terminal said about itself at start-up
  DisplayState state;
  TextPresenter text;
  PicturePresenter picture;

  explicit Impl(Tty& t) : tty(t) {}

  void open();
  void close();
  bool too_small() const { return COLS < kTextCols || LINES < kTextRows; }
  void draw(Machine& m);
  void draw_too_small();
  int wait_slice_ms() const { return picture.deferred() ? kFrameIntervalMs : kWaitSliceMs; }
  void read_input(Machine& m, int first_wait_ms);
  void deliver(Machine& m, DosKey k);
  void push(Machine& m, DosKey k);
  void look_at_requests();
  void end_if_asked();
  void invalidate();
};

void TerminalFrontEnd::Impl::open() {
  use_tioctl(TRUE);  // the size comes from the terminal, and follows it when it changes
  int out_fd = dup(tty.fd());
  int in_fd = dup(tty.fd());
  out = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
  in = in_fd >= 0 ? fdopen(in_fd, "r") : nullptr;
  if (out == nullptr || in == nullptr) throw StartFailure("cannot use the terminal", false);
  // The kitty protocol is known from the environment; sixel only from what the
  // terminal answers, asked before curses reads the keys. A terminal that does
  // not answer costs the timeout once.
  if (!kitty_environment(std::getenv("TERM"), std::getenv("KITTY_WINDOW_ID"), std::getenv("TMUX"))) {
    report = parse_terminal_report(tty.exchange(kTerminalQueries, kQueryTimeoutMs, [](std::string_view answer) {
      return parse_terminal_report(answer).answered;
    }));
  }
  screen = newterm(nullptr, out, in);
  if (screen == nullptr) {
    const char* term = std::getenv("TERM");
    throw StartFailure("the terminal type \"" + std::string(term != nullptr ? term : "") +
                           "\" is not known (set TERM to your terminal's type)",
                       true);
  }
  set_term(screen);
  if (capability("cup").empty()) {
    throw StartFailure("the terminal cannot place the cursor, so it cannot show the screen", false);
  }
  raw();  // Ctrl+C and Ctrl+Z arrive as keys; deliver() gives them their Linux meaning
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  typeahead(-1);  // draw even when keys are waiting: the screen must be current before a key is read
  set_escdelay(kEscDelayMs);
  // Keys typed while the terminal was answering are the program's.
  for (auto it = report.other.rbegin(); it != report.other.rend(); ++it) ungetch(static_cast<unsigned char>(*it));

  text.set_up_colours();
  picture.choose(report, text.depth(), tty.fd());
  alternate_screen = !capability("smcup").empty() && !capability("rmcup").empty();
  std::string reset = capability("sgr0") + capability("cnorm") + capability("rmkx");
  if (picture.uses_kitty()) reset += kitty_delete(kKittyImageId);
  tty.set_reset_sequence(reset + capability("rmcup"));
  tty.install_handlers();
  erase();
  state.need_draw = true;
}

void TerminalFrontEnd::Impl::close() {
  if (screen == nullptr) return;
  set_term(screen);
  picture.take_away(tty);
  curs_set(1);
  flushinp();  // keys not yet read (the rest of an escape sequence) are not the shell's
  endwin();
  tcflush(tty.fd(), TCIFLUSH);
  delscreen(screen);
  screen = nullptr;
  if (out != nullptr) std::fclose(out);
  if (in != nullptr) std::fclose(in);
  out = in = nullptr;
  tty.remove_handlers();
}

void TerminalFrontEnd::Impl::invalidate() {
  state.on_terminal = OnTerminal::Unknown;
  text.forget_cursor();
  state.need_draw = true;
}

void TerminalFrontEnd::Impl::draw(Machine& m) {
  state.need_draw = false;
  state.last_draw = Clock::now();
  if (too_small()) {
    if (state.on_terminal != OnTerminal::TooSmall) draw_too_small();
    return;
  }
  const bool graphics = m.video_mode == 0x13;
  if (!graphics) picture.take_away(tty);
  const OnTerminal wanted = graphics ? OnTerminal::Picture : OnTerminal::Text;
  // Whole again when the terminal shows anything else: a picture may have
  // been written to it past curses, or the message, or the shell's screen.
  const bool whole = state.on_terminal != wanted;
  state.on_terminal = wanted;
  if (graphics) {
    text.forget_cursor();  // the picture presenter hides it
    if (picture.draw(m, whole, tty)) state.need_draw = true;  // a newer frame waits for its interval
    return;
  }
  if (whole) {
    erase();
    clearok(curscr, TRUE);
  }
  text.draw(m, whole);
}

void TerminalFrontEnd::Impl::draw_too_small() {
  picture.take_away(tty);
  erase();
  // Word-wrapped to the width there is.
  std::string message = too_small_message(COLS, LINES);
  int width = std::max(COLS, 1);
  int row = 0;
  std::size_t pos = 0;
  while (pos < message.size() && row < LINES) {
    std::size_t len = std::min(message.size() - pos, static_cast<std::size_t>(width));
    if (pos + len < message.size()) {
      std::size_t space = message.rfind(' ', pos + len);
      if (space != std::string::npos && space > pos) len = space - pos;
    }
    mvaddnstr(row++, 0, message.c_str() + pos, static_cast<int>(len));
    pos += len;
    while (pos < message.size() && message[pos] == ' ') ++pos;
  }
  text.set_cursor_visibility(0);
  clearok(curscr, TRUE);
  wnoutrefresh(stdscr);
  doupdate();
  state.on_terminal = OnTerminal::TooSmall;
}

void TerminalFrontEnd::Impl::push(Machine& m, DosKey k) {
  if (m.keyboard.size() + 2 > kMaxBufferedBytes) return;
  if (k.extended) m.keyboard.push_back(0);
  m.keyboard.push_back(k.code);
}

void TerminalFrontEnd::Impl::deliver(Machine& m, DosKey k) {
  if (!k.extended && k.code == kCtrlC) {  // in raw mode Ctrl+C is a byte: it interrupts, as the break check did
    Tty::request_exit(130);
    return;
  }
  if (!k.extended && k.code == kCtrlZ) {  // and Ctrl+Z stops the job, as in any Linux program
    Tty::suspend();
    return;
  }
  // Keys typed while the screen is hidden would be acted on unseen.
  look_at_requests();
  if (too_small()) return;
  push(m, k);
}

void TerminalFrontEnd::Impl::read_input(Machine& m, int first_wait_ms) {
  read_terminal_keys(first_wait_ms, m.font_codepage,
                     KeyEvents{.key = [&](DosKey k) { deliver(m, k); },
                               .resized = [&] { state.resize_pending = true; },
                               .stop = [] { return Tty::pending_exit_code() != 0; }});
}

void TerminalFrontEnd::Impl::look_at_requests() {
  if (Tty::take_resumed()) {
    // Back from a stop: the handler gave the terminal to the shell (a kitty
    // image deleted with it); take it again and draw it whole.
    picture.forget();
    endwin();
    doupdate();
    clearok(curscr, TRUE);
    erase();
    invalidate();
    state.resize_pending = true;  // the size may have changed meanwhile
  }
  if (Tty::take_resize() || state.resize_pending) {
    state.resize_pending = false;
    winsize ws{};
    if (ioctl(tty.fd(), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      resize_term(ws.ws_row, ws.ws_col);
    }
    erase();
    clearok(curscr, TRUE);
    invalidate();
  }
}

void TerminalFrontEnd::Impl::end_if_asked() {
  int code = Tty::pending_exit_code();
  if (code != 0 && running && std::uncaught_exceptions() == 0) host::end_program(code);
}

TerminalFrontEnd::TerminalFrontEnd(Tty& tty) : impl_(std::make_unique<Impl>(tty)) {
  try {
    impl_->open();
  } catch (...) {
    impl_->close();
    throw;
  }
}

TerminalFrontEnd::~TerminalFrontEnd() { impl_->close(); }

ColourDepth TerminalFrontEnd::depth() const { return impl_->text.depth(); }
bool TerminalFrontEnd::has_alternate_screen() const { return impl_->alternate_screen; }
void TerminalFrontEnd::set_program_running(bool running) { impl_->running = running; }
void TerminalFrontEnd::close() { impl_->close(); }

void TerminalFrontEnd::refresh(Machine& m, bool force) {
  Impl& s = *impl_;
  if (s.screen == nullptr) return;
  s.look_at_requests();
  s.end_if_asked();
  if (!force && !s.state.need_draw && Clock::now() - s.state.last_draw < kFrameInterval) return;
  s.draw(m);
  if (!force) {
    // While the program works without asking for keys, still notice Ctrl+C.
    s.read_input(m, 0);
    s.end_if_asked();
  }
}

void TerminalFrontEnd::poll_keys(Machine& m) {
  Impl& s = *impl_;
  if (s.screen == nullptr) return;
  s.read_input(m, 0);
  s.look_at_requests();
  s.end_if_asked();
  if (s.state.need_draw) s.draw(m);
}

void TerminalFrontEnd::wait_key(Machine& m) {
  Impl& s = *impl_;
  if (s.screen == nullptr) return;
  refresh(m, true);
  while (m.keyboard.empty()) {
    s.read_input(m, s.wait_slice_ms());
    s.look_at_requests();
    s.end_if_asked();
    if (s.state.need_draw) s.draw(m);
    if (!s.running && Tty::pending_exit_code() != 0) return;  // ending: nothing more will be read
  }
}

void TerminalFrontEnd::pause(Machine& m, std::uint32_t delay_ms) {
  Impl& s = *impl_;
  if (s.screen == nullptr) return;
  refresh(m, true);
  const auto deadline = Clock::now() + std::chrono::milliseconds(delay_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    // Keys typed meanwhile go into the keyboard buffer, as the BIOS takes them.
    s.read_input(m, static_cast<int>(std::min<long long>(left, s.wait_slice_ms())));
    s.look_at_requests();
    s.end_if_asked();
    if (s.state.need_draw) s.draw(m);
  }
}

void TerminalFrontEnd::tone_on(Machine&, std::uint16_t) {
  if (impl_->screen != nullptr) beep();
}

void TerminalFrontEnd::tone_off(Machine&) {}

void TerminalFrontEnd::mode_changed(Machine& m) {
  Impl& s = *impl_;
  if (s.screen == nullptr) return;
  s.invalidate();
  refresh(m, true);
}

}  // namespace host::terminal
