#include "tools/ozview/input.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/sprite_format.h"
#include "engine/engine.h"
#include "platform/codepage.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/program.h"
#include "tools/ozview/reader.h"

namespace ozview {

std::string dir_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem_of(const std::string& name) {
  const std::string base = base_of(name);
  const auto dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::optional<std::vector<std::uint8_t>> read_whole(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = "is a directory";
    return std::nullopt;
  }
  // A byte more than the file holds, so that its end is seen without growing
  // the buffer (which would copy the whole file once more).
  std::vector<std::uint8_t> bytes(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 0);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(std::max<std::size_t>(bytes.size() * 2, 4096));  // grown, or not regular
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

std::optional<std::vector<std::uint8_t>> read_member(const std::string& archive, const std::string& member) {
  if (member.find('/') != std::string::npos) return std::nullopt;
  // The names as the file services take them: in the code page (the shell's
  // UTF-8 converted; a name the code page cannot spell is not found).
  const std::string archive_name = host::utf8_to_codepage(base_of(archive), 437).value_or(base_of(archive));
  const std::string member_name = host::utf8_to_codepage(member, 437).value_or(member);
  // The engine's lookup runs on a machine of its own whose directory is the
  // archive's. A lookup that fails ends that machine's program (error 2), not
  // this one.
  std::vector<std::uint8_t> bytes;
  bool found = false;
  host::Machine m;
  m.dos.cwd = dir_of(archive);
  const int code = host::run_program(m, [&] {
    kt_usewad(archive_name);
    host::dos::File f;
    const std::int32_t size = kt_searchinwad(f, member_name);
    if (size > 0) {
      bytes.resize(static_cast<std::size_t>(size));
      bytes.resize(host::dos::block_read(f, bytes.data(), bytes.size()));
    }
    host::dos::close(f);
    (void)host::dos::io_result();  // a member cut short by the archive's end is still read
    found = true;
  });
  if (code != 0 || !found) return std::nullopt;
  return bytes;
}

std::optional<std::string> palette_beside(const std::string& path) {
  const std::string dir = dir_of(path), stem = stem_of(path);
  const std::string want = host::dos::upper_ascii(stem + ".pal");
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> found;
  while (dirent* e = readdir(d)) {
    if (host::dos::upper_ascii(e->d_name) == want) found.emplace_back(e->d_name);
  }
  closedir(d);
  if (found.empty()) return std::nullopt;
  // The exact spelling first, then the first in byte order, as names are found elsewhere.
  std::sort(found.begin(), found.end());
  auto exact = std::find(found.begin(), found.end(), stem + ".pal");
  return (dir == "." && path.find('/') == std::string::npos ? "" : dir + "/") + (exact != found.end() ? *exact : found[0]);
}

std::unique_ptr<SpriteFileOnDisk> SpriteFileOnDisk::open(const std::string& path) {
  std::unique_ptr<SpriteFileOnDisk> f(new SpriteFileOnDisk);
  f->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (f->fd_ < 0 || ::fstat(f->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  std::uint8_t start[sprite_format::kMagic.size()] = {};
  const std::size_t got = f->read_at(start, sizeof start, 0);
  if (identify(std::span<const std::uint8_t>(start, got)) != Kind::Library) return nullptr;
  f->size_ = static_cast<std::size_t>(st.st_size);
  return f;
}

SpriteFileOnDisk::~SpriteFileOnDisk() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t SpriteFileOnDisk::read_at(std::uint8_t* to, std::size_t n, std::size_t at) const {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, to + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace ozview
