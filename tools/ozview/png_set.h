// A set of PNG files written together: the pictures decoded and compressed, and
// the files made, written and completed, by worker threads; once every file is
// complete, all are put in place. Until then none is, so a run that fails or is
// ended by a signal leaves the old files as they were and nothing of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/ozview/reader.h"

namespace ozview {

// What one PNG file shows.
struct Image {
  int width = 0, height = 0;
  const std::uint8_t* pixels = nullptr;
  const Rgb8Palette* colours = nullptr;
};

// A worker's own buffers, used again from one picture to the next.
struct Scratch {
  Picture picture;
  std::vector<std::uint8_t> bytes;
};

// Image i, decoded into the worker's `scratch` where it must be: false when it
// cannot be had, and then neither it nor any after it is written. Called on the
// workers, each i once.
using ImageSource = std::function<bool(std::size_t i, Scratch& scratch, Image& out)>;

// Called on the thread that runs the set, in the order of the files, once file
// `file` is complete and before any file is put in place: a seam for tests that
// end a run there.
using PngWritten = std::function<void(std::size_t file)>;

// The files `targets` (in DIR, which must be a directory) from `source`, up to
// the first image that cannot be had: how many could be is `available`. The exit
// code; a failure is reported on stderr for the first file that failed, as a
// run one by one would report it, and the files after it are not made.
int write_png_set(const std::string& dir, const std::vector<std::string>& targets, const ImageSource& source,
                  std::size_t& available, const PngWritten& written);

}  // namespace ozview
