/*
 * Holds the controlling terminal as a device, with signal handlers that can give it back to the
 * shell at any moment. A handler gets no object, so open() and set_reset_sequence() leave the
 * descriptor, the shell's modes and the reset bytes in file-level variables, which makes this
 * state one per process. Handlers that let the program go on set flags, which ordinary code
 * collects through the pending, take and request calls. Both calls that fill that state come
 * before install_handlers(). Apart from this, exchange() runs a timed question and answer under
 * temporary modes of its own.
 */
#include "platform/terminal/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/dos.h"
#include "platform/ending_signals.h"

namespace host::terminal {

namespace {

// What the handlers use; all of it is set before they are installed.
int g_fd = -1;
termios g_shell_modes{};
bool g_have_modes = false;
char g_reset[512];
std::size_t g_reset_len = 0;

volatile std::sig_atomic_t g_exit_code = 0;
volatile std::sig_atomic_t g_resize = 0;
volatile std::sig_atomic_t g_resumed = 0;

// Async-signal-safe: write(), tcflush() and tcsetattr() only. Keys still waiting
// (the rest of an escape sequence) are dropped, so the shell does not read them.
void restore_from_handler() {
  if (g_fd < 0) return;
  std::size_t done = 0;
  // A write may take only part of the bytes, so the loop goes on from where the last one ended;
  // any error but an interruption gives up, and the modes are still restored below.
  while (done < g_reset_len) {
    ssize_t n = ::write(g_fd, g_reset + done, g_reset_len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  tcflush(g_fd, TCIFLUSH);
  if (g_have_modes) tcsetattr(g_fd, TCSADRAIN, &g_shell_modes);
}

// The first signal only records its code, SIGINT (2) giving 130; a nonzero code found here means
// that an earlier request is still pending.
void on_ending_signal(int sig) {
  int saved_errno = errno;
  if (g_exit_code != 0) {  // asked before and not yet ended: end now
    host::dos::discard_unfinished_outputs();
    restore_from_handler();
    _exit(128 + sig);
  }
  g_exit_code = 128 + sig;
  errno = saved_errno;
}

void on_fatal_signal(int sig) {
  host::dos::discard_unfinished_outputs();
  restore_from_handler();
  // The signal is blocked while its own handler runs, so the raised one stays pending and takes
  // the default action as this handler returns.
  std::signal(sig, SIG_DFL);
  raise(sig);
}

void on_stop(int) {
  int saved_errno = errno;
  restore_from_handler();
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  // SIGTSTP is blocked inside its own handler; without unblocking it, the raise below would not
  // stop the process at this point.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);  // stops here until CONT
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
  g_resumed = 1;
  errno = saved_errno;
}

void on_continue(int) { g_resumed = 1; }
void on_resize(int) { g_resize = 1; }

void handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a key wait wakes up to look at the flags
  sigaction(sig, &sa, nullptr);
}

}  // namespace

Tty::~Tty() {
  remove_handlers();
  if (fd_ >= 0) ::close(fd_);
  if (g_fd == fd_) g_fd = -1;
}

bool Tty::open() {
  fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return false;
  g_fd = fd_;
  g_have_modes = tcgetattr(fd_, &g_shell_modes) == 0;
  return true;
}

void Tty::set_reset_sequence(const std::string& seq) {
  g_reset_len = 0;
  // Keep only what fits; padding ("$<5>") is no terminal's business today.
  for (std::size_t i = 0; i < seq.size() && g_reset_len < sizeof g_reset; ++i) {
    if (seq[i] == '$' && i + 1 < seq.size() && seq[i + 1] == '<') {
      std::size_t end = seq.find('>', i);
      if (end != std::string::npos) {
        // The loop's own ++i then steps past the '>': of "A$<5>B" only "AB" is kept. A "$<" with
        // no '>' after it is copied as it stands.
        i = end;
        continue;
      }
    }
    g_reset[g_reset_len++] = seq[i];
  }
}

void Tty::install_handlers() {
  g_exit_code = 0;
  g_resize = 0;
  g_resumed = 0;
  for (int sig : kEndingSignals) handle(sig, on_ending_signal);
  for (int sig : kFatalSignals) handle(sig, on_fatal_signal);
  handle(SIGTSTP, on_stop);
  handle(SIGCONT, on_continue);
  handle(SIGWINCH, on_resize);
  handlers_ = true;
}

void Tty::remove_handlers() {
  if (!handlers_) return;
  for (int sig : kEndingSignals) std::signal(sig, SIG_DFL);
  for (int sig : kFatalSignals) std::signal(sig, SIG_DFL);
  for (int sig : {SIGTSTP, SIGCONT, SIGWINCH}) std::signal(sig, SIG_DFL);
  handlers_ = false;
}

int Tty::pending_exit_code() { return g_exit_code; }
void Tty::request_exit(int code) {
  if (g_exit_code == 0) g_exit_code = code;
}

bool Tty::take_resize() {
  if (g_resize == 0) return false;
  // Cleared before the caller acts on it, so a resize that arrives during that work sets the flag
  // again and is seen at the next look.
  g_resize = 0;
  return true;
}

bool Tty::take_resumed() {
  if (g_resumed == 0) return false;
  g_resumed = 0;
  return true;
}

void Tty::suspend() {
  if (g_fd < 0) return;
  raise(SIGTSTP);
  g_resumed = 1;  // also when the stop was refused (an orphaned process group)
}

void Tty::write_all(const std::string& bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string Tty::exchange(std::string_view query, int timeout_ms,
                          const std::function<bool(std::string_view)>& complete) const {
  std::string answer;
  termios saved{};
  if (fd_ < 0 || tcgetattr(fd_, &saved) != 0) return answer;
  const EndingSignalsHeld held({SIGTSTP});
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With both at 0 a read returns at once with what is there; the waiting is left to poll, which
  // knows the deadline.
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &quiet) == 0) {
    write_all(std::string(query));
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // Worked out anew each round, so pieces and interruptions do not extend the wait: with a
      // timeout of 1000 and 300 ms gone, poll gets at most 700.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (p.revents & POLLIN) == 0) break;
      char buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
      // The test sees all bytes so far, as an answer may come in pieces. The size check bounds
      // endless input: the answer ends at 4096 + 256 bytes at most.
      if (complete(answer) || answer.size() > 4096) break;
    }
  }
  tcsetattr(fd_, TCSANOW, &saved);
  return answer;
}

}  // namespace host::terminal
