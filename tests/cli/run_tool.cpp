#include "tests/cli/run_tool.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/support/scratch.h"

namespace testing_support {

ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                 bool new_session) {
  ToolOptions o;
  o.cwd = cwd;
  o.new_session = new_session;
  return run_tool(binary, args, o);
}

ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args, const ToolOptions& options) {
  ScratchDir capture;
  const std::string out_path = options.stdout_path.empty() ? capture.file("out") : options.stdout_path;
  const std::string err_path = capture.file("err");
  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A feeder process for a pipe on stdin: the file's bytes, then the end.
  int pipe_fds[2] = {-1, -1};
  pid_t feeder = -1;
  if (options.stdin_through_pipe) {
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    feeder = fork();
    if (feeder < 0) throw std::runtime_error("fork failed");
    if (feeder == 0) {
      signal(SIGPIPE, SIG_DFL);
      close(pipe_fds[0]);
      const int in = open(options.stdin_path.c_str(), O_RDONLY);
      char buf[65536];
      ssize_t n = 0;
      while (in >= 0 && (n = read(in, buf, sizeof buf)) > 0) {
        if (write(pipe_fds[1], buf, static_cast<std::size_t>(n)) != n) break;
      }
      _exit(0);
    }
    close(pipe_fds[1]);
  }

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.new_session) setsid();
    const int in = options.stdin_through_pipe ? pipe_fds[0] : open(options.stdin_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(options.cwd.c_str()) != 0) _exit(127);
    if (options.address_space_bytes > 0) {
      const rlimit limit{static_cast<rlim_t>(options.address_space_bytes),
                         static_cast<rlim_t>(options.address_space_bytes)};
      setrlimit(RLIMIT_AS, &limit);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (options.stdout_closed) close(1);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  if (options.stdin_through_pipe) close(pipe_fds[0]);
  int status = 0;
  ToolRun r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_s);
  for (;;) {
    const pid_t w = waitpid(pid, &status, options.timeout_s > 0 ? WNOHANG : 0);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (options.timeout_s > 0 && std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    if (w == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (feeder > 0) {
    kill(feeder, SIGKILL);
    waitpid(feeder, nullptr, 0);
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = options.stdout_path.empty() ? read_file(out_path) : std::string();
  r.err = read_file(err_path);
  return r;
}

std::string tool_path(const std::string& name) {
  const std::string dir = name == "zarnpack" ? "/tools/zarnpack/" : name == "ozview" ? "/tools/ozview/" : "/tools/converters/";
  return std::string(OZ_BINARY_DIR) + dir + name;
}

}  // namespace testing_support
