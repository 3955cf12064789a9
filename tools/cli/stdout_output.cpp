/*
 * Holds the output in a private temporary folder until the run's code is known, then copies it to
 * standard output in blocks. folder_ carries the state: open sets it, remove clears it, and while
 * it is empty finish only passes the code through. A caller therefore opens before the run and
 * finishes after it.
 */
#include "tools/cli/stdout_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace cli {

StdoutOutput::~StdoutOutput() { remove(); }

void StdoutOutput::remove() noexcept {
  // Empty before open, after a failed open and after an earlier remove, so the destructor can
  // follow finish without deleting twice.
  if (folder_.empty()) return;
  ::unlink(file().c_str());
  ::rmdir(folder_.c_str());
  folder_.clear();
}

int StdoutOutput::refuse_terminal(const Program& p) {
  if (isatty(STDOUT_FILENO) != 1) return 0;
  return usage_error(p, "standard output is a terminal: send the output to a file or a pipe");
}

int StdoutOutput::open(const Program& p, std::string_view name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp")) + "/" +
                        std::string(p.name) + "-stdout.XXXXXX";
  // mkdtemp replaces the six X in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    return fail(p, "no folder for the output bound for standard output: " + pattern + ": " + std::strerror(errno),
                exit_codes::kCantCreate);
  }
  folder_ = buf.data();
  name_ = std::string(name);
  return 0;
}

OutputName StdoutOutput::name() const {
  return {folder_, std::string(kStdoutShown) + " (by way of " + folder_ + "/)", name_};
}

int StdoutOutput::finish(const Program& p, int code) {
  if (folder_.empty() || code != 0) {
    remove();
    return code;
  }
  // The file goes from the disk at once: only the descriptor holds it now.
  const int fd = ::open(file().c_str(), O_RDONLY | O_CLOEXEC);
  // Kept before remove(), whose unlink and rmdir may overwrite errno.
  const int open_error = errno;
  remove();
  if (fd < 0) {
    return fail(p, std::string("the output for standard output is gone: ") + std::strerror(open_error),
                exit_codes::kIoErr);
  }
  std::vector<char> block(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fail(p, std::string("the output for standard output cannot be read back: ") + std::strerror(e),
                  exit_codes::kIoErr);
    }
    if (n == 0) break;
    // write_stdout has already said why, so only the code is returned.
    if (!write_stdout(p, std::string_view(block.data(), static_cast<std::size_t>(n)))) {
      ::close(fd);
      return exit_codes::kIoErr;
    }
  }
  ::close(fd);
  return 0;
}

}  // namespace cli
