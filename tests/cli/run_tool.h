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
};

ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd = ".",
                 bool new_session = false);

// The real programs of this build.
std::string tool_path(const std::string& name);

}  // namespace testing_support
