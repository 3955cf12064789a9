// The sprite encoder and the palette file writer shared by both converters.
//
// The sprite record, library and sprite file: common/sprite_format.h.
// Palette file (".pal"): 768 bytes, red, green, blue of colours 0..255, 0..63 each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/sprite_format.h"
#include "engine/engine.h"
#include "platform/dos.h"
#include "tools/converters/canvas.h"

namespace converters {

// The output buffer holds the largest record the 16-bit data size field can describe.
inline constexpr std::size_t kOutputBufferBytes = sprite_format::kMaxDataBytes;
// Exit code of a run that meets a sprite whose record would need more than that
// (the interactive program's; a batch run ends with 65, common/exit_codes.h).
inline constexpr int kSpriteTooLargeExit = 10;

enum class Destination {
  Library,        // append each record to the open library file
  NumberedFiles,  // write each record to <filebase><number>.OZS
};

// The encoder's program-wide state, set up by the converter before its first sprite.
struct SpriteOutput {
  Canvas source;                // read and erased by savesprite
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

// Encodes the box (inclusive corners) of the source canvas, erasing the encoded
// pixels, and writes one record to the destination. A record that would need more
// than the data size field holds ends the program with a clear message and
// kSpriteTooLargeExit; nothing of it is written.
void savesprite(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);

// Writes kt_palette to a palette file (created or replaced), then shows "Saved palette.".
void savepalette(std::string_view name);

// A run from the command line writes its outputs (the sprite files or the
// library, and the palette) as one set: none takes its name until
// commit_outputs() places them all, and a run that fails or is interrupted
// leaves every old file as it was. The interactive programs write each file
// on its own, as they always have.
void begin_outputs();
// Numbered files past the last one written (<filebase><n>.OZS from n on, as
// far as they go on without a gap), left by an earlier run that cut more
// sprites: removed with the commit (command-line runs only).
void remove_stale_sprite_files();
// Places the set (an error ends the run with its report) and lists each stale
// file removed.
void commit_outputs();

// Before anything is written from an input: when it was not read whole (a read
// error is pending, or `whole` is false), the run ends with the read error and
// the input's name.
void check_input(std::string_view name, bool whole = true);

// A name without a "." gets the default extension; the result is cut to 12 characters.
std::string with_extension(std::string_view name, std::string_view ext);

}  // namespace converters
