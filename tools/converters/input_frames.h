// The converters' inputs as frames of palette indices (formats/frames.h), read
// through the file service: a sheet or an animation of the kinds artists save
// today, told apart by content. A 320x200 PCX sheet and an FLI animation are
// not read here: the engine's loader and player read them, as they always have.
//
//   input                            pcx2ozs      fli2ozl
//   PCX of 320x200                   kt_loadpcx   -
//   PCX of another size              here         -
//   PNG (an APNG's default image)    here         here, one frame a file
//   APNG, GIF                        -            here
//   anything else                    kt_loadpcx   kt_openfli
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/frames.h"
#include "tools/converters/job.h"

namespace converters {

// The first `at_most` bytes of an input (all of them by default), opened as
// the engine opens its files (kt_searchinwad: a missing file is the engine's
// error 2). A read that fails stays pending, as the engine's own reads do.
std::vector<std::uint8_t> read_input(std::string_view name, std::size_t at_most = SIZE_MAX);

// What the first bytes of a sheet say: read here (a PNG, a PCX whose header
// gives another size than 320x200) or by the engine's loader.
bool sheet_read_here(std::span<const std::uint8_t> head);
// The same for an animation: a PNG, APNG or GIF.
bool animation_read_here(std::span<const std::uint8_t> head);

// The sheet as one frame. An input that cannot be used ends the run
// (refuse_input) before anything is written.
formats::IndexedFrames read_sheet(const Job& job, const std::vector<std::uint8_t>& bytes);
// Every frame of the animation: a GIF, an APNG, or one PNG file a frame
// (job.input, then job.more_inputs).
formats::IndexedFrames read_animation(const Job& job, const std::vector<std::uint8_t>& first);

// The frames' colours as the engine keeps them, 6 bits each, in kt_palette.
void take_palette(const formats::IndexedFrames& frames);

// An input that cannot be used: in a batch run one line on stderr, "NAME:
// text", and exit code 65; in the interactive program a message box, and the
// program ends with 0, as it does after the user's abort. Nothing is written.
[[noreturn]] void refuse_input(std::string_view name, const std::string& text);

}  // namespace converters
