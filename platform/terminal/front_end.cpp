// The curses side of the terminal front end. curses appears in this file only.
#include "platform/terminal/front_end.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <vector>

#include "platform/machine.h"
#include "platform/program.h"
#include "platform/terminal/codepage.h"
#include "platform/terminal/graphics.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/pixels.h"
#include "platform/terminal/tty.h"

namespace host::terminal {

std::string too_small_message(int cols, int rows) {
  return "Please enlarge the terminal to at least 80x25 (now " + std::to_string(cols) + "x" +
         std::to_string(rows) + ").";
}

namespace {

using Clock = std::chrono::steady_clock;

// At most about 60 screen updates a second while the program works.
constexpr int kFrameIntervalMs = 16;
constexpr auto kFrameInterval = std::chrono::milliseconds(kFrameIntervalMs);
// A lone Esc is told from the start of a sequence after this long (the
// library's default of one second makes Esc feel broken).
constexpr int kEscDelayMs = 25;
// How long a key wait sleeps before it looks at resizes and signals again.
constexpr int kWaitSliceMs = 100;
// Type-ahead kept in the keyboard buffer; a flood of keys beyond it is dropped.
constexpr std::size_t kMaxBufferedBytes = 256;

constexpr std::uint16_t kCursorHidden = 0x2000;  // cursor start line bit 5

// Shown in graphics mode on a terminal that has no way to show a picture.
constexpr char kNoPicturesNote[] = "Graphics mode: this terminal cannot show pictures.";

// How mode 13h reaches the terminal, best first.
enum class PictureForm {
  Kitty,       // real pixels, kitty graphics protocol
  Sixel,       // real pixels, sixel
  HalfBlocks,  // coloured half blocks (graphics.h)
  None,        // a terminal without colours: a note only
};

std::string capability(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return s;
}

// The bytes after an ESC as the curses library hands them back when it does
// not know the sequence. Anything that is not a plain byte goes back to the
// library and ends the sequence.
class CursesBytes final : public ByteSource {
 public:
  int next(int wait_ms) override {
    wtimeout(stdscr, wait_ms);
    wint_t ch = 0;
    int r = wget_wch(stdscr, &ch);
    if (r == ERR) return -1;
    if (r == KEY_CODE_YES && ch == KEY_BACKSPACE) return 0x7F;  // terminfo's kbs: Alt+Backspace
    if (r == KEY_CODE_YES) {
      ungetch(static_cast<int>(ch));
      return -1;
    }
    if (ch > 0x7F) {
      unget_wch(static_cast<wchar_t>(ch));
      return -1;
    }
    return static_cast<int>(ch);
  }
};

std::optional<DosKey> key_for_curses(int key) {
  const Modifiers shift{.shift = true};
  if (key >= KEY_F(1) && key <= KEY_F(63)) return key_for_function_number(key - KEY_F(0));
  switch (key) {
    case KEY_UP: return pc_key(NamedKey::Up, {});
    case KEY_DOWN: return pc_key(NamedKey::Down, {});
    case KEY_LEFT: return pc_key(NamedKey::Left, {});
    case KEY_RIGHT: return pc_key(NamedKey::Right, {});
    case KEY_HOME: case KEY_A1: return pc_key(NamedKey::Home, {});
    case KEY_END: case KEY_C1: return pc_key(NamedKey::End, {});
    case KEY_PPAGE: case KEY_A3: return pc_key(NamedKey::PgUp, {});
    case KEY_NPAGE: case KEY_C3: return pc_key(NamedKey::PgDn, {});
    case KEY_IC: return pc_key(NamedKey::Insert, {});
    case KEY_DC: return pc_key(NamedKey::Delete, {});
    case KEY_SR: return pc_key(NamedKey::Up, shift);
    case KEY_SF: return pc_key(NamedKey::Down, shift);
    case KEY_SLEFT: return pc_key(NamedKey::Left, shift);
    case KEY_SRIGHT: return pc_key(NamedKey::Right, shift);
    case KEY_SHOME: return pc_key(NamedKey::Home, shift);
    case KEY_SEND: return pc_key(NamedKey::End, shift);
    case KEY_SPREVIOUS: return pc_key(NamedKey::PgUp, shift);
    case KEY_SNEXT: return pc_key(NamedKey::PgDn, shift);
    case KEY_SIC: return pc_key(NamedKey::Insert, shift);
    case KEY_SDC: return pc_key(NamedKey::Delete, shift);
    case KEY_BTAB: return pc_key(NamedKey::Tab, shift);
    case KEY_BACKSPACE: return pc_key(NamedKey::Backspace, {});
    case KEY_ENTER: return pc_key(NamedKey::Enter, {});
    default: break;
  }
  // Keys with modifiers that terminfo names as extended capabilities (kLFT5 ...).
  if (const char* name = keyname(key)) return key_for_terminfo_name(name);
  return std::nullopt;
}

}  // namespace

struct TerminalFrontEnd::Impl {
  Tty& tty;
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  ColourDepth depth = ColourDepth::Mono;
  bool pair_zero_is_grey = false;  // 8-colour terminals with only 64 pairs
  bool alternate_screen = false;
  bool running = false;
  // Mode 13h pictures.
  PictureForm picture_form = PictureForm::None;
  PictureColours half_block_colours = PictureColours::Eight;
  TerminalReport report;      // what the terminal said about itself at start-up
  int cell_width = 0, cell_height = 0;  // pixels, 0 unknown (sixel is then drawn 1:1)
  bool kitty_shown = false;   // a kitty image is on the terminal
  bool graphics_valid = false;  // the picture on the terminal shows picture_vga through picture_dac
  bool picture_deferred = false;  // a newer frame waits for the frame interval
  Clock::time_point last_picture{};
  std::array<std::uint8_t, kGfxBytes> picture_vga{};
  std::array<std::uint8_t, 768> picture_dac{};

