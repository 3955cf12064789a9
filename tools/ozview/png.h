// Indexed 8-bit PNG files (colour type 3): the full 256-colour palette, index 0
// transparent (tRNS). Written to a hidden temporary file beside the target and
// renamed into place once complete, so a target is never seen half
// written; a failure removes the temporary file and leaves an old target as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/ozview/reader.h"

namespace ozview {

// Pictures as PNG streams in memory. Each thread that compresses keeps one
// encoder: its buffers serve one picture after another.
class PngEncoder {
 public:
  PngEncoder();
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // The picture (width x height indices at `pixels`) as a whole PNG stream in
  // `out`: an empty string, else what went wrong.
  std::string encode(int width, int height, const std::uint8_t* pixels, const Rgb8Palette& palette,
                     std::vector<std::uint8_t>& out);

  struct State;  // png.cpp's

 private:
  std::unique_ptr<State> state_;
};

// PNG files written together: each compressed and written from any thread
// (one picture per thread at a time) to a file of its own with no name yet (or,
// where the target exists or the system cannot name such files later, a hidden
// temporary name beside it), then, once all are complete, each put in place
// (again from any thread).
// Files not put in place go with the set, and a signal that ends the process
// meanwhile takes them too (discard_unfinished_pngs).
class PngSet {
 public:
  explicit PngSet(std::vector<std::string> targets);
  ~PngSet();
  PngSet(const PngSet&) = delete;
  PngSet& operator=(const PngSet&) = delete;

  // File i written: an empty string, else what went wrong (errno tells why).
  std::string write(std::size_t i, const std::vector<std::uint8_t>& png);
  // File i into place once all are written (from any thread, each file once):
  // an empty string, else "NAME: what" and its error number. Files not put in
  // place go with the set.
  std::string place(std::size_t i, int& error_number);

 private:
  // Gives file i a hidden name beside its target: the unnamed file open as fd,
  // or (fd < 0) a new empty one. The descriptor, else -1 (errno tells why).
  int name_hidden(std::size_t i, int fd);

  std::vector<std::string> targets_, temps_;
  std::vector<int> unnamed_;  // written files that have no name yet, else -1
  std::vector<char> existed_;  // whether the target was there when the file was written
  std::atomic<std::size_t> unnamed_left_{0};  // how many more may be kept open so
  std::unique_ptr<std::atomic<const char*>[]> listed_;  // hidden names in use
};

// Removes the temporary files of the PNG files being written. Safe in a signal
// handler (unlink only), for handlers that end the process.
void discard_unfinished_pngs() noexcept;

// What a PNG holds, for tests and the benchmark's checks: the indices, the
// palette and the transparency of each index. Empty width on failure.
struct PngImage {
  int width = 0, height = 0, bit_depth = 0, colour_type = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> palette;  // 3 bytes per entry
  std::vector<std::uint8_t> alpha;    // tRNS: one per leading entry
};
PngImage read_png(const std::string& path);

}  // namespace ozview
