// An animation played by the engine's player on a headless machine, as the
// converters' and the viewer's tests compare their output with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace testing_support {

// Frames 1..N of the animation `name` in `dir` as the player decodes them (the
// ring frame not included), and the DAC after frame N.
struct PlayedFrames {
  std::vector<std::vector<std::uint8_t>> pictures;  // 320x200 each
  Palette dac{};
};
PlayedFrames play_fli(const std::string& dir, const std::string& name);

// The smallest box holding every pixel that is not 0 in any of the pictures
// (x1 > x2 when there is none).
struct PixelBox {
  int x1 = 319, y1 = 199, x2 = 0, y2 = 0;
};
PixelBox union_box(const std::vector<std::vector<std::uint8_t>>& pictures);

}  // namespace testing_support