  std::array<std::uint8_t, kTextBytes> shown{};
  bool shown_valid = false;
  std::uint16_t shown_codepage = 0;
  int shown_cursor_row = -1, shown_cursor_col = -1;
  int cursor_visibility = -1;  // as last set with curs_set, -1 unknown
  std::uint8_t shown_mode = 0xFF;
  bool message_shown = false;  // the too-small message is on the terminal
  bool need_draw = true;
  bool resize_pending = false;
  Clock::time_point last_draw{};

  explicit Impl(Tty& t) : tty(t) {}

  void open();
  void close();
  bool too_small() const { return COLS < kTextCols || LINES < kTextRows; }
  short pair_for(const CellStyle& s) const;
  void set_cursor_visibility(int v);
  void draw(Machine& m);
  void draw_text(Machine& m);
  void draw_graphics(Machine& m);
  void draw_too_small();
  void take_picture_away();
  void choose_picture_form();
  int wait_slice_ms() const { return picture_deferred ? kFrameIntervalMs : kWaitSliceMs; }
  void read_input(Machine& m, int first_wait_ms);
  void handle_key(Machine& m, int kind, wint_t ch);
  void push(Machine& m, DosKey k);
  void deliver(Machine& m, DosKey k);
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
                           "\" is not known (set TERM to your terminal's type)", true);
  }
  set_term(screen);
  if (capability("cup").empty()) {
    throw StartFailure("the terminal cannot place the cursor, so it cannot show the screen", false);
  }
  raw();  // Ctrl+C and Ctrl+Z arrive as keys; Ctrl+C is handled as an interrupt below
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

  depth = ColourDepth::Mono;
  if (has_colors() && start_color() == OK && COLORS >= 8 && COLOR_PAIRS >= 64) {
    if (COLORS >= 16 && COLOR_PAIRS > 128) {
      depth = ColourDepth::Sixteen;
      for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 16; ++fg) init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(fg),
                                                  static_cast<short>(bg));
      }
    } else {
      depth = ColourDepth::Eight;
      // 64 combinations; with only 64 pairs, pair 0 has to be one of them: light
      // grey on black. Without default colours DOS black stays black.
      pair_zero_is_grey = COLOR_PAIRS < 65;
      if (pair_zero_is_grey) assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 8; ++fg) {
          short p = pair_for(CellStyle{fg, bg, false, false, false});
          if (p != 0) init_pair(p, static_cast<short>(fg), static_cast<short>(bg));
        }
      }
    }
  }

  choose_picture_form();
  alternate_screen = !capability("smcup").empty() && !capability("rmcup").empty();
  std::string reset = capability("sgr0") + capability("cnorm") + capability("rmkx");
  if (picture_form == PictureForm::Kitty) reset += kitty_delete(kKittyImageId);
  tty.set_reset_sequence(reset + capability("rmcup"));
  tty.install_handlers();
  erase();
  need_draw = true;
}

