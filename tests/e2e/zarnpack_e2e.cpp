// zarnpack in a real terminal: its screens, its keys, the archive it writes,
// and the terminal it leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/tmux.h"
#include "tests/support/scratch.h"

namespace {

using e2e::Cell;
using e2e::Options;
using e2e::Tmux;
using testing_support::ScratchDir;
using namespace std::chrono_literals;

const std::string kBinary = OZ_BINARY_DIR "/tools/zarnpack/zarnpack";

// The message box wraps the banner at 28 characters: "Using WAD specifications"
// on one row, "revision 2.0" on the next.
constexpr const char* kBanner = "Using WAD specifications";
constexpr const char* kNamePrompt = "Enter WAD filename";

// Colours as the terminal shows them (ANSI numbers).
constexpr int kBlack = 0, kRed = 1, kBlue = 4, kCyan = 6, kBrightBlue = 12;

bool file_exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// The file's size, or -1 while it is not there (the program may be deleting
// or creating it as the test looks).
long long size_of(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The shell line around the program: its exit code, whether the terminal modes
// are what they were before it, and a line written after it.
std::string in_shell(const std::string& program) {
  return "before=$(stty -g); " + e2e::shell_quote(program) +
         "; echo \"EXIT:$?\"; [ \"$(stty -g)\" = \"$before\" ] && echo MODES-RESTORED; echo AFTER";
}

std::string exec_of(const std::string& program) { return "exec " + e2e::shell_quote(program); }

// The pid of the program that the shell line started.
int child_of(int shell_pid) {
  std::ifstream in("/proc/" + std::to_string(shell_pid) + "/task/" + std::to_string(shell_pid) + "/children");
  int pid = -1;
  in >> pid;
  return pid;
}

int row_with(const std::vector<std::string>& rows, const std::string& text) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find(text) != std::string::npos) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::uint32_t le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return v;
}

struct Member {
  std::string name;  // as the archive stores it
  std::string data;
};

// The archive: a 16-bit count, 21-byte entries (name length, 12 name bytes of
// which only the length counts, size, offset from the start of the file), then
// the members' bytes back to back.
void expect_archive(const std::string& archive, const std::vector<Member>& members) {
  const std::size_t n = members.size();
  std::size_t offset = 2 + 21 * n;
  std::string data;
  for (const Member& m : members) data += m.data;
  ASSERT_EQ(archive.size(), offset + data.size());
  EXPECT_EQ(le(archive, 0, 2), n);
  for (std::size_t k = 0; k < n; ++k) {
    SCOPED_TRACE("entry " + std::to_string(k + 1) + " " + members[k].name);
    std::size_t at = 2 + 21 * k;
    ASSERT_EQ(static_cast<unsigned char>(archive[at]), members[k].name.size());
    EXPECT_EQ(archive.substr(at + 1, members[k].name.size()), members[k].name);
    EXPECT_EQ(le(archive, at + 13, 4), members[k].data.size());
    EXPECT_EQ(le(archive, at + 17, 4), offset);
    offset += members[k].data.size();
  }
  EXPECT_EQ(archive.substr(2 + 21 * n), data);
}

// From the start to the name prompt.
void past_banner(Tmux& t) {
  ASSERT_TRUE(t.wait_for_text(kBanner)) << t.screen();
  t.keys({"Space"});
  ASSERT_TRUE(t.wait_for_text(kNamePrompt)) << t.screen();
}

// A case's own run of the program: a fresh directory holding `files`, where the
// program is started and taken to the name prompt.
struct CaseRun {
  ScratchDir here;
  Tmux t;

  explicit CaseRun(std::initializer_list<Member> files) {
    for (const Member& f : files) here.write(f.name, f.data);
  }
  void start_at_name_prompt(const std::string& command, Options options = {}) {
    options.cwd = here.path();
    ASSERT_TRUE(t.start(command, options));
    ASSERT_NO_FATAL_FAILURE(past_banner(t));
  }
};

// Esc at the name prompt, "Aborted!", and Enter until the program has ended.
void abort_at_name_prompt(Tmux& t) {
  t.keys({"Escape"});
  ASSERT_TRUE(t.wait_for_text("Aborted!")) << t.screen();
  ASSERT_TRUE(t.press_until({"Enter"}, [&] { return t.exited(); })) << t.screen();
}

