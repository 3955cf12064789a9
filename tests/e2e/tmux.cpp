#include "tests/e2e/tmux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

constexpr Duration kPollInterval = 10ms;
constexpr Duration kRepressInterval = 500ms;
constexpr const char* kSession = "oz";
// The title the pane's shell sets once the command has ended.
constexpr const char* kEndedTitle = "oz-e2e-command-ended";

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    lines.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<char*> environment_without_tmux(std::vector<std::string>& storage) {
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("TMUX=") || v.starts_with("TMUX_PANE=")) continue;
    storage.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& s : storage) envp.push_back(s.data());
  envp.push_back(nullptr);
  return envp;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv) {
  CommandResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> args_storage(argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& a : args_storage) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_storage;
  std::vector<char*> envp = environment_without_tmux(env_storage);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shell_quote(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

namespace {

// capture-pane -e writes SGR sequences where the style changes, carried over
// line ends.
void apply_sgr(Cell& style, std::string_view params) {
  std::vector<int> p;
  int v = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      any = true;
    } else if (c == ';' || c == ':') {
      p.push_back(any ? v : 0);
      v = 0;
      any = false;
    }
  }
  p.push_back(any ? v : 0);
  for (std::size_t i = 0; i < p.size(); ++i) {
    int n = p[i];
    if (n == 0) {
      style = Cell{};
    } else if (n == 1) {
      style.bold = true;
    } else if (n == 22) {
      style.bold = false;
    } else if (n == 7) {
      style.reverse = true;
    } else if (n == 27) {
      style.reverse = false;
    } else if (n >= 30 && n <= 37) {
      style.fg = n - 30;
    } else if (n == 39) {
      style.fg = -1;
    } else if (n >= 40 && n <= 47) {
      style.bg = n - 40;
    } else if (n == 49) {
      style.bg = -1;
    } else if (n >= 90 && n <= 97) {
      style.fg = n - 90 + 8;
    } else if (n >= 100 && n <= 107) {
      style.bg = n - 100 + 8;
    } else if ((n == 38 || n == 48) && i + 2 < p.size() && p[i + 1] == 5) {
      (n == 38 ? style.fg : style.bg) = p[i + 2];
      i += 2;
    } else if ((n == 38 || n == 48) && i + 4 < p.size() && p[i + 1] == 2) {
      (n == 38 ? style.fg : style.bg) = 1000;  // direct colour: not one of ours
      i += 4;
    }
  }
}

}  // namespace

