// --png: a document's pictures as PNG files, all of a run replaced together.
// The pictures are compressed on worker threads; this thread makes, writes and
// places the files. Until every file of the set is complete none is put in
// place, so a run that fails or is ended by a signal leaves the old files as
// they were and nothing of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "tools/ozview/input.h"
#include "tools/ozview/ozview.h"

namespace ozview {

// Called on the writing thread once file `file` of the set is complete and
// before any file is put in place: a seam for tests that end a run there.
using PngWritten = std::function<void(std::size_t file)>;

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
