// ozview in a real terminal: a library stepped through with Right, the status
// line following, the picture drawn above it, a resize, and q giving the shell back its
// screen and its terminal modes; Ctrl+C ends it the same way with 130. Then in
// real graphical terminals: xterm with sixel and without, and kitty playing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/tmux.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"

namespace {

using e2e::Tmux;
using testing_support::le16;
using testing_support::ScratchDir;

const std::string kOzview = OZ_BINARY_DIR "/tools/ozview/ozview";

// A record of a w x h box filled with one colour, without collision data.
std::string filled(int w, int h, int colour) {
  std::string data;
  for (int y = 0; y < h; ++y) data += le16(0) + le16(w) + std::string(static_cast<std::size_t>(w), static_cast<char>(colour)) + le16(0xFFFF);
  data += le16(0xFFFE);
  return std::string("\x03OZR\x03spr", 8) + le16(w - 1) + le16(h - 1) + le16(0) + le16(static_cast<int>(data.size())) +
         std::string(11, '\0') + data;
}

std::string in_shell(const std::string& command) {
  // The shell stays, so that the pane is the shell's as the program left it.
  return "before=$(stty -g); " + command +
         "; echo \"EXIT:$?\"; [ \"$(stty -g)\" = \"$before\" ] && echo MODES-RESTORED; echo AFTER; exec sleep 60";
}

class OzviewE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    dir.write("WALK.ozl", filled(10, 6, 4) + filled(20, 12, 14) + filled(30, 18, 2));
  }
  void start() {
    e2e::Options options;
    options.cwd = dir.path();
    ASSERT_TRUE(tmux.start("clear; echo BEFORE; " + in_shell(e2e::shell_quote(kOzview) + " WALK.ozl"), options));
  }
  ScratchDir dir;
  Tmux tmux;
};

TEST_F(OzviewE2E, RightStepsThroughTheLibraryAndQQuits) {
  start();
  ASSERT_TRUE(tmux.wait_for_text("WALK.ozl  record 0 of 3  10x6")) << tmux.screen();
  // The status line is the last row, the key hints above it; the picture's half
  // blocks fill the rows above them.
  EXPECT_NE(e2e::row_of(tmux.rows(), 25).find("record 0 of 3"), std::string::npos);
  EXPECT_NE(e2e::row_of(tmux.rows(), 24).find("q quit"), std::string::npos) << tmux.screen();
  EXPECT_NE(e2e::row_of(tmux.rows(), 12).find("\u2580"), std::string::npos) << tmux.screen();
  EXPECT_FALSE(tmux.cursor_visible());
  const char* steps[] = {"record 1 of 3  20x12", "record 2 of 3  30x18", "record 2 of 3  30x18"};
  for (const char* want : steps) {
    SCOPED_TRACE(want);
    tmux.keys({"Right"});
    ASSERT_TRUE(tmux.wait_for_text(want)) << tmux.screen();
  }
  // A resized terminal is drawn anew: the status line moves to the new last row.
  tmux.resize(100, 30);
  ASSERT_TRUE(tmux.wait_until([&] { return e2e::row_of(tmux.rows(), 30).find("record 2 of 3") != std::string::npos; }))
      << tmux.screen();
  tmux.keys({"b"});
  ASSERT_TRUE(tmux.wait_for_text("record 2 of 3  30x18  650 bytes  no collision data  x3  black")) << tmux.screen();
  tmux.type("q");
  ASSERT_TRUE(tmux.wait_for_text("AFTER")) << tmux.screen();
  const std::string screen = tmux.screen();
  EXPECT_NE(screen.find("EXIT:0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("MODES-RESTORED"), std::string::npos) << screen;
  EXPECT_NE(screen.find("BEFORE"), std::string::npos) << "the shell's screen is back: " << screen;
  EXPECT_EQ(screen.find("\u2580"), std::string::npos) << screen;
  EXPECT_TRUE(tmux.cursor_visible());
}

TEST_F(OzviewE2E, CtrlCEndsWith130AndRestoresTheTerminal) {
  start();
  ASSERT_TRUE(tmux.wait_for_text("record 0 of 3")) << tmux.screen();
  tmux.keys({"C-c"});
  ASSERT_TRUE(tmux.wait_for_text("AFTER")) << tmux.screen();
  const std::string screen = tmux.screen();
  EXPECT_NE(screen.find("EXIT:130"), std::string::npos) << screen;
  EXPECT_NE(screen.find("MODES-RESTORED"), std::string::npos) << screen;
  EXPECT_TRUE(tmux.cursor_visible());
}

}  // namespace

// ---- In real graphical terminals ------------------------------------------------------
//
// xterm (as a VT340, with sixel; and as it comes, with half blocks) and kitty,
// each under an X server of its own (Xvfb), looked at through screenshots of
// the whole screen (xwd) and given keys as a user types them (xdotool). These
// run where the machine has the programs and say so where it has not.

namespace {

// Polls until `done` holds, at most e2e::kWait.
bool poll_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + e2e::kWait;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    usleep(50 * 1000);
  }
  return done();
}

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The whole screen as 8-bit RGB.
struct Shot {
  int width = 0, height = 0;
  std::vector<std::array<std::uint8_t, 3>> px;
  std::array<std::uint8_t, 3> at(int x, int y) const { return px[static_cast<std::size_t>(y * width + x)]; }
};

