// The host's start-up failures: each ends with a code of its own, outside every
// code the programs give, and one line on stderr that points at batch use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/terminal/terminal.h"

extern char* program_invocation_short_name;

namespace {

constexpr int kNoPty = -2;

struct Outcome {
  int code = -1;
  std::string err;
};

// Runs a program on the terminal in a child process of its own session: with
// no controlling terminal, or with a pseudo-terminal of the given TERM.
Outcome start_in_child(bool with_terminal, const char* term) {
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return {};
  int master = -1, slave = -1;
  if (with_terminal) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return {kNoPty, {}};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (with_terminal) {
      ioctl(slave, TIOCSCTTY, 0);
      setenv("TERM", term, 1);
    }
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    const int code = host::run_on_terminal([] {});
    _exit(code);
  }
  close(err_pipe[1]);
  if (slave >= 0) close(slave);
  Outcome o;
  char buf[512];
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) o.err.append(buf, static_cast<std::size_t>(n));
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (master >= 0) close(master);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

TEST(HostStart, FailuresHaveTheirOwnCodesAndOneLine) {
  struct Case {
    const char* what;
    bool with_terminal;
    const char* term;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"no terminal", false, "", host::kExitNoTerminal, "no terminal to draw on"},
      {"unknown type", true, "no-such-terminal-type", host::kExitUnknownTerminal, "\"no-such-terminal-type\" is not known"},
      {"no cursor addressing", true, "dumb", host::kExitTerminalSetup, "cannot place the cursor"},
  };
  const std::string self = program_invocation_short_name;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = start_in_child(c.with_terminal, c.term);
    if (o.code == kNoPty) {
      std::printf("skipped: no pseudo-terminal to start on (%s)\n", c.what);
      continue;
    }
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_TRUE(o.err.starts_with(self + ": ")) << o.err;
    EXPECT_NE(o.err.find("'" + self + " --help' for use in batch jobs"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;  // one line
  }
  // Outside every code the programs give: 0, 1..7 and 10, the run time's I/O
  // errors, the command line's 64..66, 128 + a signal.
  for (int code : {host::kExitNoTerminal, host::kExitUnknownTerminal, host::kExitTerminalSetup}) {
    EXPECT_TRUE(code > 66 && code < 100) << code;
  }
}

}  // namespace
