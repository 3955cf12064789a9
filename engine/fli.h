// The FLI player: plays a 320x200, 256-colour FLI animation frame by frame into
// kt_screen, sending its palette changes straight to the VGA DAC, and loops
// through the animation's ring frame back to its second frame.
//
// File layout (little-endian; only these fields are read):
//
//   file header   128 bytes  +6 frame count (16-bit), +16 speed (16-bit)
//   frame header   16 bytes  +0 frame size incl. this header (32-bit), +6 chunk count
//   chunk header    6 bytes  +0 chunk size incl. this header (32-bit), +4 type (16-bit)
//
// The file holds frame count + 1 frames; the last one, the ring frame, turns the
// last picture back into the first. Chunk types decoded: 11 palette (64 levels),
// 12 line delta, 13 black, 15 byte run, 16 copy. Others are passed over.
//
// Declarations of the engine's chief header; included at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/engine.h"

extern std::uint16_t kt_fliframe;  // 0 after kt_openfli; then the number (1..frame count) of the last frame decoded
extern bool kt_fliend;             // the last call decoded the frame numbered frame count
extern std::uint16_t kt_fliplays;  // how often kt_fliend became true since kt_openfli

// The frame period in kt_gettime units, FFFFh: take it from the file's speed at
// the next kt_openfli. The other two values are only stored.
void kt_setfli(std::uint16_t period, std::uint16_t value, std::uint8_t flag);
// Opens the animation (a loose file, or a member of the archive in use) and
// prepares its first frame. A header that gives 0 frames ends the program with
// error 4.
void kt_openfli(std::string_view name);
// Decodes the next frame into kt_screen and the DAC. Does not wait for its due time.
void kt_nextframe();
// Decodes count chunks from the start of the frame buffer (the first work Page's
// block, as far as the current frame's data fill it) into page and the DAC.
void kt_decodechunks(std::uint16_t count, Page page);

// The player's state that the engine keeps to itself, for tests and tools.
namespace engine_fli {

std::uint16_t frame_count();
std::uint16_t period();          // as stored: after kt_openfli with FFFFh, speed * 65
std::int32_t due_time();         // start time + period, as the last kt_nextframe worked it out
std::uint16_t stored_value();    // kt_setfli's second argument
std::uint8_t stored_flag();      // kt_setfli's third argument

// The chunk decoder over one frame's data: count chunks into page, the colour
// changes to the machine's DAC through its ports (kt_decodechunks decodes
// this way). Reads stay inside frame and writes inside the 64000 pixels of page.
void decode_frame(std::span<const std::uint8_t> frame, std::uint16_t count, Page page);

// The chunk decoder over one frame's data, its colour changes going to `dac` (256
// colours, 6 bits each, as the VGA DAC keeps them: a packet's skip selects the
// colour, its components walk red, green, blue of one colour after the other,
// wrap from colour 255 to colour 0, and keep their low 6 bits, as through the
// machine's DAC ports) instead of the machine's DAC; needs no machine. Reads stay
// inside frame and writes inside the 64000 pixels of page and the 768 of dac.
void decode_frame(std::span<const std::uint8_t> frame, std::uint16_t count, Page page,
                  std::span<std::uint8_t, 768> dac);

}  // namespace engine_fli
