// The viewer on the terminal: the picture above, the status line on the last
// row. Unlike the converters, ozview shows a picture and text at the same time,
// so it draws with escape sequences of its own on the terminal device, from the
// front end's pieces: the device and its signals (tty.h), the key parser
// (keys.h), the half-block renderer (graphics.h), what the terminal says about
// itself, the kitty protocol and the sixel encoder (pixels.h). No curses:
// nothing here needs its screen model.
#include "tools/ozview/terminal_view.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/exit_codes.h"
#include "platform/terminal/graphics.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/pixels.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/tty.h"
#include "tools/ozview/view.h"

namespace ozview {

namespace {

namespace term = host::terminal;
using Clock = std::chrono::steady_clock;

constexpr int kIdleWaitMs = 100;  // how often a wait looks at signals and resizes
constexpr int kMinCols = 20, kMinRows = 3;
// A picture in pixels is sent at most this large (kitty scales it to the cells;
// a sixel one is drawn smaller).
constexpr long kKittyMaxPixels = 1 << 20;

constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char kLeave[] = "\x1b[0m\x1b[2J\x1b[?1049l\x1b[?25h";

// Bytes from the terminal, waiting at most wait_ms for each; first those that
// came in while the terminal answered its queries.
class FdBytes final : public term::ByteSource {
 public:
  FdBytes(int fd, std::string& early) : fd_(fd), early_(early) {}
  int next(int wait_ms) override {
    if (!early_.empty()) {
      const auto b = static_cast<unsigned char>(early_.front());
      early_.erase(0, 1);
      return b;
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return -1;
    unsigned char b = 0;
    if (::read(fd_, &b, 1) != 1) return -1;
    return b;
  }

 private:
  int fd_;
  std::string& early_;
};

struct Presenter {
  Presenter(term::Tty& t, const Document& d) : tty(t), doc(d) {}
  term::Tty& tty;
  const Document& doc;
  ViewState state;
  bool kitty = false;
  bool sixel = false;  // and the cell size is known
  int cell_width = 0, cell_height = 0;
  std::string early;   // keys typed while the terminal answered
  int drawn_cols = -1, drawn_rows = -1;  // the size of the last drawing
  term::PictureColours colours = term::PictureColours::Sixteen;
  termios shell{};
  bool have_shell = false;

