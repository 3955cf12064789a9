// What a converter's form (or its command line) settles before the work starts:
// the names as the files are opened and created, default extensions applied.
#pragma once

#include <string>

namespace converters {

struct Job {
  std::string input;    // the sheet or the animation
  std::string output;   // pcx2ozs: the sprite file base; fli2ozl: the library. Empty: no sprites
  std::string palette;  // empty: no palette file
  bool collision = true;
};

}  // namespace converters
