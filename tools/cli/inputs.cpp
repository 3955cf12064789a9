#include "tools/cli/inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/names.h"

namespace cli {

namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

host::dos::FileId id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

std::string mib(std::int64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// What is wrong with a path that stat() or open() refused.
int refused(const Program& p, const std::string& arg, int e) {
  if (e == ENOENT) return fail(p, arg + ": no such file", exit_codes::kNoInput);
  if (e == ENOTDIR) return fail(p, arg + ": no such file (a part of its path is not a folder)", exit_codes::kNoInput);
  return fail(p, arg + ": cannot be read: " + std::strerror(e), exit_codes::kNoInput);
}

// A plain file, or the message for what it is instead.
int not_plain(const Program& p, const std::string& arg, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return fail(p, arg + ": a folder, not a file", exit_codes::kNoInput);
  const char* kind = S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
  return fail(p, arg + ": not a plain file (" + kind + ")", exit_codes::kNoInput);
}


// A path as typed that is not there may name a file of another case, as DOS's
// names have none: the one entry of its folder whose name differs from the
// last component in case alone. 0 with `found` its path (empty: there is no
// such entry), or the exit code after saying why: two or more of them (no
// guess between files), or a folder that cannot be read to look.
int case_variant(const Program& p, const std::string& arg, std::string& found) {
  found.clear();
  const std::string last(base_name(arg));
  if (last.empty() || last == "." || last == "..") return 0;
  const std::string prefix(dir_part(arg));
  DIR* d = opendir(prefix.empty() ? "." : prefix.c_str());
  if (d == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return fail(p, arg + ": no such file, and its folder cannot be read to look for it in another case: " +
                       std::strerror(errno),
                exit_codes::kNoInput);
  }
  const std::string key = host::dos::upper_ascii(last);
  std::vector<std::string> variants;
  for (;;) {
    errno = 0;  // readdir tells its end from its failure by errno alone
    const dirent* e = readdir(d);
    if (e == nullptr) break;
    // The name itself may be an entry still: a link to nothing.
    if (e->d_name != last && host::dos::upper_ascii(e->d_name) == key) variants.emplace_back(e->d_name);
  }
  const int error = errno;
  closedir(d);
  if (error != 0) {
    return fail(p, arg + ": no such file, and its folder cannot be read to look for it in another case: " +
                       std::strerror(error),
                exit_codes::kNoInput);
  }
  std::sort(variants.begin(), variants.end());
  if (variants.size() > 1) {
    return fail(p, arg + ": no file has this very name, and " + std::to_string(variants.size()) +
                       " differ from it in case alone: " + listed_names(variants),
                exit_codes::kNoInput);
  }
  if (variants.size() == 1) found = prefix + variants.front();
  return 0;
}

// The file a typed input means (`path`: as typed, or its one case variant)
// and what stat says of it; 0, or the exit code after saying why.
int look_up(const Program& p, const std::string& arg, std::string& path, struct stat& st) {
  path = arg;
  if (stat(arg.c_str(), &st) == 0) return 0;
  if (errno != ENOENT) return refused(p, arg, errno);
  if (const int code = case_variant(p, arg, path)) return code;
  if (path.empty()) return refused(p, arg, ENOENT);
  if (stat(path.c_str(), &st) != 0) return refused(p, arg, errno);
  return 0;
}

// Standard input, read whole into a file in memory: the programs read their
// input more than once.
int read_stdin(const Program& p, std::int64_t limit_bytes, std::string_view what, host::dos::AttachedInput& out) {
  if (isatty(STDIN_FILENO) == 1) {
    return usage_error(p, "standard input is a terminal: give the " + std::string(what) +
                              " through a pipe or a redirection, or name its file");
  }
  const int fd = memfd_create("standard input", MFD_CLOEXEC);
  if (fd < 0) return fail(p, std::string("cannot hold standard input: ") + std::strerror(errno), exit_codes::kIoErr);
  std::vector<char> block(1 << 20);
  std::int64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fail(p, std::string("standard input: a read failed: ") + std::strerror(e), exit_codes::kIoErr);
    }
    if (n == 0) break;
    total += n;
    if (total > limit_bytes) {
      ::close(fd);
      return fail(p,
                  "standard input brings more than " + mib(limit_bytes) + ", more than a " + std::string(what) +
                      " may be: name its file instead",
                  exit_codes::kDataErr);
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, block.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        const int e = w < 0 ? errno : EIO;
        ::close(fd);
        return fail(p, std::string("cannot hold standard input: ") + std::strerror(e), exit_codes::kIoErr);
      }
      done += w;
    }
  }
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(p, std::string("cannot hold standard input: ") + std::strerror(e), exit_codes::kIoErr);
  }
  out = {std::string(kStdinShown), {}, fd, total, id_of(st)};
  return 0;
}

}  // namespace

int open_input(const Program& p, const std::string& arg, std::int64_t stdin_limit_bytes, std::string_view what,
               host::dos::AttachedInput& out) {
  if (arg == "-") return read_stdin(p, stdin_limit_bytes, what, out);
  // Looked at before it is opened, so that a device is never opened at all; a
  // FIFO that appears in between does not block the open, and fstat tells.
  struct stat st{};
  std::string path;
  if (const int code = look_up(p, arg, path, st)) return code;
  if (!S_ISREG(st.st_mode)) return not_plain(p, arg, st);
  const int fd = ::open(path.c_str(), kReadFlags);
  if (fd < 0) return refused(p, arg, errno);
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return refused(p, arg, e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_plain(p, arg, st);
  }
  out = {arg, path, fd, static_cast<std::int64_t>(st.st_size), id_of(st)};
  return 0;
}

int look_at_input(const Program& p, const std::string& arg, host::dos::AttachedInput& out) {
  struct stat st{};
  std::string path;
  if (const int code = look_up(p, arg, path, st)) return code;
  if (!S_ISREG(st.st_mode)) return not_plain(p, arg, st);
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return refused(p, arg, errno);
  out = {arg, path, -1, static_cast<std::int64_t>(st.st_size), id_of(st)};
  return 0;
}

}  // namespace cli
