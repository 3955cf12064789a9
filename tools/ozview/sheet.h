// --sheet: the records of a sprite file or library laid out as a sprite sheet
// that pcx2ozs cuts back into the very same records, for editing sprites in
// any paint program.
//
// Each record is drawn inside a one-pixel frame of one colour, frames left to
// right and top to bottom with one column and one row of colour 0 between
// them, so that the sheet scan finds them in record order (a frame's top-left
// corner is the first drawn pixel of its row of frames; the runs along its top
// and left edges end in the gap). The inside of a frame is the record's box,
// colour 0 transparent, so that the encoder makes the same record of it.
//
//   record's box (W x H)   drawn as                    cut back to
//   W, H >= 1              a (W+2) x (H+2) frame       the same box and pixels
//   W or H 0 or -1         a frame 2 or 1 wide/high    the same empty box
//   W or H below -1        a single pixel, and said    the box (-1, -1): not the same
//
// The frame colour is the highest index no record uses (255 when every one
// is used), so that an editor can tell frames from sprites. A row of frames
// is at most 320 pixels wide (wider where a frame is), widened as far as
// 8192 when the sheet would be taller than 8192, the largest sheet pcx2ozs
// reads. Records with collision blocks are cut back with pcx2ozs as it is;
// records without, with --no-collision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/ozview/ozview.h"

namespace ozview {

struct SpriteSheet {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t frame_colour = 255;
  std::vector<std::size_t> not_the_same;  // records drawn as a single pixel (a box below -1)
  bool mixed_collision = false;           // some records have collision blocks, some not
  bool collision = true;                  // how pcx2ozs cuts it back (the first record's)
};

// The sheet, or why there is none (the records do not fit 8192x8192).
std::optional<SpriteSheet> make_sheet(const Contents& contents, std::string& error);

// Writes the sheet of doc's records to `path` as an indexed PNG with doc's
// colours: the exit code, after saying on stderr what went wrong.
int write_sheet(const Document& doc, const std::string& path);

}  // namespace ozview
