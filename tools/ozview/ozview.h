// ozview: shows what the converters wrote (sprite files, sprite libraries) and
// what they read (PCX pictures, FLI animations), in the terminal, as PNG files or
// as text. The program is a library so that tests run it without a terminal;
// the executable hands it the terminal viewer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/exit_codes.h"
#include "tools/ozview/reader.h"

namespace ozview {

// What is shown: the file, what was read from it, and the colours of pictures
// that have none of their own (sprite records).
struct Document {
  std::string name;   // as the messages name it: the path, or ARCHIVE(MEMBER)
  std::string stem;   // the output files' stem: the file name without its extension
  Contents contents;
  Rgb8Palette palette{};
  std::string palette_from;  // where the colours came from, for --info
  bool tall_pixels = false;  // --aspect=4:3: the terminal view starts with pixels 1.2 times taller

  const Rgb8Palette& colours_of(std::size_t picture) const {
    const Picture& p = contents.pictures[picture];
    return p.palette ? *p.palette : palette;
  }
};

// The interactive viewer: returns the exit code.
using ViewFunction = int (*)(const Document& doc);

// Where a test may look in on a run (each may be left empty).
struct RunSeams {
  // With --png, on the thread that writes the files, once file `file` of the
  // set is complete and before any file is put in place.
  std::function<void(std::size_t file)> png_written;
};

// The whole program: options, reading, then the terminal view (through `view`),
// the PNG files or the text description. Messages go to stderr.
int run(int argc, char** argv, ViewFunction view, const RunSeams& seams = {});

// The PNG files' names for a document of `count` pictures: DIR/STEM.png for a
// sprite file or a PCX, DIR/STEM-000.png ... otherwise, with as many digits as the
// largest number needs (at least 3).
std::vector<std::string> png_names(const std::string& dir, const std::string& stem, Kind kind, std::size_t count);

// The pictures side by side in one row, one transparent column between two,
// as tall as the tallest; records with an empty box take one column.
struct Grid {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<int> x;  // where each picture starts
};
Grid make_grid(const Contents& contents);

// --info as text.
std::string describe(const Document& doc);

}  // namespace ozview
