// Where a sprite's colours come from when no palette file is given. A sprite
// record has none of its own; the converters write the palette beside their
// outputs under a name of the user's choosing, so the viewer looks, in order:
//
//   1. STEM.pal         the file's own: ANIM.ozl -> ANIM.pal (fli2ozl -p ANIM -o ANIM)
//   2. BASE.pal         the stem without the sprite number: SPR3.OZS -> SPR.pal
//   3. the only .pal    the one palette file of the folder: SHEET.pal beside
//                       SPR0.OZS .. SPR9.OZS (pcx2ozs -p SHEET -o SPR)
//
// Names compare in any case, the exact spelling first, then the first in byte
// order. Several palette files and none of the first two names: none is taken
// (the standard VGA palette), and --info says so.
#pragma once

#include <string>
#include <vector>

namespace ozview {

struct PaletteChoice {
  std::string name;  // the name chosen among the candidates; empty for none
  std::string why;   // how it was chosen (after the name in --info), or why none was
};

// The choice among `names` (a folder's regular files, or an archive's members)
// for a sprite file of stem `stem`.
PaletteChoice choose_palette(const std::vector<std::string>& names, const std::string& stem);

// The names of the regular files in the folder `dir` that end in .pal (any case).
std::vector<std::string> palette_files_in(const std::string& dir);

}  // namespace ozview
