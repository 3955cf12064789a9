// What a converter's form (or its command line) settles before the work starts:
// the names as the file service takes them, default extensions applied. From
// the command line the input is an attached file's reserved name and the
// outputs are names in attached folders (platform/attachments.h).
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
