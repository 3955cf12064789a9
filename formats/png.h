// Still PNG pictures through libpng, from bytes in memory.
//
// An indexed PNG (1, 2, 4 or 8 bits) keeps its indices exactly: the pixel value
// is the palette index, its PLTE is the palette (the entries it leaves out are
// black) and its tRNS is noted in entry_alpha. Greyscale and truecolour PNGs (8 or
// 16 bits, with or without alpha; 16-bit samples give their high byte) are
// decoded to RGBA8 and mapped to indices exactly (formats/colour_map.h). No
// gamma or colour correction is applied: the stored values are the colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/frames.h"

namespace formats::png {

// A PNG as libpng decodes it, before its colours become indices.
struct Image {
  int width = 0, height = 0;
  int bit_depth = 0;    // as the file stores it: 1, 2, 4, 8 or 16
  int colour_type = 0;  // 0 grey, 2 RGB, 3 indexed, 4 grey and alpha, 6 RGBA
  bool indexed = false;
  // indexed: width x height indices; else width x height x 4 bytes R, G, B, A.
  std::vector<std::uint8_t> pixels;
  Rgb8Palette palette{};  // indexed: PLTE, the rest black
  int palette_entries = 0;
  std::array<std::uint8_t, 256> entry_alpha = IndexedFrames::filled_alpha();
  bool has_alpha = false;  // not indexed: an alpha channel, or a tRNS colour key
  std::size_t data_end = 0;
};

// The 8-byte signature.
bool sniff(std::span<const std::uint8_t> bytes);

// The header, PLTE and tRNS alone, without the pixels (pixels stays empty and
// data_end 0): what --use-palette takes from a PNG, and what a sequence compares.
Result<Image> read_info(std::span<const std::uint8_t> bytes, const Limits& limits);

// The picture's pixels, its size checked against the limits (one frame) before
// they are allocated. Chunks after IEND are not read: data_end is past IEND.
Result<Image> read_image(std::span<const std::uint8_t> bytes, const Limits& limits);

// The picture as one frame of indices (duration 0).
Result<IndexedFrames> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options);

// Several PNG files of one size, each one frame in the order given (durations 0;
// data_end is the last file's). When every file is indexed with the same PLTE and
// tRNS, the indices are kept; else every frame's colours are mapped over one
// palette, as truecolour is (an indexed frame's entry with tRNS alpha 0 is
// transparent). An error names the frame; its offset is in that frame's file.
Result<IndexedFrames> decode_sequence(std::span<const std::span<const std::uint8_t>> files,
                                      const DecodeOptions& options);

// An image's pixels as RGBA8: indexed ones through the palette, with the tRNS
// alpha (an index past the palette is opaque black).
std::vector<std::uint8_t> to_rgba(const Image& image);

}  // namespace formats::png
