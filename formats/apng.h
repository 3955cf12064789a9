// Animated PNG: a PNG whose acTL chunk, before the first IDAT, says how many
// frames follow. libpng reads no animation chunks, so the file is split here
// into chunks and each frame is handed to libpng as a plain PNG of its own size
// (formats/png.h), then drawn on the canvas.
//
//   acTL   8 bytes   frame count, play count (each 4, big-endian)
//   fcTL  26 bytes   sequence number, width, height, x, y (4 each), delay
//                    numerator, delay denominator (2 each; 0 means 100), dispose
//                    op (0 none, 1 background, 2 previous), blend op (0 source,
//                    1 over)
//   fdAT  4 + n      sequence number, then the frame's data as IDAT holds it
//
// fcTL and fdAT are numbered 0, 1, 2, ... together, in file order. The default
// image (IDAT) is the first frame when an fcTL comes before it; else it is not
// part of the animation and is passed over. Each frame stays on the canvas
// until its dispose op: none leaves it, background clears its rectangle to
// transparent (index 0), previous puts back what was there before it.
//
// Indexed APNGs keep their indices: blend "over" copies only the pixels whose
// entry is not fully transparent by tRNS (a partly transparent entry is copied
// as it is: indices do not mix). Truecolour and greyscale frames are drawn in
// RGBA8 ("over" keeps the canvas under alpha 0, takes alpha 255, and refuses a
// partly transparent pixel), and each finished canvas is mapped to indices
// exactly (formats/colour_map.h).
#pragma once

#include <cstdint>
#include <span>

#include "formats/frames.h"

namespace formats::apng {

// The PNG signature and an acTL chunk before the first IDAT.
bool sniff(std::span<const std::uint8_t> bytes);

// Every frame as the whole canvas after it, durations from the fcTL delays.
Result<IndexedFrames> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options);

}  // namespace formats::apng
