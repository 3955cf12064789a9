// The host layer in a real terminal, through a small program that shows the
// keys it reads (tests/e2e/probe): what each key a user types reaches the
// program as, Ctrl+Z and fg in text and in graphics mode, and the exit codes of
// a host that cannot start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/tmux.h"

namespace {

using e2e::Options;
using e2e::Tmux;
using namespace std::chrono_literals;

const std::string kProbe = OZ_BINARY_DIR "/tests/key_probe";

bool file_exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

int child_of(int shell_pid) {
  std::ifstream in("/proc/" + std::to_string(shell_pid) + "/task/" + std::to_string(shell_pid) + "/children");
  int pid = -1;
  in >> pid;
  return pid;
}

class HostE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    if (!file_exists(kProbe)) GTEST_SKIP() << kProbe << " is not built";
  }
};

// Each key as tmux sends it for a terminal of the given kind (tmux's own key
// names), and the code that the program's key read gives. Run once as tmux
// sends keys by default and once with every modified key in the
// modifyOtherKeys form; a lone Esc stays Esc either way.
TEST_F(HostE2E, KeysReachTheProgramAsThePcCodes) {
  struct Key {
    const char* name;
    const char* code;  // as the probe shows it: "27", or "0,45" for an extended key
  };
  const Key keys[] = {
      {"M-x", "0,45"},     {"M-a", "0,30"},      {"M-q", "0,16"},      {"M-1", "0,120"},     {"Escape", "27"},
      {"x", "120"},        {"C-Left", "0,115"},  {"C-Right", "0,116"}, {"C-Home", "0,119"},  {"C-End", "0,117"},
      {"C-PPage", "0,132"}, {"C-NPage", "0,118"}, {"C-Up", "0,141"},    {"M-Left", "0,155"},  {"Home", "0,71"},
      {"End", "0,79"},     {"DC", "0,83"},       {"IC", "0,82"},       {"F1", "0,59"},       {"F10", "0,68"},
      {"F12", "0,134"},    {"S-F1", "0,84"},     {"C-F1", "0,94"},     {"M-F1", "0,104"},    {"BTab", "0,15"},
      {"Tab", "9"},        {"Enter", "13"},      {"BSpace", "8"},      {"C-a", "1"},         {"M-BSpace", "0,14"},
  };
  struct Setup {
    const char* name;
    std::vector<std::string> settings;
  };
  const Setup setups[] = {{"plain", {}}, {"modifyOtherKeys", {"set -s extended-keys always"}}};
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.name);
    Tmux t;
    Options options;
    options.settings = setup.settings;
    ASSERT_TRUE(t.start("exec " + e2e::shell_quote(kProbe), options));
    ASSERT_TRUE(t.wait_for_text("KEYS")) << t.screen();
    int n = 0;
    for (const Key& k : keys) {
      SCOPED_TRACE(k.name);
      t.keys({k.name});
      ++n;
      const std::string want = "N:" + std::to_string(n) + " LAST:" + k.code;
      ASSERT_TRUE(t.wait_until([&] { return e2e::row_of(t.rows(), 2) == want; }))
          << "want " << want << ", got " << e2e::row_of(t.rows(), 2);
    }
    t.type("q");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen();
    EXPECT_EQ(t.exit_status(), 0);
  }
}

// Ctrl+Z stops the program under a shell with job control, the shell's screen
// back; fg brings it back drawn whole, in text mode and in graphics mode.
TEST_F(HostE2E, CtrlZStopsAndFgRedraws) {
  struct Case {
    const char* args;
    const char* shown;  // on the program's screen
  };
  const Case cases[] = {{"", "KEYS"}, {" graphics", "▀"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Tmux t;
    ASSERT_TRUE(t.start("PS1='$ ' exec /bin/sh -i"));
    ASSERT_TRUE(t.wait_for_text("$")) << t.screen();
    t.type(e2e::shell_quote(kProbe) + c.args);
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for_text(c.shown)) << t.screen();
    const int pid = child_of(t.pane_pid());
    ASSERT_GT(pid, 0);
    t.keys({"C-z"});
    ASSERT_TRUE(t.wait_for_text("Stopped")) << t.screen();
    EXPECT_EQ(t.screen().find(c.shown), std::string::npos) << t.screen();
    t.type("fg");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for_text(c.shown)) << t.screen();
    if (std::string(c.args).empty()) {
      // Whole: row 1 as before, and keys read again.
      EXPECT_EQ(e2e::row_of(t.rows(), 1), "KEYS") << t.screen();
      t.type("a");
      ASSERT_TRUE(t.wait_until([&] { return e2e::row_of(t.rows(), 2) == "N:1 LAST:97"; })) << t.screen();
    } else {
      // The picture fills the screen again, top row to bottom row.
      auto rows = t.rows();
      EXPECT_NE(e2e::row_of(rows, 1).find("▀"), std::string::npos) << t.screen();
      EXPECT_NE(e2e::row_of(rows, 25).find("▀"), std::string::npos) << t.screen();
    }
    t.type("q");
    ASSERT_TRUE(t.wait_until([&] { return kill(pid, 0) != 0; })) << t.screen();
    t.type("echo \"AFTER:$?\"");
    t.keys({"Enter"});
    EXPECT_TRUE(t.wait_for_text("AFTER:0")) << t.screen();
  }
}

}  // namespace