std::vector<std::vector<Cell>> parse_cells(std::string_view s) {
  std::vector<std::vector<Cell>> rows(1);
  Cell style;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < s.size() && !(s[end] >= 0x40 && s[end] <= 0x7E)) ++end;
      if (end < s.size() && s[end] == 'm') apply_sgr(style, s.substr(i + 2, end - i - 2));
      i = end + 1;
      continue;
    }
    if (c == 0x1B) {  // another escape (a character set change): skip it
      i += 2;
      continue;
    }
    if (c == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    Cell cell = style;
    cell.ch = std::string(s.substr(i, len));
    rows.back().push_back(cell);
    i += len;
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

std::string row_of(const std::vector<std::string>& rows, int r) {
  if (r < 1 || r > static_cast<int>(rows.size())) return {};
  return rows[static_cast<std::size_t>(r - 1)];
}

std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

Tmux::Tmux() {
  static std::atomic<int> counter{0};
  std::string tmpl = (std::filesystem::temp_directory_path() / "oz-e2e.XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  // The directory's unique part too: a server left behind by a test that
  // crashed is never taken for this one when its pid comes round again.
  socket_ = "oz-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
            std::filesystem::path(dir_).extension().string().substr(1);
}

Tmux::~Tmux() {
  tmux({"kill-server"});
  if (!socket_path_.empty()) unlink(socket_path_.c_str());  // the server leaves it behind
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool Tmux::available() { return run_command({"tmux", "-V"}).status == 0; }

CommandResult Tmux::tmux(std::vector<std::string> args) const {
  std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", dir_ + "/tmux.conf"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

bool Tmux::start(const std::string& command, const Options& options) {
  {
    // The server's settings, read when it starts: no Esc delay of its own, the
    // pane kept after the program ends, no status line, a plain shell.
    std::ofstream conf(dir_ + "/tmux.conf");
    conf << "set -g default-terminal " << options.term << "\n"
         << "set -g escape-time 0\n"
         << "set -g remain-on-exit on\n"
         << "set -g status off\n"
         << "set -g default-shell /bin/sh\n"
         << "set -g history-limit 1000\n";
    for (const std::string& line : options.settings) conf << line << "\n";
  }
  std::vector<std::string> args = {"new-session", "-d", "-s", kSession, "-x", std::to_string(options.width), "-y",
                                   std::to_string(options.height), "-c", options.cwd, "-e", "LANG=C.UTF-8"};
  for (const auto& [name, value] : options.env) {
    args.push_back("-e");
    args.push_back(name + "=" + value);
  }
  // tmux closes a pane as soon as its process has ended, and throws away what
  // the program wrote last if it has not read it yet (the screen it leaves, a
  // report): the last screen would be cut short now and then on a busy machine.
  // So the command runs under a shell that, once the command has ended, sets
  // the pane's title (which tmux takes in after everything written before it)
  // and then waits on a FIFO until exited() has seen that title, before ending
  // with the command's status.
  const std::string fifo = dir_ + "/ended";
  if (mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) return false;
  args.push_back("sh -c " + shell_quote(command) + "; s=$?; printf '\\033]2;%s\\033\\\\' " + kEndedTitle +
                 "; read _ < " + shell_quote(fifo) + "; exit \"$s\"");
  CommandResult r = tmux(args);
  if (r.status != 0) return false;
  socket_path_ = query("#{socket_path}");
  return true;
}

void Tmux::type(std::string_view text) { tmux({"send-keys", "-t", kSession, "-l", "--", std::string(text)}); }

void Tmux::keys(std::initializer_list<std::string> names) {
  std::vector<std::string> args = {"send-keys", "-t", kSession};
  args.insert(args.end(), names.begin(), names.end());
  tmux(args);
}

void Tmux::resize(int width, int height) {
  tmux({"resize-window", "-t", kSession, "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::vector<std::string> Tmux::rows() const {
  return split_lines(tmux({"capture-pane", "-p", "-t", kSession}).out);
}

std::string Tmux::screen() const { return tmux({"capture-pane", "-p", "-t", kSession}).out; }

std::string Tmux::screen_and_history() const {
  return tmux({"capture-pane", "-p", "-S", "-", "-E", "-", "-t", kSession}).out;
}

std::vector<std::vector<Cell>> Tmux::cells() const {
  return parse_cells(tmux({"capture-pane", "-p", "-e", "-t", kSession}).out);
}

Cell Tmux::cell_at(int col, int row) const {
  auto grid = cells();
  if (row < 1 || row > static_cast<int>(grid.size())) return Cell{};
  const auto& r = grid[static_cast<std::size_t>(row - 1)];
  if (col < 1 || col > static_cast<int>(r.size())) return Cell{};
  return r[static_cast<std::size_t>(col - 1)];
}

namespace {

bool poll_until(const std::function<bool()>& done, Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The processes under pid, one a line: pid, name, state and where each sleeps
// in the kernel (a hang shows as a process waiting on the wrong thing).
void describe_processes(int pid, int depth, std::string& out) {
  if (pid <= 0 || depth > 8) return;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string stat, wchan;
  std::getline(std::ifstream(dir + "/stat"), stat);
  std::getline(std::ifstream(dir + "/wchan"), wchan);
  const std::size_t close = stat.rfind(')');
  const std::size_t open = stat.find('(');
  if (close == std::string::npos || open == std::string::npos || close + 2 >= stat.size()) return;
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + std::to_string(pid) + " " +
         stat.substr(open + 1, close - open - 1) + " " + stat[close + 2] + " " + wchan + "\n";
  std::ifstream children(dir + "/task/" + std::to_string(pid) + "/children");
  for (int child; children >> child;) describe_processes(child, depth + 1, out);
}

}  // namespace

// A wait that times out says what it waited for and what the pane showed, so
// that a failure on a machine nobody watches can be read from the log.
bool Tmux::wait_for(std::string_view what, const std::function<bool()>& done, Duration timeout) const {
  if (poll_until(done, timeout)) return true;
  const auto [x, y] = cursor();
  std::string processes;
  const std::string pid = query("#{pane_pid}");
  describe_processes(pid.empty() ? -1 : std::atoi(pid.c_str()), 0, processes);
  std::fprintf(stderr,
               "e2e: waited %lld ms for %.*s; cursor at %d,%d, pane %s\n--- processes ---\n%s--- screen ---\n%s--- end "
               "---\n",
               static_cast<long long>(timeout.count()), static_cast<int>(what.size()), what.data(), x, y,
               query("#{?pane_dead,dead (status #{pane_dead_status}),alive}").c_str(), processes.c_str(),
               screen().c_str());
  return false;
}

bool Tmux::wait_until(const std::function<bool()>& done, Duration timeout) const {
  return wait_for("the test's condition", done, timeout);
}

bool Tmux::wait_for_text(std::string_view text, Duration timeout) const {
  return wait_for("\"" + std::string(text) + "\" on the screen",
                  [&] { return screen().find(text) != std::string::npos; }, timeout);
}

bool Tmux::wait_for_no_text(std::string_view text, Duration timeout) const {
  return wait_for("\"" + std::string(text) + "\" to leave the screen",
                  [&] { return screen().find(text) == std::string::npos; }, timeout);
}

bool Tmux::wait_for_quiet(Duration quiet, Duration timeout) const {
  std::string last = screen();
  auto since = std::chrono::steady_clock::now();
  return wait_for(
      "the screen to stay unchanged for " + std::to_string(quiet.count()) + " ms",
      [&] {
        std::string now = screen();
        auto t = std::chrono::steady_clock::now();
        if (now != last) {
          last = now;
          since = t;
          return false;
        }
        return t - since >= quiet;
      },
      timeout);
}

std::string Tmux::query(const std::string& format) const {
  std::string out = tmux({"display-message", "-p", "-t", kSession, format}).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The pane is dead once the program has closed the terminal; its status comes
// when the server has reaped it. A server built with utempter can miss that
// SIGCHLD (utempter puts in its own handler for a moment while the pane closes),
// leaving the program a zombie and the status unknown: then the server is sent
// a SIGCHLD of its own, which makes it reap every child that has exited.
bool Tmux::exited() const {
  if (!released_) {
    if (query("#{pane_title}") != kEndedTitle) return false;
    int fd = open((dir_ + "/ended").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;  // the shell is not reading the FIFO yet
    ssize_t n = write(fd, "\n", 1);
    close(fd);
    if (n != 1) return false;
    released_ = true;
  }
  std::string s = query("#{pane_dead}:#{pane_dead_status}:#{pid}");
  if (!s.starts_with("1:")) return false;
  std::string rest = s.substr(2);
  std::size_t colon = rest.find(':');
  if (colon == std::string::npos) return false;
  if (colon > 0) return true;
  int server = std::atoi(rest.c_str() + colon + 1);
  if (server > 0) kill(server, SIGCHLD);
  return false;
}

bool Tmux::wait_for_exit(Duration timeout) const {
  return wait_for("the program to exit", [&] { return exited(); }, timeout);
}

bool Tmux::press_until(std::initializer_list<std::string> names, const std::function<bool()>& done,
                       Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Keys sent to a pane whose program has gone can hold up the news of its
    // exit status: once it is dead, only wait.
    if (query("#{pane_title}") == kEndedTitle || query("#{pane_dead}") == "1") {
      auto left = std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now());
      return wait_for("the test's condition, the program having ended", done, std::max(left, Duration(0)));
    }
    keys(names);
    if (poll_until(done, kRepressInterval)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return wait_for("the test's condition", done, Duration(0));
  }
}

std::optional<int> Tmux::exit_status() const {
  if (!exited()) return std::nullopt;
  std::string s = query("#{pane_dead_status}");
  if (s.empty()) return std::nullopt;
  return std::stoi(s);
}

// The pane's own process is the shell that runs the command: the command's
// process is its child.
int Tmux::pane_pid() const {
  std::string s = query("#{pane_pid}");
  if (s.empty()) return -1;
  const std::string children = "/proc/" + s + "/task/" + s + "/children";
  int pid = -1;
  poll_until([&] {
    std::ifstream in(children);
    return static_cast<bool>(in >> pid);
  }, kWait);
  return pid;
}

std::pair<int, int> Tmux::size() const {
  std::string s = query("#{pane_width} #{pane_height}");
  int w = 0, h = 0;
  if (std::sscanf(s.c_str(), "%d %d", &w, &h) != 2) return {0, 0};
  return {w, h};
}

std::pair<int, int> Tmux::cursor() const {
  std::string s = query("#{cursor_x} #{cursor_y}");
  int x = 0, y = 0;
  if (std::sscanf(s.c_str(), "%d %d", &x, &y) != 2) return {0, 0};
  return {x + 1, y + 1};
}

bool Tmux::cursor_visible() const { return query("#{cursor_flag}") == "1"; }

}  // namespace e2e
