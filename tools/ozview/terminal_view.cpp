// The viewer on the terminal: the picture above, the key hints and the status
// line on the last rows. Unlike the converters, ozview shows a picture and text
// at the same time, so it draws with escape sequences of its own on the
// terminal device, from the front end's pieces: the device and its signals
// (tty.h), the reader of keys and of the terminal's answers (replies.h), what
// those answers say it can show (capabilities.h), and the drawing itself
// (screen.h). No curses: nothing here needs its screen model.
#include "tools/ozview/terminal_view.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/exit_codes.h"
#include "platform/terminal/capabilities.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/pixels.h"
#include "platform/terminal/replies.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/tty.h"
#include "tools/ozview/screen.h"
#include "tools/ozview/view.h"

namespace ozview {

namespace {

namespace term = host::terminal;
using Clock = std::chrono::steady_clock;

constexpr int kIdleWaitMs = 100;  // how often a wait looks at signals and resizes

constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char kLeave[] = "\x1b[0m\x1b[2J\x1b[?1049l\x1b[?25h";

// Bytes from the terminal, waiting at most wait_ms for each.
class FdBytes final : public term::ByteSource {
 public:
  explicit FdBytes(int fd) : fd_(fd) {}
  int next(int wait_ms) override {
    if (pos_ < len_) return buf_[pos_++];
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, std::max(wait_ms, 0)) <= 0 || (p.revents & POLLIN) == 0) return -1;
    const ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n <= 0) return -1;
    len_ = static_cast<std::size_t>(n);
    pos_ = 1;
    return buf_[0];
  }

 private:
  int fd_;
  unsigned char buf_[256] = {};
  std::size_t pos_ = 0, len_ = 0;
};

class SteadyMs final : public term::MsClock {
 public:
  std::int64_t now_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  }
};

Window window_of(int fd) {
  Window w;
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return w;
  w.cols = ws.ws_col, w.rows = ws.ws_row;
  w.xpixel = ws.ws_xpixel, w.ypixel = ws.ws_ypixel;
  return w;
}

struct Presenter {
  Presenter(term::Tty& t, const Document& d) : tty(t), doc(d), bytes(t.fd()), reader(bytes, clock) {}
  term::Tty& tty;
  const Document& doc;
  ViewState state;
  FdBytes bytes;
  SteadyMs clock;
  term::TerminalReader reader;
  std::unique_ptr<Screen> screen;
  termios shell{};
  bool have_shell = false;

  void enter() {
    if (have_shell) {
      termios raw = shell;
      // Bytes as they come, no echo. Ctrl+C and Ctrl+Z arrive as bytes, as in the
      // other programs, and act as they do (keys()): only this process is
      // interrupted or stopped, not the shell line around it.
      raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN | ISIG));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(tty.fd(), TCSANOW, &raw);
    }
    tty.write_all(kEnter);
  }

  void leave() {
    std::string seq = kLeave;
    if (screen && screen->capabilities().graphics == term::GraphicsForm::Kitty) {
      seq = term::kitty_delete(kKittyViewerImageId) + seq;
    }
    tty.write_all(seq);
    tcflush(tty.fd(), TCIFLUSH);  // keys not yet read (the rest of an escape sequence) are not the shell's
    if (have_shell) tcsetattr(tty.fd(), TCSADRAIN, &shell);
  }

  // Asks the terminal what it can show, on the alternate screen (a terminal that
  // prints a query it does not know prints it there, and the first drawing
  // clears it).
  void ask() {
    tty.write_all(std::string(term::kCapabilityQueries));
    reader.expect_replies();
    reader.await_replies();
    choose();
  }

  // The way of showing the picture, from what the terminal has answered so far.
  void choose() {
    chosen_with_answer = reader.report().answered;
    const Window w = window_of(tty.fd());
    screen = std::make_unique<Screen>(
        term::choose_capabilities(reader.report(), term::environment_hints(), w.cols, w.rows, w.xpixel, w.ypixel));
    if (screen->capabilities().graphics == term::GraphicsForm::Kitty) {
      tty.set_reset_sequence(term::kitty_delete(kKittyViewerImageId) + "\x1b[0m\x1b[?1049l\x1b[?25h");
    }
  }

  // A terminal slower than the exchange at start-up (busy, or behind a slow
  // link) answers later: once its attributes' answer has come, the picture is
  // shown the way the terminal can show it, on a cleared screen. True when the
  // choice was made again.
  bool take_late_answers() {
    if (chosen_with_answer || !reader.report().answered) return false;
    choose();
    tty.write_all("\x1b[2J");
    return true;
  }
  bool chosen_with_answer = false;

  void draw() { tty.write_all(screen->draw(doc, state, window_of(tty.fd()))); }

  // Keys that have arrived, as viewer keys.
  std::vector<ViewKey> keys(int wait_ms) {
    std::vector<ViewKey> out;
    for (const term::DosKey& k : reader.read_keys(wait_ms)) {
      if (!k.extended && k.code == term::kCtrlC) {
        term::Tty::request_exit(exit_codes::kInterrupted);
      } else if (!k.extended && k.code == term::kCtrlZ) {
        raise(SIGTSTP);  // the handler gives the terminal back and stops; it is taken again after
      } else {
        out.push_back({k.code, k.extended});
      }
    }
    return out;
  }

  int run() {
    if (tcgetattr(tty.fd(), &shell) == 0) have_shell = true;
    tty.set_reset_sequence("\x1b[0m\x1b[?1049l\x1b[?25h");
    tty.install_handlers();
    enter();
    ask();
    bool redraw = true;
    auto next_frame = Clock::now();
    int code = 0;
    for (;;) {
      if (term::Tty::take_resumed()) {  // back from Ctrl+Z: take the terminal again
        enter();
        screen->forget();
        redraw = true;
      }
      if (term::Tty::take_resize()) redraw = true;
      if ((code = term::Tty::pending_exit_code()) != 0) break;
      if (state.playing && Clock::now() >= next_frame) {
        advance(state, doc);
        next_frame = Clock::now() + std::chrono::milliseconds(play_interval_ms(doc, state.index));
        redraw = true;
      }
      if (redraw) {
        draw();
        redraw = false;
      }
      int wait = kIdleWaitMs;
      if (state.playing) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_frame - Clock::now()).count();
        wait = static_cast<int>(std::clamp<long long>(left, 0, kIdleWaitMs));
      }
      bool quit = false;
      for (const ViewKey& k : keys(wait)) {
        const bool was_playing = state.playing;
        const Action a = apply_key(state, doc, k);
        if (a == Action::Quit) {
          quit = true;
          break;
        }
        if (a == Action::Redraw) redraw = true;
        if (state.playing && !was_playing) next_frame = Clock::now() + std::chrono::milliseconds(play_interval_ms(doc, state.index));
      }
      if (quit) break;
      if (take_late_answers()) redraw = true;
    }
    leave();
    tty.remove_handlers();
    return code;
  }
};

}  // namespace

int view_on_terminal(const Document& doc) {
  term::Tty tty;
  if (!tty.open()) {
    std::fprintf(stderr, "ozview: no terminal to draw on (cannot open /dev/tty: %s); --png and --info need none.\n",
                 std::strerror(errno));
    return host::kExitNoTerminal;
  }
  Presenter p(tty, doc);
  p.state = start_state(doc, doc.tall_pixels);
  return p.run();
}

}  // namespace ozview
