// The files ozview reads: a file whole, a member of a WAD archive, the palette
// file beside a picture, and a sprite file left on disk for the threads that
// decode its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ozview {

// The directory part of a path ("." for none, "/" for the root), its last
// component, and that component without its extension (a leading dot is no
// extension).
std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);
std::string stem_of(const std::string& name);

// The whole file; nothing, with `error` set to what the system said, when it
// cannot be read or is a directory.
std::optional<std::vector<std::uint8_t>> read_whole(const std::string& path, std::string& error);

// A member of a WAD archive, found by the engine's lookup: the names as the file
// services take them (in code page 437). Nothing when the archive holds no such
// member or the name holds a "/".
std::optional<std::vector<std::uint8_t>> read_member(const std::string& archive, const std::string& member);

// The palette file of the same stem beside a file: STEM.pal in any case, the
// exact spelling first, then the first in byte order.
std::optional<std::string> palette_beside(const std::string& path);

// A sprite file or library left on disk: its records are read by the threads
// that decode them, so that the run does not wait for the whole file first.
class SpriteFileOnDisk {
 public:
  // The file at `path` when it is a regular file that begins as a sprite record
  // does; else nothing (and the file is read whole, as any other).
  static std::unique_ptr<SpriteFileOnDisk> open(const std::string& path);
  ~SpriteFileOnDisk();
  SpriteFileOnDisk(const SpriteFileOnDisk&) = delete;
  SpriteFileOnDisk& operator=(const SpriteFileOnDisk&) = delete;

  std::size_t size() const { return size_; }
  // All of `n` bytes at `at`, or as many as there are: how many.
  std::size_t read_at(std::uint8_t* to, std::size_t n, std::size_t at) const;

 private:
  SpriteFileOnDisk() = default;
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace ozview
