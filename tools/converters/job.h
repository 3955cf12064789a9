// What a converter's form (or its command line) settles before the work starts:
// the names as the file service takes them, default extensions applied. From
// the command line the input is an attached file's reserved name and the
// outputs are names in attached folders (platform/attachments.h).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/frames.h"

namespace converters {

struct Job {
  Job() = default;
  Job(std::string input_name, std::string output_name, std::string palette_name, bool with_collision)
      : input(std::move(input_name)), output(std::move(output_name)), palette(std::move(palette_name)),
        collision(with_collision) {}

  std::string input;    // the sheet or the animation
  std::string output;   // pcx2ozs: the sprite file base; fli2ozl: the library. Empty: no sprites
  std::string palette;  // empty: no palette file
  bool collision = true;
  // From the command line only:
  std::vector<std::string> more_inputs;  // fli2ozl: the PNG files after the first, one frame each
  std::string use_palette;               // --use-palette: the colours truecolour pixels must be (an input)
  std::optional<formats::Rgb> transparent;  // --transparent: index 0 of a built palette
  std::string manifest;                  // --manifest: the JSON file that lists what was written
};

}  // namespace converters
