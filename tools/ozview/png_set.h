// A set of PNG files written together: the pictures decoded and compressed, and
// the files made, written and completed, by worker threads, each file as soon as
// its picture is had (so that no more pictures are held than there are
// workers); once every file is complete, the set takes its names in one commit
// (platform/output_set.h): all the new files, or, after a failure or an ending
// signal, none of them and every old file as it was.
//
// The folder is made first where it is missing (as mkdir -p makes it) and
// locked for the run (a second run into it waits). Each file records the input
// it was made from (the extended attribute user.ozview.source); a run that
// would replace a file made from another input is refused before anything is
// written, so that two inputs of the same stem never take each other's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/ozview/reader.h"

namespace ozview {

// The extended attribute that names a PNG file's input.
inline constexpr char kSourceAttribute[] = "user.ozview.source";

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
// workers, each i once; a source whose pictures must be decoded in order may
// wait there for the calls of the pictures before it (each is made).
using ImageSource = std::function<bool(std::size_t i, Scratch& scratch, Image& out)>;

// Called on the thread that runs the set, in the order of the files, once file
// `file` is complete and before any file is put in place: a seam for tests that
// end a run there.
using PngWritten = std::function<void(std::size_t file)>;

struct PngSetRequest {
  std::string dir;                   // the folder, as given
  std::vector<std::string> targets;  // the files, in it
  // The input as the files record it: its absolute path (the record holds it
  // relative to the folder, so that both may move together), or "-".
  std::string source;
  std::string source_shown;  // the input as messages name it
};

// The files of `request` from `source`, up to the first image that cannot be
// had: how many could be is `available`. The exit code; a failure is reported
// on stderr, for the first file that failed.
int write_png_set(const PngSetRequest& request, const ImageSource& source, std::size_t& available,
                  const PngWritten& written);

// What a PNG file records as its input ("" for none), and how this run records
// `source` in `dir`: for tests and the check above.
// The path with its links and dots resolved (the path as given where it cannot be).
std::string real_path(const std::string& path);
std::string recorded_source(const std::string& png);
std::string source_record(const std::string& source, const std::string& dir);

}  // namespace ozview