class ZarnpackE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    if (!file_exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
  }

  void start(const std::string& command, Options options = {}) {
    options.cwd = dir.path();
    ASSERT_TRUE(tmux.start(command, options));
  }

  // The archive is written through and the please-wait box has gone: the
  // program waits for the final Enter.
  void until_final_wait(const std::string& archive, std::size_t expected_size) {
    ASSERT_TRUE(tmux.wait_until([&] {
      return size_of(dir.file(archive)) == static_cast<long long>(expected_size) &&
             tmux.screen().find("Please wait") == std::string::npos;
    })) << tmux.screen();
  }

  void expect_exit(int code) {
    ASSERT_TRUE(tmux.wait_for_exit()) << tmux.screen();
    EXPECT_EQ(tmux.exit_status(), code);
  }

  ScratchDir dir;
  Tmux tmux;
};

TEST_F(ZarnpackE2E, PacksTheCurrentDirectory) {
  std::string binary = {'\0', '\x01', '\xFF', '\x80', '\n', '\r', '\x1A', '\x7F', '\t', 'Z'};
  std::string readme;
  for (int i = 0; i < 3000; ++i) readme.push_back(static_cast<char>(i * 7 % 251));  // two blocks of the copy
  dir.write("A.TXT", "hello");
  dir.write("B.PCX", binary);
  dir.write("EMPTY.DAT", "");
  dir.write("readme", readme);
  dir.write(".hidden", "not packed");
  mkdir(dir.file("SUB").c_str(), 0755);
  dir.write("SUB/X.TXT", "not packed either");

  start(exec_of(kBinary));
  ASSERT_TRUE(tmux.wait_for_text(kBanner)) << tmux.screen();
  auto rows = tmux.rows();
  EXPECT_NE(e2e::row_of(rows, 3).find("ZARNPACK ]["), std::string::npos) << tmux.screen();
  int banner = row_with(rows, kBanner);
  EXPECT_NE(e2e::row_of(rows, banner + 1).find("revision 2.0"), std::string::npos) << tmux.screen();
  EXPECT_NE(e2e::row_of(rows, 25).find("Copyright"), std::string::npos);
  tmux.keys({"Space"});
  ASSERT_TRUE(tmux.wait_for_text(kNamePrompt)) << tmux.screen();
  tmux.type("game");
  ASSERT_TRUE(tmux.wait_for_text("game")) << tmux.screen();
  tmux.keys({"Enter"});

  const std::size_t expected_size = 2 + 21 * 4 + 5 + binary.size() + readme.size();
  until_final_wait("game.ozw", expected_size);
  rows = tmux.rows();
  // The listing, line by line from the top-left of the main window's inside.
  const char* listing[] = {"Searching current directory for files:", "Adding A.TXT.", "Adding B.PCX.",
                           "Adding EMPTY.DAT.", "Adding README.", "4 files found."};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(listing[i]);
    std::string row = e2e::row_of(rows, 4 + i);
    ASSERT_GE(row.size(), 5u);
    EXPECT_EQ(row.find(listing[i]), row.find("│") + std::string("│").size()) << row;
  }
  EXPECT_EQ(tmux.screen().find("SUB"), std::string::npos);
  EXPECT_EQ(tmux.screen().find("HIDDEN"), std::string::npos);

  tmux.keys({"Enter"});
  expect_exit(0);
  expect_archive(dir.read("game.ozw"),
                 {{"A.TXT", "hello"}, {"B.PCX", binary}, {"EMPTY.DAT", ""}, {"README", readme}});
}

