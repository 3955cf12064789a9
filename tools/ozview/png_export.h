// --png: a document's pictures as PNG files (png_set.h), all of a run replaced
// together.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "tools/ozview/input.h"
#include "tools/ozview/ozview.h"
#include "tools/ozview/png_set.h"

namespace ozview {

// The pictures of a document read whole, and with `grid` the grid of them too
// (STEM-grid.png, in the colours of the last picture). The exit code.
int write_pngs(const Document& doc, const std::string& dir, bool grid, const PngWritten& written = {});

// The records of a sprite file or library, each decoded on the thread that
// compresses it; the first damaged record and those after it are not written,
// and the damage goes into the document as a reading would put it. From the
// file's bytes, or from the file left on disk. The exit code.
int write_record_pngs(Document& doc, std::span<const std::uint8_t> bytes, const std::string& dir,
                      const PngWritten& written = {});
int write_record_pngs(Document& doc, const SpriteFileOnDisk& file, const std::string& dir,
                      const PngWritten& written = {});

}  // namespace ozview
