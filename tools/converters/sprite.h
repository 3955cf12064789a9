// The sprite encoder and the palette file writer shared by both converters.
//
// Sprite record (16-bit numbers little-endian):
//   0   1  3, "OZR"        the magic, a length-prefixed text
//   4   1  3, "spr"        the kind
//   8   2  W - 1           x2 - x1
//  10   2  H - 1           y2 - y1
//  12   2  collision size  4W + 4H, or 0 without a collision block
//  14   2  data size       collision block plus pixel stream
//  16  11  0
// then the collision block (H row entries left, right; then W column entries
// top, bottom; each relative to the box) and the pixel stream: per row, runs of
// (skip, count, count colour bytes), then FFFFh; after the last row FFFEh.
//
// Sprite library (".ozl"): records back to back. Sprite file (".OZS"): one record.
// Palette file (".pal"): 768 bytes, red, green, blue of colours 0..255, 0..63 each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "platform/dos.h"

namespace converters {

inline constexpr int kHeaderBytes = 27;
// The output buffer holds the largest record the 16-bit data size field can describe.
inline constexpr std::size_t kOutputBufferBytes = 65535;
// Exit code of a run that meets a sprite whose record would need more than that
// (the interactive program's; a batch run ends with 65, common/exit_codes.h).
inline constexpr int kSpriteTooLargeExit = 10;

enum class Destination {
  Library,        // append each record to the open library file
  NumberedFiles,  // write each record to <filebase><number>.OZS
};

// The encoder's program-wide state, set up by the converter before its first sprite.
struct SpriteOutput {
  Page source = nullptr;        // read and erased by savesprite
  bool collision = true;        // the "Save collision data" check box
  std::int16_t spritenumber = 0;  // next sprite file's number (numbered files)
  std::string filebase;         // numbered files
  host::dos::File* library = nullptr;  // library: open for writing
  Destination destination = Destination::NumberedFiles;
  std::uint8_t* outbuf = nullptr;  // kOutputBufferBytes, from allocate_output_buffer
};
extern SpriteOutput sprite_output;

// Takes the output buffer from the heap; run-time error 203 when it cannot be had.
void allocate_output_buffer();

// The name of sprite file n: the filebase, n in decimal, ".OZS".
std::string sprite_file_name(std::string_view filebase, std::int16_t n);

// Encodes the box (inclusive corners) of the source Page, erasing the encoded
// pixels, and writes one record to the destination. A record that would need more
// than the data size field holds ends the program with a clear message and
// kSpriteTooLargeExit; nothing of it is written.
void savesprite(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);

// Writes kt_palette to a palette file (created or replaced), then shows "Saved palette.".
void savepalette(std::string_view name);

// Before anything is written from an input: when it was not read whole (a read
// error is pending, or `whole` is false), the run ends with the read error and
// the input's name.
void check_input(std::string_view name, bool whole = true);

// A name without a "." gets the default extension; the result is cut to 12 characters.
std::string with_extension(std::string_view name, std::string_view ext);

}  // namespace converters
