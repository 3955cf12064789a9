/*
 * Gives a test its own temporary directory and reads and writes whole files as raw bytes.
 * ScratchDir creates the directory when constructed and removes the whole tree when destroyed; its
 * file methods put the directory's path in front of a name and pass the work to the free
 * functions. Failing to create the directory or open a file throws, while a failed removal is
 * ignored.
 */
#include "tests/support/scratch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/oztest.XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer ending in
  // NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all reports failure without throwing a filesystem error, which would
  // end the program if it left a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const { write_file(file(name), bytes); }
std::string ScratchDir::read(const std::string& name) const { return read_file(file(name)); }
bool ScratchDir::exists(const std::string& name) const {
  struct stat st{};
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return lstat(file(name).c_str(), &st) == 0;
}

std::vector<std::string> ScratchDir::list() const { return list_dir(path_); }

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
  // The iterator gives names in no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string le16(int v) {
  std::string s(2, '\0');
  // Low byte first: 320 becomes 40 01. Bits above the low 16 are dropped.
  s[0] = static_cast<char>(v & 0xFF);
  s[1] = static_cast<char>((v >> 8) & 0xFF);
  return s;
}

std::string le32(std::int64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string source_dir() {
#ifdef OZ_SOURCE_DIR
  return OZ_SOURCE_DIR;
#else
  return ".";
#endif
}

std::string test_data(const std::string& relative) { return source_dir() + "/tests/data/" + relative; }

}  // namespace testing_support
