// Test helpers: a scratch directory that goes away with the test, and whole-file
// reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  std::vector<std::string> list() const;  // sorted names

 private:
  std::string path_;
};

// The names in a directory, sorted (hidden ones included).
std::vector<std::string> list_dir(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// Bytes of a little-endian integer.
std::string le16(int v);
std::string le32(std::int64_t v);
// Whether `needle` is somewhere in `hay` (a message, a listing).
inline bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }
// The project's source directory, and a sample file under tests/data/.
std::string source_dir();
std::string test_data(const std::string& relative);

}  // namespace testing_support
