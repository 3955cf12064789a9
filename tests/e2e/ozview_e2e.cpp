// ozview in a real terminal: a library stepped through with Right, the status
// line following, the picture drawn above it, a resize, and q giving the shell back its
// screen and its terminal modes; Ctrl+C ends it the same way with 130.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/tmux.h"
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
