/*
 * Runs a program in a forked child and hands back its exit code and everything it wrote. The
 * output goes to files in a scratch directory of its own, not through pipes, so the child cannot
 * block on a full pipe and the working directory under test gains no files. The parent reads those
 * files only after the child has ended.
 */
#include "tests/cli/run_tool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/scratch.h"

namespace testing_support {

ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                 bool new_session) {
  ScratchDir capture;
  const std::string out_path = capture.file("out");
  const std::string err_path = capture.file("err");
  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_s, so that vector must be complete before this loop and must not
  // change until execv. The closing null ends the list, as execv requires.
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (new_session) setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The capture files are opened before chdir, so their paths do not depend on cwd; a relative
    // binary path, however, is resolved from cwd. _exit leaves without running the exit handlers
    // copied from the parent.
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  // A wait interrupted by a signal is started again.
  while (waitpid(pid, &status, 0) < 0) {
  }
  ToolRun r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

std::string tool_path(const std::string& name) {
  const std::string dir = name == "zarnpack" ? "/tools/zarnpack/" : name == "ozview" ? "/tools/ozview/" : "/tools/converters/";
  return std::string(OZ_BINARY_DIR) + dir + name;
}

}  // namespace testing_support
