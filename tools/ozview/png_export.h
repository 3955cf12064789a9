// --png: a document's pictures as PNG files (png_set.h), all of a run replaced
// together.
#pragma once

#include <cstddef>
#include <string>

#include "tools/ozview/input.h"
#include "tools/ozview/ozview.h"
#include "tools/ozview/png_set.h"

namespace ozview {

// Where the files go, and the input they record (png_set.h).
struct PngTarget {
  std::string dir;
  std::string source;  // absolute path, "-", or the archive's path and (MEMBER)
};

// The pictures of a document read whole, and with `grid` the grid of them too
// (STEM-grid.png, in the colours of the last picture). The exit code.
int write_pngs(const Document& doc, const PngTarget& to, bool grid, const PngWritten& written = {});

// The records of a sprite file or library, each read and decoded on the
// thread that compresses it; the first damaged record and those after it are
// not written, and the damage goes into the document as a reading would put
// it. The exit code.
int write_record_pngs(Document& doc, const Input& input, const PngTarget& to, const PngWritten& written = {});

// The frames of an FLI animation, each decoded (in order) when a thread takes
// it and written as soon as it is compressed: one frame a thread is held, not
// the animation. Damage goes into the document. The exit code.
int write_fli_pngs(Document& doc, const Input& input, const PngTarget& to, const PngWritten& written = {});

}  // namespace ozview