void TerminalFrontEnd::Impl::choose_picture_form() {
  const char* colorterm = std::getenv("COLORTERM");
  const std::string ct = colorterm != nullptr ? colorterm : "";
  const bool truecolor = ct.find("truecolor") != std::string::npos || ct.find("24bit") != std::string::npos;
  if (kitty_environment(std::getenv("TERM"), std::getenv("KITTY_WINDOW_ID"), std::getenv("TMUX"))) {
    picture_form = PictureForm::Kitty;
  } else if (report.sixel) {
    picture_form = PictureForm::Sixel;
    winsize ws{};
    if (ioctl(tty.fd(), TIOCGWINSZ, &ws) != 0) ws = winsize{};
    cell_size(report, ws.ws_col, ws.ws_row, ws.ws_xpixel, ws.ws_ypixel, cell_width, cell_height);
  } else if (depth == ColourDepth::Mono) {
    picture_form = PictureForm::None;
  } else {
    picture_form = PictureForm::HalfBlocks;
    if (depth == ColourDepth::Eight) {
      half_block_colours = PictureColours::Eight;
    } else if (truecolor) {
      half_block_colours = PictureColours::Direct;
    } else {
      half_block_colours = COLORS >= 256 ? PictureColours::Cube : PictureColours::Sixteen;
    }
  }
}

void TerminalFrontEnd::Impl::take_picture_away() {
  if (!kitty_shown) return;
  tty.write_all(kitty_delete(kKittyImageId));
  kitty_shown = false;
}

