// Runs a program as a child process, the way a build script does: stdin from
// /dev/null, stdout and stderr collected, in a chosen directory, optionally in a
// new session without a controlling terminal.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ToolRun {
  int code = -1;  // exit code; 128 + n after signal n
  std::string out;
  std::string err;
  bool timed_out = false;  // killed at ToolSetup::deadline_ms (code is then 128 + SIGKILL)
  long max_rss_kb = 0;     // the peak resident memory of the child (and its waited-for children)
};

// How the child's standard streams and limits are set up.
struct ToolSetup {
  bool new_session = false;    // no controlling terminal
  bool stdin_bytes = false;    // stdin: a pipe that brings `input`, then its end
  std::string input;
  std::string stdin_path;      // stdin: this file or device (/dev/zero: a stream without end)
  std::string stdout_path;     // stdout: this file (/dev/full), not collected
  bool stdout_closed = false;  // stdout: a pipe whose reader has gone
  bool stdout_terminal = false;  // stdout: a pseudo-terminal
  bool stdin_terminal = false;   // stdin: a pseudo-terminal
  long file_size_limit = -1;   // RLIMIT_FSIZE in bytes (a "full disk" for one file)
  bool as_nobody = false;      // run as the user nobody (only when root: see nobody_available())
  std::vector<std::string> env;  // NAME=value added to the environment
  // Past this many milliseconds the child and everything it started are
  // killed (-1: it may take as long as it takes): a hang fails the test that
  // set it, not the suite. The child leads a process group of its own then.
  int deadline_ms = -1;
  long long address_space_bytes = 0;  // RLIMIT_AS of the child (0: as it is)
};

ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd = ".",
                 bool new_session = false);
ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                 const ToolSetup& setup);

// Whether a run as_nobody means anything: as root it takes setpriv, as
// another user permissions hold anyway. Empty: available; else why not.
std::string nobody_unavailable();

// The real programs of this build.
std::string tool_path(const std::string& name);

}  // namespace testing_support
