// GIF pictures and animations (87a and 89a) through giflib, from bytes in memory,
// read record by record so that every size is checked before it is used.
//
//   "GIF87a" or "GIF89a", the logical screen (width, height), the global
//   colour table; then records: extensions ('!'; a graphic control block sets
//   the next image's delay in 1/100 s, its disposal and its transparent
//   index), images (',': a rectangle on the screen, an optional local colour
//   table, interlaced or not, LZW data) and the trailer (';').
//
// Every image is one frame: the whole screen after it was drawn. Pixels of the
// transparent index leave the canvas as it was; parts outside the screen are
// clipped. After the frame shows, its disposal applies to its rectangle: 0 and
// 1 leave it, 2 clears it to transparent (index 0; the background colour of
// the screen descriptor is not used: a sprite's background is transparent), 3
// puts back what was there before it.
//
// The indices are kept exactly when every image uses one and the same colour
// table and none has a transparent index other than 0. Else (several tables, or
// a transparent index t != 0, which must become index 0 while t's colour could
// still be used by other pixels) every frame's colours are mapped over one
// palette (formats/colour_map.h): the exact union of the colours shown, the
// transparent ones at 0, with at most 255 others, or the given palette.
#pragma once

#include <cstdint>
#include <span>

#include "formats/frames.h"

namespace formats::gif {

// "GIF87a" or "GIF89a".
bool sniff(std::span<const std::uint8_t> bytes);

Result<IndexedFrames> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options);

}  // namespace formats::gif
