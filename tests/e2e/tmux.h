// Running a real binary in a real terminal: a tmux server of its own (private
// socket), one detached session of a given size, keys sent as a user would type
// them, and the screen read back as text or as cells with colours. Every wait
// polls for a condition until a timeout; nothing sleeps a fixed time and hopes.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// Long enough for a sanitizer build on a busy machine; a wait ends as soon as
// its condition holds.
inline constexpr Duration kWait = 20s;

struct CommandResult {
  int status = -1;  // exit status, or -1 when the command could not run or was killed
  std::string out;
  std::string err;
};

// Runs argv[0] from PATH with the test's environment (less TMUX, so that a test
// run from inside tmux does not talk to the user's server).
CommandResult run_command(const std::vector<std::string>& argv);

// Single quotes for sh.
std::string shell_quote(std::string_view s);

// One cell of a captured screen with its colours (ANSI numbers, -1 for the
// terminal's default).
struct Cell {
  std::string ch = " ";  // the character, UTF-8
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool reverse = false;
};

// Parses the output of capture-pane -e: rows of cells. Rows and cells the
// capture left out (trailing blanks) are not there: use cell_at.
std::vector<std::vector<Cell>> parse_cells(std::string_view captured);

struct Options {
  std::string cwd = ".";
  std::string term = "xterm-256color";
  std::vector<std::pair<std::string, std::string>> env;  // more variables for the program
  int width = 80;
  int height = 25;
  std::vector<std::string> settings;  // more server settings ("set -s extended-keys always")
};

class Tmux {
 public:
  Tmux();
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  static bool available();

  // Starts a shell command line in the session's only pane. The pane stays
  // after the command ends, for its last screen and its exit status.
  bool start(const std::string& command, const Options& options = {});

  void type(std::string_view text);                    // literal text
  void keys(std::initializer_list<std::string> names);  // tmux key names: Enter, Escape, Up, C-c, ...
  void resize(int width, int height);

  // The visible rows (UTF-8, trailing blanks removed), and with the history above.
  std::vector<std::string> rows() const;
  std::string screen() const;  // rows joined with "\n"
  std::string screen_and_history() const;
  std::vector<std::vector<Cell>> cells() const;
  Cell cell_at(int col, int row) const;  // 1-based, as the programs count

  bool wait_until(const std::function<bool()>& done, Duration timeout = kWait) const;
  bool wait_for_text(std::string_view text, Duration timeout = kWait) const;
  bool wait_for_no_text(std::string_view text, Duration timeout = kWait) const;
  // The screen has not changed for `quiet`.
  bool wait_for_quiet(Duration quiet, Duration timeout = kWait) const;
  bool wait_for_exit(Duration timeout = kWait) const;
  // Sends the keys, waits a while for `done`, and sends them again until it
  // holds: for a program that drops keys typed before it asks (a message box
  // that beeps first and then empties the keyboard buffer).
  bool press_until(std::initializer_list<std::string> names, const std::function<bool()>& done,
                   Duration timeout = kWait);

  bool exited() const;
  std::optional<int> exit_status() const;
  int pane_pid() const;  // the command's process (a shell line's shell)
  std::pair<int, int> size() const;  // width, height of the pane
  // The terminal's cursor, 1-based as the programs count, and whether it shows.
  std::pair<int, int> cursor() const;
  bool cursor_visible() const;

  // Runs a tmux command against this server.
  CommandResult tmux(std::vector<std::string> args) const;

 private:
  std::string query(const std::string& format) const;
  bool wait_for(std::string_view what, const std::function<bool()>& done, Duration timeout) const;

  std::string socket_;
  std::string socket_path_;  // where the server listens, removed with it
  std::string dir_;  // the server's configuration lives here
  mutable bool released_ = false;  // the pane's shell has been let end
};

// Row r (1-based) of a screen, "" past its end.
std::string row_of(const std::vector<std::string>& rows, int r);
// Number of characters (code points) in a UTF-8 string.
std::size_t char_count(std::string_view utf8);

}  // namespace e2e
