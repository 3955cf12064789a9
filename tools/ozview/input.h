// The files ozview reads. Each input is opened once and read through that one
// descriptor: a regular file by its offsets (pread), so that a reader takes only
// the bytes it needs; standard input, when it is a pipe or a device, read whole
// first, up to kStreamLimitBytes. A device, a FIFO or a socket given by name is
// refused before it is opened, and opened without blocking in case it takes the
// name's place meanwhile: a FIFO without a writer, /dev/zero or a terminal never
// holds the run up.
//
//   given        what it is                     read
//   a name       a regular file                 through its descriptor, by offset
//   a name       a directory, device, FIFO,     refused (66)
//                socket, or a link to one
//   -            a regular file (redirected)    as a named one, from where it stands
//   -            a pipe, a device, a socket     whole, up to kStreamLimitBytes (past: 65)
//   -            a terminal                     refused (64: a usage error)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ozview {

// The most of a stream that is read: the largest input of any kind a game uses
// is far below it (a WAD archive may be larger: give it as a file).
inline constexpr std::size_t kStreamLimitBytes = std::size_t{64} << 20;

// The directory part of a path ("." for none, "/" for the root), its last
// component, and that component without its extension (a leading dot is no
// extension).
std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);
std::string stem_of(const std::string& name);

// Why an input could not be had: the message (naming it) and the exit code.
struct InputFailure {
  std::string text;
  int code = 0;
};

// The bytes of an input, or of a part of one (an archive's member). Copies
// share the one descriptor or buffer.
class Input {
 public:
  // Opens path ("-": standard input, `shown` says how messages name it).
  static std::optional<Input> open(const std::string& path, InputFailure& failure);
  // Bytes already in memory, as a stream's are (for tests and fuzzing).
  static Input from_bytes(std::vector<std::uint8_t> bytes, std::string shown);

  // How messages name it: the path as given, or "standard input".
  const std::string& shown() const;
  bool is_stdin() const;
  std::size_t size() const { return size_; }
  // Up to n bytes from `at` into `to`: how many there were (fewer at the end,
  // or when the file shrank or could not be read: then error() is set).
  std::size_t read_at(std::uint8_t* to, std::size_t n, std::size_t at) const;
  // All of it, read on the first call (a stream's bytes are not copied).
  std::span<const std::uint8_t> bytes() const;
  // The first n bytes (or all there are).
  std::vector<std::uint8_t> head(std::size_t n) const;
  // size bytes from `at` (within this one) as an input of their own.
  Input part(std::size_t at, std::size_t size) const;
  // The errno value of the first read that failed (0: none).
  int error() const;

  struct Opened;  // input.cpp's

 private:
  std::shared_ptr<Opened> opened_;
  std::size_t base_ = 0, size_ = 0;
  mutable std::shared_ptr<const std::vector<std::uint8_t>> whole_;  // bytes() of a file
};

}  // namespace ozview