void TerminalFrontEnd::Impl::close() {
  if (screen == nullptr) return;
  set_term(screen);
  take_picture_away();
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

short TerminalFrontEnd::Impl::pair_for(const CellStyle& s) const {
  switch (depth) {
    case ColourDepth::Mono: return 0;
    case ColourDepth::Sixteen: return static_cast<short>(1 + s.bg * 16 + s.fg);
    case ColourDepth::Eight: {
      int index = s.bg * 8 + s.fg;
      if (!pair_zero_is_grey) return static_cast<short>(1 + index);
      if (index == COLOR_WHITE) return 0;  // white (ANSI 7) on black
      return static_cast<short>(index < COLOR_WHITE ? index + 1 : index);
    }
  }
  return 0;
}

void TerminalFrontEnd::Impl::set_cursor_visibility(int v) {
  if (v == cursor_visibility) return;
  curs_set(v);
  cursor_visibility = v;
}

void TerminalFrontEnd::Impl::invalidate() {
  shown_valid = false;
  graphics_valid = false;
  message_shown = false;
  cursor_visibility = -1;
  need_draw = true;
}

void TerminalFrontEnd::Impl::draw(Machine& m) {
  need_draw = false;
  last_draw = Clock::now();
  if (too_small()) {
    draw_too_small();
    return;
  }
  if (m.video_mode != 0x13) take_picture_away();
  if (message_shown) {  // back from too small: start from a clean terminal
    erase();
    clearok(curscr, TRUE);
    message_shown = false;
    shown_valid = false;
  }
  if (m.video_mode != shown_mode) {
    // Whole again: a picture may have been written to the terminal past curses
    // (the clear takes sixel images with it; a kitty image went above).
    erase();
    clearok(curscr, TRUE);
    shown_valid = false;
    graphics_valid = false;
    shown_mode = m.video_mode;
  }
  if (m.video_mode == 0x13) {
    draw_graphics(m);
  } else {
    draw_text(m);
  }
}

void TerminalFrontEnd::Impl::draw_text(Machine& m) {
  const bool whole = !shown_valid || shown_codepage != m.font_codepage;
  const bool cursor_moved = m.cursor_row != shown_cursor_row || m.cursor_col != shown_cursor_col;
  const int visibility = (m.cursor_shape & kCursorHidden) != 0 ? 0 : 1;
  if (!whole && !cursor_moved && visibility == cursor_visibility && m.text == shown) return;

  for (int row = 0; row < kTextRows; ++row) {
    for (int col = 0; col < kTextCols; ++col) {
      std::size_t i = static_cast<std::size_t>((row * kTextCols + col) * 2);
      std::uint8_t ch = m.text[i];
      std::uint8_t attr = m.text[i + 1];
      if (!whole && shown[i] == ch && shown[i + 1] == attr) continue;
      CellStyle style = style_for(attr, depth);
      wchar_t wc[2] = {static_cast<wchar_t>(style.hidden ? U' ' : glyph(ch, m.font_codepage)), 0};
      attr_t a = A_NORMAL;
      if (style.bold) a |= A_BOLD;
      if (style.reverse) a |= A_REVERSE;
      cchar_t cell;
      setcchar(&cell, wc, a, pair_for(style), nullptr);
      mvadd_wch(row, col, &cell);  // ERR in the bottom-right corner of an 80x25 terminal, but drawn
    }
  }
  shown = m.text;
  shown_valid = true;
  shown_codepage = m.font_codepage;

  int row = std::clamp(m.cursor_row, 0, kTextRows - 1);
  int col = std::clamp(m.cursor_col, 0, kTextCols - 1);
  shown_cursor_row = m.cursor_row;
  shown_cursor_col = m.cursor_col;
  move(row, col);
  set_cursor_visibility(visibility);
  wnoutrefresh(stdscr);
  doupdate();
}

// Mode 13h: the picture, written to the terminal directly, past curses. That
// keeps curses' idea of the terminal true because curses clears the terminal
// first (its last word: blanks in pair 0, which text never uses on these
// terminals), nothing but pictures is written until the mode changes back
// (draw() then redraws the terminal whole, after taking a kitty image away; the
// clear takes sixel images and half blocks with it), and every half-block picture
// ends with the attributes reset. A new picture goes out when the frame buffer or
// the DAC has changed, at most once a frame interval; one that comes sooner waits
// for the next look (need_draw). A terminal without colours gets a note.
void TerminalFrontEnd::Impl::draw_graphics(Machine& m) {
  const auto now = Clock::now();
  if (!graphics_valid) {
    erase();
    if (picture_form == PictureForm::None) mvaddstr(0, 0, kNoPicturesNote);
    clearok(curscr, TRUE);
    set_cursor_visibility(0);
    wnoutrefresh(stdscr);
    doupdate();
  } else {
    if (picture_deferred && now - last_picture < kFrameInterval) {
      need_draw = true;
      return;
    }
    if (m.vga == picture_vga && m.dac.rgb == picture_dac) {
      picture_deferred = false;
      return;  // nothing new to show
    }
    if (now - last_picture < kFrameInterval) {
      picture_deferred = true;
      need_draw = true;
      return;
    }
  }
  picture_deferred = false;
  int width = 0, height = 0;
  picture_size(COLS, LINES, width, height);
  switch (picture_form) {
    case PictureForm::Kitty:
      tty.write_all(encode_kitty(m.vga.data(), m.dac.rgb.data(), width, (height + 1) / 2, kKittyImageId));
      kitty_shown = true;
      break;
    case PictureForm::Sixel:
      tty.write_all(encode_sixel(m.vga.data(), m.dac.rgb.data(), sixel_scale(COLS, LINES, cell_width, cell_height)));
      break;
    case PictureForm::HalfBlocks:
      tty.write_all(render_picture(scale_frame(m.vga.data(), m.dac.rgb.data(), width, height), half_block_colours));
      break;
    case PictureForm::None:
      break;
  }
  last_picture = now;
  picture_vga = m.vga;
  picture_dac = m.dac.rgb;
  graphics_valid = true;
}

void TerminalFrontEnd::Impl::draw_too_small() {
  if (message_shown) return;
  take_picture_away();
  erase();
  // Word-wrapped to the width there is.
  std::string text = too_small_message(COLS, LINES);
  int width = std::max(COLS, 1);
  int row = 0;
  std::size_t pos = 0;
  while (pos < text.size() && row < LINES) {
    std::size_t len = std::min(text.size() - pos, static_cast<std::size_t>(width));
    if (pos + len < text.size()) {
      std::size_t space = text.rfind(' ', pos + len);
      if (space != std::string::npos && space > pos) len = space - pos;
    }
    mvaddnstr(row++, 0, text.c_str() + pos, static_cast<int>(len));
    pos += len;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  set_cursor_visibility(0);
  clearok(curscr, TRUE);
  wnoutrefresh(stdscr);
  doupdate();
  message_shown = true;
  shown_valid = false;
  graphics_valid = false;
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

void TerminalFrontEnd::Impl::handle_key(Machine& m, int kind, wint_t ch) {
  if (kind == KEY_CODE_YES) {
    if (ch == KEY_RESIZE) {
      resize_pending = true;
    } else if (auto k = key_for_curses(static_cast<int>(ch))) {
      deliver(m, *k);
    }
    return;
  }
  if (ch == kEsc) {
    CursesBytes bytes;
    for (DosKey k : parse_escape(bytes, m.font_codepage)) deliver(m, k);
    return;
  }
  if (auto k = key_for_char(static_cast<char32_t>(ch), m.font_codepage)) deliver(m, *k);
}

void TerminalFrontEnd::Impl::read_input(Machine& m, int first_wait_ms) {
  int wait_ms = first_wait_ms;
  for (int i = 0; i < 512; ++i) {
    wtimeout(stdscr, wait_ms);
    wint_t ch = 0;
    int kind = wget_wch(stdscr, &ch);
    if (kind == ERR) return;
    handle_key(m, kind, ch);
    if (Tty::pending_exit_code() != 0) return;
    wait_ms = 0;
  }
}

void TerminalFrontEnd::Impl::look_at_requests() {
  if (Tty::take_resumed()) {
    // Back from a stop: the handler gave the terminal to the shell; take it again.
    endwin();
    doupdate();
    clearok(curscr, TRUE);
    erase();
    invalidate();
    resize_pending = true;  // the size may have changed meanwhile
  }
  if (Tty::take_resize() || resize_pending) {
    resize_pending = false;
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

ColourDepth TerminalFrontEnd::depth() const { return impl_->depth; }
bool TerminalFrontEnd::has_alternate_screen() const { return impl_->alternate_screen; }
void TerminalFrontEnd::set_program_running(bool running) { impl_->running = running; }
void TerminalFrontEnd::close() { impl_->close(); }

void TerminalFrontEnd::refresh(Machine& m, bool force) {
  Impl& s = *impl_;
  if (s.screen == nullptr) return;
  s.look_at_requests();
  s.end_if_asked();
  if (!force && !s.need_draw && Clock::now() - s.last_draw < kFrameInterval) return;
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
  if (s.need_draw) s.draw(m);
}

void TerminalFrontEnd::wait_key(Machine& m) {
  Impl& s = *impl_;
  if (s.screen == nullptr) return;
  refresh(m, true);
  while (m.keyboard.empty()) {
    s.read_input(m, s.wait_slice_ms());
    s.look_at_requests();
    s.end_if_asked();
    if (s.need_draw) s.draw(m);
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
    if (s.need_draw) s.draw(m);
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
