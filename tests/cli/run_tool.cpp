/*
 * Runs a program as a child process with its streams, user, session and limits set from a
 * ToolSetup, and gives back its exit code, output and peak memory. The short run_tool overload
 * fills a ToolSetup and calls the long one, which forks, feeds stdin, waits for the end and only
 * then reads what was captured. Captured output goes to files in a scratch folder, not to pipes,
 * so a child that writes a lot cannot block on a parent that is not reading. wait_until only
 * watches for the end or kills at the deadline; reaping is left to run_tool, which needs the
 * status and usage from wait4.
 */
#include "tests/cli/run_tool.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/support/scratch.h"

namespace testing_support {

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kNobody = "65534";

// Waits until the child pid has ended (true; it stays to be reaped) or the
// deadline has passed (false: its process group is killed).
bool wait_until(pid_t pid, int deadline_ms) {
  // A pidfd becomes readable when its process ends, so poll can wait with a timeout and leave the
  // child unreaped.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, deadline_ms)) < 0 && errno == EINTR) {
    }
    close(pidfd);
    if (ready > 0) return true;
  } else {
    // No pidfd: looked at every few milliseconds.
    siginfo_t info{};
    for (int waited_ms = 0; waited_ms < deadline_ms; waited_ms += 5) {
      info.si_pid = 0;
      // WNOWAIT keeps the child for wait4. With WNOHANG a result of 0 may also mean that nothing
      // has ended yet, so si_pid, cleared before each call, tells the two apart.
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
        return true;
      }
      usleep(5000);
    }
  }
  // The negative pid reaches the whole group the child leads; the second kill covers a child that
  // has not made its group yet.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  return false;
}

}  // namespace

ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                 bool new_session) {
  ToolSetup setup;
  setup.new_session = new_session;
  return run_tool(binary, args, cwd, setup);
}

ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                 const ToolSetup& setup) {
  ScratchDir capture;
  const std::string out_path = capture.file("out");
  const std::string err_path = capture.file("err");
  std::vector<std::string> argv_s;
  // Only root can change user, so for anyone else as_nobody has no effect and the binary is
  // started directly.
  const bool nobody = setup.as_nobody && geteuid() == 0;
  if (nobody) argv_s = {kSetpriv, std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody, "--clear-groups"};
  argv_s.push_back(binary);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into argv_s, so they are taken once it is complete: a later push_back
  // could move the strings.
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pipe[2] = {-1, -1};
  if (setup.stdin_bytes && pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
  int out_pipe[2] = {-1, -1};
  if (setup.stdout_closed && pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  int pty_master = -1;
  int pty_slave = -1;
  if ((setup.stdout_terminal || setup.stdin_terminal) && openpty(&pty_master, &pty_slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  if (setup.stdout_closed) close(out_pipe[0]);  // the reader is gone before the child writes

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // setsid already makes the child a group leader, so setpgid is needed only without it, and
    // only for a deadline that may have to kill the group.
    if (setup.new_session) setsid();
    else if (setup.deadline_ms >= 0) setpgid(0, 0);
    const int in = setup.stdin_bytes      ? in_pipe[0]
                   : setup.stdin_terminal ? pty_slave
                                          : open(setup.stdin_path.empty() ? "/dev/null" : setup.stdin_path.c_str(),
                                                 O_RDONLY);
    int out;
    if (setup.stdout_closed) out = out_pipe[1];
    else if (setup.stdout_terminal) out = pty_slave;
    else if (!setup.stdout_path.empty()) out = open(setup.stdout_path.c_str(), O_WRONLY);
    else out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // If the child kept its copy of the write end, its stdin would never come to an end.
    if (setup.stdin_bytes) close(in_pipe[1]);
    for (const std::string& e : setup.env) putenv(const_cast<char*>(e.c_str()));
    // Resource limits survive execv, and setting them after the fork leaves the test process
    // unlimited.
    if (setup.address_space_bytes > 0) {
      const rlimit limit{static_cast<rlim_t>(setup.address_space_bytes), static_cast<rlim_t>(setup.address_space_bytes)};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (setup.file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (setup.stdin_bytes) {
    // A child that stops reading early is no failure of the test process.
    struct sigaction ignore{};
    struct sigaction previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    // With this copy of the read end closed, a child that exits early makes write fail instead of
    // blocking on a full pipe.
    close(in_pipe[0]);
    std::size_t done = 0;
    while (done < setup.input.size()) {
      const ssize_t n = write(in_pipe[1], setup.input.data() + done, setup.input.size() - done);
      if (n <= 0) break;  // the child stopped reading
      done += static_cast<std::size_t>(n);
    }
    close(in_pipe[1]);
    sigaction(SIGPIPE, &previous, nullptr);
  }
  if (setup.stdout_closed) close(out_pipe[1]);
  if (pty_slave >= 0) close(pty_slave);
  ToolRun r;
  if (setup.deadline_ms >= 0) r.timed_out = !wait_until(pid, setup.deadline_ms);
  int status = 0;
  rusage usage{};
  // Tried again when a signal interrupts it. After a kill at the deadline the status is that of
  // signal 9, so the code becomes 128 + 9 = 137.
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  // Closed only after the child has ended: without a master, its writes to the terminal would
  // fail.
  if (pty_master >= 0) close(pty_master);
  r.max_rss_kb = usage.ru_maxrss;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!setup.stdout_closed && !setup.stdout_terminal && setup.stdout_path.empty()) r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

std::string nobody_unavailable() {
  if (geteuid() != 0) return {};
  if (access(kSetpriv, X_OK) != 0) return "runs as root and setpriv is not installed";
  ToolSetup setup;
  setup.as_nobody = true;
  // A real run is tried because setpriv alone is not enough: nobody must also be able to reach and
  // execute the file in the build folder.
  if (run_tool(tool_path("zarnpack"), {"--version"}, "/", setup).code != 0) {
    return "runs as root and the user nobody cannot run the programs where they were built";
  }
  return {};
}

std::string tool_path(const std::string& name) {
  const std::string dir = name == "zarnpack" ? "/tools/zarnpack/" : name == "ozview" ? "/tools/ozview/" : "/tools/converters/";
  return std::string(OZ_BINARY_DIR) + dir + name;
}

}  // namespace testing_support
