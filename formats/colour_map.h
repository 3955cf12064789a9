// Colours to palette indices, exactly: never quantized, never dithered. A
// truecolour or greyscale picture becomes sprite indices either through a given
// palette, where every colour must be there, or through a palette built from the
// colours themselves, which fits at most 255 besides the transparent one.
//
// Index 0 is the transparent colour of every sprite: fully transparent pixels
// (alpha 0) become 0 in both ways. A partly transparent pixel cannot be a sprite
// pixel and is an error. With a given palette, a colour takes the lowest index
// that holds it. A built palette holds at index 0 the transparent colour (in an
// input without alpha the given one, by default the first frame's top-left
// pixel: the sheet's background), then every other colour in the order it first
// appears, row by row, frame after frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/frames.h"

namespace formats {

// RRGGBB in upper-case hexadecimal, as messages and --transparent write colours.
std::string hex_colour(Rgb c);

class ColourMapper {
 public:
  // input_has_alpha: the input can mark pixels transparent (an alpha channel, a
  // tRNS colour key, a GIF transparent index); then only alpha 0 is
  // transparent. name_frames: messages say which frame (animations).
  ColourMapper(const ColourOptions& options, bool input_has_alpha, bool name_frames);

  // Maps one canvas of width x height RGBA8 pixels (4 bytes each, row by row)
  // to indices in `out`. frame counts from 0; error_offset is where the frame's
  // data ended in the input. After an error the mapper is spent.
  std::optional<DecodeError> map(std::span<const std::uint8_t> rgba, int width, int height, std::size_t frame,
                                 std::size_t error_offset, std::vector<std::uint8_t>& out);

  // The palette the indices refer to: the given one (6-bit entries shown as
  // (v << 2) | (v >> 4)) or the one built so far.
  const Rgb8Palette& palette() const { return palette_; }
  int entries() const { return entries_; }

 private:
  // Open addressing over 24-bit keys; 1024 slots for at most 256 colours.
  static constexpr std::size_t kSlots = 1024;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  std::uint32_t key(std::uint32_t rgb) const;
  int find(std::uint32_t k) const;
  void insert(std::uint32_t k, int index);
  DecodeError colour_error(std::string what, int x, int y, std::size_t frame, std::size_t offset) const;

  bool given_ = false, six_bit_ = false, has_alpha_ = false, name_frames_ = false;
  std::optional<std::uint32_t> key_colour_;  // the opaque colour that is index 0 (no alpha)
  bool first_frame_seen_ = false;
  Rgb8Palette palette_{};
  int entries_ = 0;
  std::vector<std::uint32_t> keys_;
  std::vector<std::uint8_t> values_;
};

}  // namespace formats
