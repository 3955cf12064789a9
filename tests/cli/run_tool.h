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
  bool timed_out = false;  // killed after ToolOptions::timeout_s
};

ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd = ".",
                 bool new_session = false);

// The same with more of the child's surroundings chosen.
struct ToolOptions {
  std::string cwd = ".";
  bool new_session = false;
  std::string stdin_path = "/dev/null";  // opened as stdin (a file, a device, a terminal)
  bool stdin_through_pipe = false;       // stdin_path's bytes fed through a pipe instead
  std::string stdout_path;               // opened as stdout; empty: collected
  bool stdout_closed = false;
  int timeout_s = 0;                  // past it the child is killed (0: no limit)
  long long address_space_bytes = 0;  // RLIMIT_AS of the child (0: as it is)
};
ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args, const ToolOptions& options);

// The real programs of this build.
std::string tool_path(const std::string& name);

}  // namespace testing_support