// An xwd dump: a header of big-endian 32-bit fields, the colour map, then the
// pixels (TrueColor, 24 or 32 bits a pixel, least significant byte first: B G R).
bool parse_xwd(const std::string& d, Shot& s) {
  auto field = [&](std::size_t i) {
    const auto* b = reinterpret_cast<const unsigned char*>(d.data()) + i * 4;
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  };
  if (d.size() < 100) return false;
  const std::uint32_t header = field(0), width = field(4), height = field(5), byte_order = field(7);
  const std::uint32_t bpp = field(11), bpl = field(12), ncolors = field(19);
  const std::size_t start = header + ncolors * 12;
  if ((bpp != 32 && bpp != 24) || byte_order != 0 || width > 10000 || height > 10000 || start + std::size_t{bpl} * height > d.size()) {
    return false;
  }
  s.width = static_cast<int>(width), s.height = static_cast<int>(height);
  s.px.resize(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + start + std::size_t{y} * bpl + x * (bpp / 8);
      s.px[std::size_t{y} * width + x] = {p[2], p[1], p[0]};
    }
  }
  return true;
}

class XScreen {
 public:
  XScreen() = default;
  ~XScreen() {
    for (pid_t p : children_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool start() {
    for (int n = 40 + static_cast<int>(getpid() % 200); n < 400; ++n) {
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      struct stat st {};
      if (stat(sock.c_str(), &st) == 0 || access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
      display_ = ":" + std::to_string(n);
      spawn({"Xvfb", display_, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {});
      return poll_until([&] { return stat(sock.c_str(), &st) == 0; });
    }
    return false;
  }

  // argv in the screen, with DISPLAY and the environment given.
  pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
      unsetenv("TMUX");
      unsetenv("KITTY_WINDOW_ID");
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::freopen("/dev/null", "w", stderr);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (pid > 0) children_.push_back(pid);
    return pid;
  }
  // Whether a program spawned is still running (not ended and reaped).
  static bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

  bool shot(Shot& s) const {
    const e2e::CommandResult r = e2e::run_command({"xwd", "-display", display_, "-root", "-silent"});
    return r.status == 0 && parse_xwd(r.out, s);
  }
  // Keys through the X server's test extension, to the window under the pointer.
  void keys(const std::string& key) const {
    e2e::run_command({"env", "DISPLAY=" + display_, "xdotool", "mousemove", "400", "300", "key", key});
  }
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  std::vector<pid_t> children_;
};

// The box of the pixels of one colour (within `tolerance` a component).
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  long count = 0;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};
Box box_of(const Shot& s, std::array<std::uint8_t, 3> c, int tolerance = 0) {
  Box b;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const auto p = s.at(x, y);
      if (std::abs(p[0] - c[0]) > tolerance || std::abs(p[1] - c[1]) > tolerance || std::abs(p[2] - c[2]) > tolerance) {
        continue;
      }
      b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      ++b.count;
    }
  }
  return b;
}