  void enter() {
    if (have_shell) {
      termios raw = shell;
      // Bytes as they come, no echo. Ctrl+C and Ctrl+Z arrive as bytes, as in the
      // other programs, and act as they do (read_keys): only this process is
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
    if (kitty) seq = term::kitty_delete(term::kKittyImageId) + seq;
    tty.write_all(seq);
    tcflush(tty.fd(), TCIFLUSH);  // keys not yet read (the rest of an escape sequence) are not the shell's
    if (have_shell) tcsetattr(tty.fd(), TCSADRAIN, &shell);
  }

  void size(int& cols, int& rows) const {
    winsize ws{};
    if (ioctl(tty.fd(), TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
      cols = 80, rows = 24;
      return;
    }
    cols = ws.ws_col, rows = ws.ws_row;
  }

  void draw() {
    int cols = 0, rows = 0;
    size(cols, rows);
    // Every picture covers the whole area above the status line, so the terminal
    // is cleared only when its size changed (no flicker while stepping or playing).
    std::string out = "\x1b[0m\x1b[H";
    if (cols != drawn_cols || rows != drawn_rows || kitty) out += "\x1b[2J";
    drawn_cols = cols, drawn_rows = rows;
    if (cols < kMinCols || rows < kMinRows) {
      drawn_cols = -1;  // the next draw clears the message
      out += "Please enlarge the terminal.";
      tty.write_all(out);
      return;
    }
    const int picture_rows = rows - 1;
    winsize ws{};
    const bool pixels_known = ioctl(tty.fd(), TIOCGWINSZ, &ws) == 0 && ws.ws_xpixel > 0 && ws.ws_ypixel > 0;
    if (kitty && pixels_known) {
      int aw = ws.ws_xpixel, ah = ws.ws_ypixel * picture_rows / rows;
      while (static_cast<long>(aw) * ah > kKittyMaxPixels) aw /= 2, ah /= 2;
      const std::vector<Rgb> area = compose(doc, state, aw, ah);
      std::vector<std::uint8_t> rgb(area.size() * 3);
      for (std::size_t i = 0; i < area.size(); ++i) std::memcpy(&rgb[i * 3], area[i].data(), 3);
      const std::string payload = term::base64(rgb.data(), rgb.size());
      for (std::size_t pos = 0; pos < payload.size(); pos += term::kKittyChunkBytes) {
        const std::size_t len = std::min(term::kKittyChunkBytes, payload.size() - pos);
        out += "\x1b_G";
        if (pos == 0) {
          out += "a=T,f=24,s=" + std::to_string(aw) + ",v=" + std::to_string(ah) +
                 ",i=" + std::to_string(term::kKittyImageId) + ",p=1,c=" + std::to_string(cols) +
                 ",r=" + std::to_string(picture_rows) + ",C=1,";
        }
        out += pos + len < payload.size() ? "q=2,m=1;" : "q=2,m=0;";
        out.append(payload, pos, len);
        out += "\x1b\\";
      }
    } else if (sixel) {
      int aw = cols * cell_width, ah = picture_rows * cell_height;
      while (static_cast<long>(aw) * ah > kKittyMaxPixels) aw /= 2, ah /= 2;
      out += "\x1b[H" + ozview::sixel(compose(doc, state, aw, ah), aw, ah);
    } else {
      term::ScaledPicture pic;
      pic.width = cols;
      pic.height = 2 * picture_rows;
      const std::vector<Rgb> area = compose(doc, state, pic.width, pic.height);
      pic.pixels.assign(area.begin(), area.end());
      out += term::render_picture(pic, colours);
    }
    // The last column is left free: writing the bottom-right cell scrolls some terminals.
    std::string status = status_line(doc, state, cols - 1);
    status.resize(static_cast<std::size_t>(cols - 1), ' ');
    out += "\x1b[" + std::to_string(rows) + ";1H\x1b[0;7m" + status + "\x1b[0m";
    tty.write_all(out);
  }

  // Keys that have arrived, as viewer keys.
  std::vector<ViewKey> read_keys(int wait_ms) {
    std::vector<ViewKey> keys;
    FdBytes bytes(tty.fd(), early);
    int b = bytes.next(wait_ms);
    while (b >= 0) {
      if (b == term::kEsc) {
        for (const term::DosKey& k : term::parse_escape(bytes)) keys.push_back({k.code, k.extended});
      } else if (b == term::kCtrlC) {
        term::Tty::request_exit(exit_codes::kInterrupted);
      } else if (b == term::kCtrlZ) {
        raise(SIGTSTP);  // the handler gives the terminal back and stops; it is taken again after
      } else {
        keys.push_back({static_cast<std::uint8_t>(b), false});
      }
      b = bytes.next(0);
    }
    return keys;
  }

  int run() {
    if (tcgetattr(tty.fd(), &shell) == 0) have_shell = true;
    std::string reset = std::string("\x1b[0m\x1b[?1049l\x1b[?25h");
    if (kitty) reset = term::kitty_delete(term::kKittyImageId) + reset;
    tty.set_reset_sequence(reset);
    tty.install_handlers();
    enter();
    bool redraw = true;
    auto next_frame = Clock::now();
    int code = 0;
    for (;;) {
      if (term::Tty::take_resumed()) {  // back from Ctrl+Z: take the terminal again
        enter();
        drawn_cols = -1;
        redraw = true;
      }
      if (term::Tty::take_resize()) redraw = true;
      if ((code = term::Tty::pending_exit_code()) != 0) break;
      if (state.playing && Clock::now() >= next_frame) {
        advance(state, doc);
        next_frame = Clock::now() + std::chrono::milliseconds(play_interval_ms(doc));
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
      for (const ViewKey& k : read_keys(wait)) {
        const bool was_playing = state.playing;
        const Action a = apply_key(state, doc, k);
        if (a == Action::Quit) {
          quit = true;
          break;
        }
        if (a == Action::Redraw) redraw = true;
        if (state.playing && !was_playing) next_frame = Clock::now() + std::chrono::milliseconds(play_interval_ms(doc));
      }
      if (quit) break;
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
  p.kitty = term::kitty_environment(std::getenv("TERM"), std::getenv("KITTY_WINDOW_ID"), std::getenv("TMUX"));
  if (!p.kitty) {
    // Sixel only where the terminal says so, and only with a known cell size
    // (the picture is drawn in the terminal's own pixels).
    const term::TerminalReport report =
        term::parse_terminal_report(tty.exchange(term::kTerminalQueries, term::kQueryTimeoutMs, [](std::string_view a) {
          return term::parse_terminal_report(a).answered;
        }));
    p.early = report.other;
    winsize ws{};
    if (ioctl(tty.fd(), TIOCGWINSZ, &ws) != 0) ws = winsize{};
    term::cell_size(report, ws.ws_col, ws.ws_row, ws.ws_xpixel, ws.ws_ypixel, p.cell_width, p.cell_height);
    p.sixel = report.sixel && p.cell_width > 0 && p.cell_height > 0;
  }
  const char* colorterm = std::getenv("COLORTERM");
  const char* termname = std::getenv("TERM");
  const std::string ct = colorterm != nullptr ? colorterm : "";
  const std::string t = termname != nullptr ? termname : "";
  if (ct.find("truecolor") != std::string::npos || ct.find("24bit") != std::string::npos) {
    p.colours = term::PictureColours::Direct;
  } else if (t.find("256") != std::string::npos) {
    p.colours = term::PictureColours::Cube;
  } else if (t == "linux" || t == "xterm" || t == "vt100") {
    p.colours = term::PictureColours::Eight;
  }
  return p.run();
}

}  // namespace ozview
