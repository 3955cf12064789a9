// Inputs for the format tests, written in the test itself: PNG with libpng's
// writer, GIF with giflib's, and APNG with a chunk writer of its own (libpng
// writes no animation chunks) around the image data of PNGs libpng wrote.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/frames.h"

namespace test_images {

using Bytes = std::vector<std::uint8_t>;

enum class PngColour { Grey = 0, Rgb = 2, Indexed = 3, GreyAlpha = 4, Rgba = 6 };
int channels(PngColour colour);

struct PngSpec {
  PngColour colour = PngColour::Indexed;
  int bit_depth = 8;
  int width = 0, height = 0;
  // width x height x channels samples, row by row, each of bit_depth bits.
  std::vector<std::uint16_t> samples;
  std::vector<formats::Rgb> palette;      // PLTE
  std::vector<std::uint8_t> trns_alpha;   // indexed: tRNS, one alpha an entry
  std::optional<std::array<std::uint16_t, 3>> trns_key;  // grey (first value) or RGB colour key
  bool interlaced = false;
};
Bytes make_png(const PngSpec& want);

struct ApngFrame {
  int x = 0, y = 0, width = 0, height = 0;
  std::uint16_t delay_num = 0, delay_den = 0;
  std::uint8_t dispose = 0, blend = 0;  // 0 none, 1 background, 2 previous; 0 source, 1 over
  std::vector<std::uint16_t> samples;    // width x height x channels
};

struct ApngSpec {
  // Colour type, depth, canvas size, palette, tRNS; its samples are the default
  // image when that is not a frame.
  PngSpec base;
  bool default_is_frame = true;  // the first frame's data is the IDAT
  std::vector<ApngFrame> frames;
};
Bytes make_apng(const ApngSpec& want);

// A PNG chunk as the file holds it, its CRC computed by zlib.
void put_chunk(Bytes& out, const std::string& type, const Bytes& data);
void put_be32(Bytes& out, std::uint32_t v);
// The data of every chunk of that type, in order.
std::vector<Bytes> chunk_data(const Bytes& png, const std::string& type);
// A PNG as its chunks (type, data) and back, for files changed chunk by chunk.
using Chunks = std::vector<std::pair<std::string, Bytes>>;
Chunks split_chunks(const Bytes& png);
Bytes join_chunks(const Chunks& chunks);

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> pixels;        // width x height, row by row from the top
  std::vector<formats::Rgb> local_table;   // empty: none (padded to a power of two with black)
  bool interlaced = false;
  bool control = true;                     // a graphic control block before it
  int disposal = 0, transparent = -1, delay_cs = 0;
};

struct GifSpec {
  int width = 0, height = 0;
  std::vector<formats::Rgb> global_table;  // empty: none
  std::vector<GifFrame> frames;
};
Bytes make_gif(const GifSpec& want);

}  // namespace test_images