class OzviewX11E2E : public ::testing::Test {
 protected:
  void need(std::initializer_list<const char*> programs) {
    for (const char* p : programs) {
      if (!have(p)) GTEST_SKIP() << p << " is not installed (scripts/deps.sh test installs it where Debian has it)";
    }
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
  }
  // A 320x200 picture: colour 0 (the palette's green) inside a one-pixel frame
  // of colour 200, as a sprite sheet's frames are drawn.
  void write_picture() {
    sheet.frame(0, 0, 319, 199, 200);
    dir.write("PIC.PCX", sheet.pcx());
  }
  std::array<std::uint8_t, 3> colour(int c) const {
    return {sheet.palette[c * 3u], sheet.palette[c * 3u + 1], sheet.palette[c * 3u + 2]};
  }
  testing_support::Sheet sheet;
  // The command in the terminal, its exit code and whether the shell's modes
  // came back written to RESULT.
  std::string command(const std::string& args) const {
    return "before=$(stty -g); " + e2e::shell_quote(kOzview) + " " + args +
           "; code=$?; [ \"$(stty -g)\" = \"$before\" ] && r=RESTORED; echo \"EXIT:$code $r\" > RESULT; sleep 60";
  }
  std::string result() const { return dir.exists("RESULT") ? dir.read("RESULT") : ""; }
  bool wait_shot(Shot& s, const std::function<bool(const Shot&)>& good) {
    return poll_until([&] { return x.shot(s) && good(s); });
  }
  XScreen x;
  ScratchDir dir;
};

TEST_F(OzviewX11E2E, XtermWithSixelShowsAMaximisedWindowsPictureWholeCentredAndWithinItsLimit) {
  need({"Xvfb", "xterm", "xwd", "xdotool"});
  write_picture();
  // Nearly the whole screen: larger than the 1000x1000 xterm takes. Started
  // from a kitty shell (KITTY_WINDOW_ID inherited): still xterm's sixel.
  x.spawn({"xterm", "-ti", "vt340", "-geometry", "315x80+0+0", "-e", "sh", "-c",
           "cd " + e2e::shell_quote(dir.path()) + " && " + command("PIC.PCX")},
          {"TERM=xterm", "KITTY_WINDOW_ID=7"});
  const std::array<std::uint8_t, 3> green = colour(0);
  ASSERT_EQ(green, (std::array<std::uint8_t, 3>{0, 255, 0}));  // exact in sixel's percentages too
  Shot s;
  // Until xterm has answered, the picture may stand in half blocks: the
  // screenshot that counts is the one with the sixel image, a whole scale of it.
  ASSERT_TRUE(wait_shot(s, [&](const Shot& sh) {
    const Box g = box_of(sh, green);
    const int k = (g.width() + 2) / 318;
    return g.count > 100000 && k >= 2 && g.width() == 318 * k && g.height() == 198 * k;
  })) << "the picture never appeared as a sixel image of a whole scale";
  const Box b = box_of(s, green);
  // The frame is one source pixel inside the picture's edge: the green is the
  // picture less a scaled pixel on each side.
  const int scale = (b.width() + 2) / 318;
  SCOPED_TRACE("scale " + std::to_string(scale) + ", box " + std::to_string(b.width()) + "x" + std::to_string(b.height()));
  EXPECT_GE(scale, 2);
  EXPECT_EQ(b.width(), 318 * scale);
  EXPECT_EQ(b.height(), 198 * scale);
  EXPECT_LE(320 * scale, 1000);
  EXPECT_EQ(b.count, 318L * 198 * scale * scale) << "the whole picture, no row or column lost";
  // Centred in the window: xterm's text area starts at the screen's left, 315 columns wide.
  const int window_width = s.width >= 1890 ? 1890 : s.width;  // 6-pixel cells of the default font
  EXPECT_LE(std::abs((b.x0 + b.x1) / 2 - window_width / 2), 12);
  x.keys("q");
  ASSERT_TRUE(poll_until([&] { return !result().empty(); }));
  EXPECT_EQ(result(), "EXIT:0 RESTORED\n");
}

