// How large an input the readers take. Every size a file states is checked
// against these before anything of that size is allocated or decoded.
//
// The result holds every frame's whole canvas (one byte a pixel), so its size is
// frames x width x height bytes, at most max_total_pixels (1 GiB by default).
// While decoding, a reader holds besides at most three canvases of 4 bytes a pixel
// (the canvas being built, the copy that "restore to previous" needs, the frame
// being decoded): at most 3 x 256 MiB for an 8192x8192 input. A frame is counted
// before its canvas is allocated, so a file that claims more frames than the
// budget holds fails before the frame past the budget is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace formats {

struct Limits {
  int max_width = 8192;
  int max_height = 8192;
  std::size_t max_frames = 65535;
  std::uint64_t max_total_pixels = std::uint64_t{1} << 30;  // over all frames' canvases
};

// The message for a canvas past the limits, or nothing when it fits: a canvas of
// width x height (each at least 1) that `frames` frames share.
inline std::optional<std::string> canvas_too_large(const Limits& limits, std::uint64_t width,
                                                   std::uint64_t height, std::uint64_t frames) {
  if (width > static_cast<std::uint64_t>(limits.max_width) || height > static_cast<std::uint64_t>(limits.max_height)) {
    return "the picture is " + std::to_string(width) + "x" + std::to_string(height) + ", more than " +
           std::to_string(limits.max_width) + "x" + std::to_string(limits.max_height);
  }
  if (frames > limits.max_frames) {
    return std::to_string(frames) + " frames, more than " + std::to_string(limits.max_frames);
  }
  // width and height are at most 2^31 each here, frames at most max_frames: the
  // product is computed in two steps so that it cannot wrap.
  const std::uint64_t canvas = width * height;
  if (canvas != 0 && frames > limits.max_total_pixels / canvas) {
    return std::to_string(frames) + " frames of " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels, more than " + std::to_string(limits.max_total_pixels) + " pixels in all";
  }
  return std::nullopt;
}

}  // namespace formats
