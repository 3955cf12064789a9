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

// PNG files written together: each to its hidden temporary file (from any
// thread, one picture per thread at a time), then, once all are complete, each
// renamed into place. Temporary files not put in place go with the set, and a
// signal that ends the process meanwhile takes them too (discard_unfinished_pngs).
class PngSet {
 public:
  explicit PngSet(std::vector<std::string> targets);
  ~PngSet();
  PngSet(const PngSet&) = delete;
  PngSet& operator=(const PngSet&) = delete;

  // Creates every temporary file, in order, from one thread (one thread making
  // entries in the directory is faster than several contending for it), while
  // others may already be in write(): an empty string, else "NAME: what" of the
  // first that failed (errno tells why). Must be called once for every set.
  std::string create_all();
  // Picture i compressed, then written into its temporary file once create_all
  // has made it: an empty string, else what went wrong (errno tells why).
  std::string write(std::size_t i, int width, int height, const std::vector<std::uint8_t>& pixels,
                    const Rgb8Palette& palette);
  // Every written file into place, in order: an empty string, else "NAME: what"
  // of the first that failed, and its error number.
  std::string place(int& error_number);

 private:
  std::string create(std::size_t i, const std::string& tag);

  static constexpr std::size_t kCreationFailed = ~(~std::size_t{0} >> 1);
  std::vector<std::string> targets_, temps_;
  std::vector<int> fds_;  // created and not yet written
  // How many files create_all has made, kCreationFailed added when it stopped
  // at one; the error number then.
  std::atomic<std::size_t> created_{0};
  int create_error_ = 0;
  std::unique_ptr<std::atomic<const char*>[]> listed_;
};

// One file the same way. An empty string on success, else what went wrong.
std::string write_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& pixels,
                      const Rgb8Palette& palette);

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