TEST_F(OzviewX11E2E, PlainXtermShowsHalfBlocksInItsExactColours) {
  need({"Xvfb", "xterm", "xwd", "xdotool"});
  write_picture();
  // TERM=xterm and no COLORTERM: xterm says who it is, and takes 24-bit colour.
  x.spawn({"xterm", "-geometry", "100x30+0+0", "-e", "sh", "-c",
           "cd " + e2e::shell_quote(dir.path()) + " && " + command("PIC.PCX")},
          {"TERM=xterm", "COLORTERM="});
  const std::array<std::uint8_t, 3> green = colour(0), frame = colour(200);
  Shot s;
  // Both in one screenshot: the picture may be caught half drawn.
  ASSERT_TRUE(wait_shot(s, [&](const Shot& sh) { return box_of(sh, green).count > 10000 && box_of(sh, frame).count > 500; }))
      << "no exact colour 0 of the picture, or not the frame's exact colour with its one-pixel lines, on the screen";
  x.keys("q");
  ASSERT_TRUE(poll_until([&] { return !result().empty(); }));
  EXPECT_EQ(result(), "EXIT:0 RESTORED\n");
}

TEST_F(OzviewX11E2E, KittyPlaysAnAnimationWithoutABlankFrame) {
  need({"Xvfb", "kitty", "xwd", "xdotool"});
  dir.write("ANN2.FLI", testing_support::read_file(testing_support::source_dir() + "/examples/ANN2.FLI"));
  const pid_t kitty = x.spawn({"kitty", "-o", "remember_window_size=no", "-o", "initial_window_width=1200", "-o",
           "initial_window_height=800", "sh", "-c", "cd " + e2e::shell_quote(dir.path()) + " && " + command("ANN2.FLI")},
          {"LIBGL_ALWAYS_SOFTWARE=1", "KITTY_CONFIG_DIRECTORY=/nonexistent"});
  // The checkerboard under colour 0 makes the picture's area tell from the window's.
  const std::array<std::uint8_t, 3> light{0x99, 0x99, 0x99};
  Shot s;
  ASSERT_TRUE(poll_until([&] { return x.shot(s) && s.width > 0; }));
  // Up and showing (the status line's reverse video) before a key goes in.
  const std::array<std::uint8_t, 3> bar{0xdd, 0xdd, 0xdd};
  if (!wait_shot(s, [&](const Shot& sh) { return box_of(sh, bar).count > 5000; })) {
    if (!XScreen::running(kitty)) GTEST_SKIP() << "kitty does not start under Xvfb here (no OpenGL driver?)";
    FAIL() << "no status line";
  }
  x.keys("b");
  ASSERT_TRUE(wait_shot(s, [&](const Shot& sh) { return box_of(sh, light).count > 20000; })) << "no checkerboard";
  const long idle = box_of(s, light).count;
  x.keys("space");
  int blank = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(x.shot(s));
    if (box_of(s, light).count < idle / 2) ++blank;
  }
  EXPECT_EQ(blank, 0) << "screenshots while playing with the picture gone";
  x.keys("q");
  ASSERT_TRUE(poll_until([&] { return !result().empty(); }));
  EXPECT_EQ(result(), "EXIT:0 RESTORED\n");
}

}  // namespace