TEST_F(ZarnpackE2E, ReplaceQuestion) {
  struct Case {
    const char* name;
    std::initializer_list<std::string> answer;
    bool replaced;
  };
  const Case cases[] = {
      {"yes", {"Enter"}, true},
      {"no", {"Down", "Enter"}, false},
      {"Esc", {"Escape"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseRun r({{"A.TXT", "abc"}, {"OLD.WAD", "an old archive"}});
    ASSERT_NO_FATAL_FAILURE(r.start_at_name_prompt(exec_of(kBinary)));
    r.t.type("OLD.WAD");
    r.t.keys({"Enter"});
    ASSERT_TRUE(r.t.wait_for_text("Replace?")) << r.t.screen();
    // The selection bar is on YES once the question waits for its key.
    const int yes_row = row_with(r.t.rows(), "YES");
    ASSERT_GT(yes_row, 0);
    ASSERT_TRUE(r.t.wait_until([&] { return r.t.cell_at(40, yes_row).bg == kRed; })) << r.t.screen();
    r.t.keys(c.answer);
    if (c.replaced) {
      ASSERT_TRUE(r.t.wait_until([&] {
        return size_of(r.here.file("OLD.WAD")) == 2 + 21 + 3 && r.t.screen().find("Please wait") == std::string::npos;
      })) << r.t.screen();
      auto rows = r.t.rows();
      EXPECT_GT(row_with(rows, "Adding A.TXT."), 0);
      EXPECT_GT(row_with(rows, "1 files found."), 0);
      EXPECT_EQ(row_with(rows, "OLD.WAD"), 0);  // the archive being replaced is not packed into itself
      r.t.keys({"Enter"});
    }
    ASSERT_TRUE(r.t.wait_for_exit()) << r.t.screen();
    EXPECT_EQ(r.t.exit_status(), 0);
    if (c.replaced) {
      expect_archive(r.here.read("OLD.WAD"), {{"A.TXT", "abc"}});
    } else {
      EXPECT_EQ(r.here.read("OLD.WAD"), "an old archive");
    }
    EXPECT_EQ(r.here.list(), (std::vector<std::string>{"A.TXT", "OLD.WAD"}));
  }
}

// Keys as a terminal sends them reach the line editor as DOS keys (cursor keys,
// Delete and Backspace, a typed accented letter as its code-page byte), and the
// terminal's cursor is where the editor puts it, hidden when the program hides it.
TEST_F(ZarnpackE2E, KeysAndCursorInTheNameField) {
  start(exec_of(kBinary));
  ASSERT_TRUE(tmux.wait_for_text(kBanner)) << tmux.screen();
  EXPECT_FALSE(tmux.cursor_visible());
  tmux.keys({"Space"});
  ASSERT_TRUE(tmux.wait_for_text(kNamePrompt)) << tmux.screen();
  struct Step {
    std::initializer_list<std::string> keys;
    bool literal;
    std::string field;  // the field's text from column 35
    int cursor_col;
  };
  const Step steps[] = {
      {{"ABCD"}, true, "ABCD", 39},
      {{"Left", "Left"}, false, "ABCD", 37},
      {{"DC"}, false, "ABD", 37},       // Delete
      {{"BSpace"}, false, "AD", 36},    // Backspace as DEL (127)
      {{"C-h"}, false, "D", 35},        // Backspace as BS (8)
      {{"é"}, true, "é", 36},           // code page 437 byte 82h, shown as the same letter
      {{"Right", "x"}, false, "é x", 38},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(*step.keys.begin() + " -> \"" + step.field + "\"");
    if (step.literal) {
      tmux.type(*step.keys.begin());
    } else {
      tmux.keys(step.keys);
    }
    auto field = [&] {
      std::string row = e2e::row_of(tmux.rows(), 14);
      // Column 35 is the 35th character; the row holds multi-byte box characters.
      std::size_t at = 0;
      for (int col = 1; col < 35 && at < row.size(); ++col) {
        at += 1;
        while (at < row.size() && (static_cast<unsigned char>(row[at]) & 0xC0) == 0x80) ++at;
      }
      return row.substr(at, step.field.size());
    };
    ASSERT_TRUE(tmux.wait_until([&] { return field() == step.field && tmux.cursor().first == step.cursor_col; }))
        << "field \"" << field() << "\" cursor " << tmux.cursor().first << "\n" << tmux.screen();
    EXPECT_EQ(tmux.cursor().second, 14);
    EXPECT_TRUE(tmux.cursor_visible());
  }
  ASSERT_NO_FATAL_FAILURE(abort_at_name_prompt(tmux));
  EXPECT_EQ(tmux.exit_status(), 0);
}

// Esc in the name field and Enter on an empty one both abort, and nothing is
// written. Esc comes through at once: the wait for the message is far shorter
// than the one second a terminal library waits by default to tell Esc from the
// start of a key's sequence.
TEST_F(ZarnpackE2E, AbortPaths) {
  struct Case {
    const char* name;
    std::initializer_list<std::string> keys;
    e2e::Duration wait;
  };
  const Case cases[] = {
      {"Esc", {"Escape"}, 900ms},
      {"empty name", {"Enter"}, e2e::kWait},
      {"name erased", {"X", "BSpace", "Enter"}, e2e::kWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseRun r({{"A.TXT", "abc"}});
    ASSERT_NO_FATAL_FAILURE(r.start_at_name_prompt(exec_of(kBinary)));
    r.t.keys(c.keys);
    EXPECT_TRUE(r.t.wait_for_text("Aborted!", c.wait)) << r.t.screen();
    ASSERT_TRUE(r.t.wait_for_text("Aborted!")) << r.t.screen();
    // The message box beeps, then empties the keyboard buffer and waits.
    ASSERT_TRUE(r.t.press_until({"Space"}, [&] { return r.t.exited(); })) << r.t.screen();
    EXPECT_EQ(r.t.exit_status(), 0);
    EXPECT_EQ(r.here.list(), std::vector<std::string>{"A.TXT"});
  }
}

// After the program the shell has its terminal back as it was: the normal
// screen, the same modes, and nothing of the program's screen where it cleared it.
TEST_F(ZarnpackE2E, LeavesTheTerminalUsable) {
  dir.write("A.TXT", "abc");
  start(in_shell(kBinary));
  ASSERT_NO_FATAL_FAILURE(past_banner(tmux));
  ASSERT_NO_FATAL_FAILURE(abort_at_name_prompt(tmux));
  // From the top of the shell's screen (tmux scrolls it a line for its own
  // "Pane is dead" note).
  std::string all = tmux.screen_and_history();
  EXPECT_TRUE(all.starts_with("EXIT:0\nMODES-RESTORED\nAFTER\n")) << all;
  EXPECT_EQ(all.find("ZARNPACK"), std::string::npos) << all;
}

// A run-time error ends the program without restoring the screen: the report
// and the screen around it stay in the shell, in their colours.
TEST_F(ZarnpackE2E, RunTimeErrorScreenStaysInTheShell) {
  dir.write("A.TXT", "abc");
  mkdir(dir.file("OUT.WAD").c_str(), 0755);  // the archive cannot be created over a directory
  start(in_shell(kBinary));
  ASSERT_NO_FATAL_FAILURE(past_banner(tmux));
  tmux.type("OUT.WAD");
  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("AFTER")) << tmux.screen();
  std::string all = tmux.screen_and_history();
  EXPECT_NE(all.find("Runtime error 5:"), std::string::npos) << all;
  EXPECT_NE(all.find("ZARNPACK ]["), std::string::npos) << all;
  EXPECT_NE(all.find("EXIT:5"), std::string::npos) << all;
  EXPECT_NE(all.find("MODES-RESTORED"), std::string::npos) << all;

  auto rows = tmux.rows();
  int bottom = row_with(rows, "▒▒▒▒└");  // the main window's bottom edge
  ASSERT_GT(bottom, 0) << tmux.screen();
  Cell desktop = tmux.cell_at(1, bottom);
  EXPECT_EQ(desktop.ch, "▒");
  EXPECT_EQ(desktop.fg, kBrightBlue);
  EXPECT_EQ(desktop.bg, kBlue);
  Cell frame = tmux.cell_at(5, bottom);
  EXPECT_EQ(frame.ch, "└");
  EXPECT_EQ(frame.fg, kBlack);
  EXPECT_EQ(frame.bg, kCyan);
}

// On an 80x25 terminal the printed last screen fills it without scrolling: the
// report (written at the console's cursor, the top-left) and the status line
// are still in view after the program.
TEST_F(ZarnpackE2E, RunTimeErrorReportStaysInViewAt80x25) {
  dir.write("A.TXT", "abc");
  mkdir(dir.file("OUT.WAD").c_str(), 0755);
  Options options;
  options.settings = {"set -g remain-on-exit-format ''"};  // no note of tmux's own under the screen
  start(exec_of(kBinary), options);
  ASSERT_NO_FATAL_FAILURE(past_banner(tmux));
  const auto first_rows = tmux.rows();
  tmux.type("OUT.WAD");
  tmux.keys({"Enter"});
  expect_exit(5);
  auto rows = tmux.rows();
  EXPECT_EQ(row_with(rows, "Runtime error 5: file access denied."), 1) << tmux.screen();
  EXPECT_EQ(e2e::row_of(rows, 2), e2e::row_of(first_rows, 2)) << tmux.screen();
  EXPECT_NE(e2e::row_of(rows, 25).find("Copyright"), std::string::npos) << tmux.screen();
}

// Ctrl+C and the signals that end a process end the program with 128 + the
// signal, the terminal given back and the last screen left in the shell. The
// fatal ones (a crash, an abort, a broken pipe) give the terminal back from
// the signal handler and then take their course.
TEST_F(ZarnpackE2E, InterruptsRestoreTheTerminal) {
  struct Case {
    const char* name;
    int signal;  // 0: press Ctrl+C
    int code;
    bool last_screen;  // printed after the program
  };
  const Case cases[] = {
      {"Ctrl+C", 0, 130, true},          {"SIGINT", SIGINT, 130, true},     {"SIGTERM", SIGTERM, 143, true},
      {"SIGHUP", SIGHUP, 129, true},     {"SIGQUIT", SIGQUIT, 131, true},   {"SIGSEGV", SIGSEGV, 139, false},
      {"SIGABRT", SIGABRT, 134, false},  {"SIGPIPE", SIGPIPE, 141, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseRun r({{"A.TXT", "abc"}});
    ASSERT_NO_FATAL_FAILURE(r.start_at_name_prompt(in_shell(kBinary)));
    r.t.type("AB");
    if (c.signal == 0) {
      r.t.keys({"C-c"});
    } else {
      int pid = child_of(r.t.pane_pid());
      ASSERT_GT(pid, 0);
      ASSERT_EQ(kill(pid, c.signal), 0);
    }
    ASSERT_TRUE(r.t.wait_for_text("AFTER")) << r.t.screen();
    std::string all = r.t.screen_and_history();
    EXPECT_NE(all.find("EXIT:" + std::to_string(c.code)), std::string::npos) << all;
    EXPECT_NE(all.find("MODES-RESTORED"), std::string::npos) << all;
    if (c.last_screen) {
      EXPECT_NE(all.find(kNamePrompt), std::string::npos) << all;
    }
    EXPECT_EQ(r.here.list(), std::vector<std::string>{"A.TXT"});
  }
}

// Stopped from outside under a shell with job control, the program gives the
// terminal back; brought back with fg, it takes it again and draws its screen
// whole.
TEST_F(ZarnpackE2E, StopAndContinue) {
  dir.write("A.TXT", "abc");
  start("PS1='$ ' exec /bin/sh -i");
  ASSERT_TRUE(tmux.wait_for_text("$")) << tmux.screen();
  tmux.type(e2e::shell_quote(kBinary));
  tmux.keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(past_banner(tmux));
  int pid = child_of(tmux.pane_pid());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(tmux.wait_for_text("Stopped")) << tmux.screen();  // the shell's own screen and prompt
  EXPECT_EQ(tmux.screen().find(kNamePrompt), std::string::npos) << tmux.screen();
  tmux.type("fg");
  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_text(kNamePrompt)) << tmux.screen();
  EXPECT_NE(e2e::row_of(tmux.rows(), 3).find("ZARNPACK ]["), std::string::npos) << tmux.screen();
  tmux.keys({"Escape"});
  ASSERT_TRUE(tmux.wait_for_text("Aborted!")) << tmux.screen();
  ASSERT_TRUE(tmux.press_until({"Enter"}, [&] { return kill(pid, 0) != 0; })) << tmux.screen();
  tmux.type("echo \"AFTER:$?\"");
  tmux.keys({"Enter"});
  EXPECT_TRUE(tmux.wait_for_text("AFTER:0")) << tmux.screen();
}

// Terminals often open at 80x24: the program asks for more room, waits
// underneath, and shows its screen again once it has 80x25. Keys typed while
// the screen is hidden are not acted on unseen: they are dropped.
TEST_F(ZarnpackE2E, TooSmallTerminal) {
  dir.write("A.TXT", "abc");
  Options options;
  options.height = 24;
  start(exec_of(kBinary), options);
  const std::string message = "Please enlarge the terminal to at least 80x25 (now 80x24).";
  ASSERT_TRUE(tmux.wait_for_text(message)) << tmux.screen();
  EXPECT_EQ(tmux.screen().find("▒"), std::string::npos);

  tmux.resize(80, 25);
  ASSERT_TRUE(tmux.wait_for_text(kBanner)) << tmux.screen();
  EXPECT_EQ(tmux.screen().find("Please enlarge"), std::string::npos);

  tmux.resize(80, 24);
  ASSERT_TRUE(tmux.wait_for_text(message)) << tmux.screen();
  tmux.keys({"Space"});  // the banner's key, typed while the screen is hidden
  tmux.type("AB");
  tmux.keys({"Enter"});
  tmux.resize(80, 25);
  ASSERT_TRUE(tmux.wait_for_text(kBanner)) << tmux.screen();
  EXPECT_TRUE(tmux.wait_for_quiet(300ms)) << tmux.screen();
  EXPECT_NE(tmux.screen().find(kBanner), std::string::npos) << tmux.screen();
  tmux.keys({"Space"});
  ASSERT_TRUE(tmux.wait_for_text(kNamePrompt)) << tmux.screen();

  tmux.resize(60, 30);  // too narrow is too small as well
  ASSERT_TRUE(tmux.wait_for_text("(now 60x30)")) << tmux.screen();
  tmux.resize(100, 30);  // larger: the screen at the top-left
  ASSERT_TRUE(tmux.wait_for_text(kNamePrompt)) << tmux.screen();
  auto rows = tmux.rows();
  EXPECT_EQ(e2e::char_count(e2e::row_of(rows, 1)), 80u);
  EXPECT_NE(e2e::row_of(rows, 25).find("Copyright"), std::string::npos);
  EXPECT_EQ(e2e::row_of(rows, 26), "");

  ASSERT_NO_FATAL_FAILURE(abort_at_name_prompt(tmux));
  EXPECT_EQ(tmux.exit_status(), 0);
}

// Colours per kind of terminal: 16 colours, 8 colours (bright as bold), and
// none, which is a monochrome display (the program's monochrome scheme, shown
// as normal, bright and reverse).
TEST_F(ZarnpackE2E, ColoursFollowTheTerminal) {
  struct Case {
    const char* term;
    Cell desktop;  // cell (1, 1)
    Cell field;    // the name being typed, at (35, 14)
  };
  const Case cases[] = {
      {"xterm-256color", {"▒", kBrightBlue, kBlue, false, false}, {"A", 15, kRed, false, false}},
      {"xterm", {"▒", kBlue, kBlue, true, false}, {"A", 7, kRed, true, false}},
      {"vt100", {"▒", -1, -1, false, false}, {"A", -1, -1, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    CaseRun r({});
    Options options;
    options.term = c.term;
    ASSERT_NO_FATAL_FAILURE(r.start_at_name_prompt(exec_of(kBinary), options));
    r.t.type("A");
    ASSERT_TRUE(r.t.wait_until([&] { return r.t.cell_at(35, 14).ch == "A"; })) << r.t.screen();
    for (auto [got, want] : {std::pair{r.t.cell_at(1, 1), c.desktop}, std::pair{r.t.cell_at(35, 14), c.field}}) {
      SCOPED_TRACE("cell " + want.ch);
      EXPECT_EQ(got.ch, want.ch);
      EXPECT_EQ(got.fg, want.fg);
      EXPECT_EQ(got.bg, want.bg);
      EXPECT_EQ(got.bold, want.bold);
      EXPECT_EQ(got.reverse, want.reverse);
    }
    r.t.keys({"C-c"});
    ASSERT_TRUE(r.t.wait_for_exit()) << r.t.screen();
    EXPECT_EQ(r.t.exit_status(), 130);
  }
}

// Without a terminal (a new session has no controlling one) the program says
// so and fails without drawing.
TEST(ZarnpackWithoutTerminal, FailsWithAMessage) {
  if (!file_exists(kBinary)) GTEST_SKIP() << kBinary << " is not built";
  e2e::CommandResult r = e2e::run_command({"setsid", "-w", kBinary});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, -1);
  EXPECT_NE(r.err.find("no terminal"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
