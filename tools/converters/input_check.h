// A batch run's look at its input before the work starts, so that a file the
// converter cannot use is refused with its real cause (exit 65), and not with
// a read error half way through: what kind of file it is, its size, and where
// its data end when they end too early.
//
// The checks read what the engine's loader and player would read, the same
// way: a 320x200 sheet passes exactly when kt_loadpcx takes its 64000 pixels
// and its palette from the file's bytes; an FLI animation exactly when
// kt_openfli and frames 1..N of kt_nextframe read all they ask for. The
// other inputs are read whole by the run itself (input_frames.h), which
// refuses them with the same code before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace converters {

struct InputProblem {
  int code;          // common/exit_codes.h: 65, or 74 when a read failed
  std::string text;  // what is wrong, after the input's name
};

// A sheet for pcx2ozs: a PNG (read whole by the run, which says what is wrong
// with one it cannot use); or a PCX: manufacturer 0Ah, run-length encoded, 8
// bits a pixel in one plane, a window of at least 1x1, and for one of 320x200
// (the engine's loader reads it) the image data and the palette after it.
std::optional<InputProblem> check_sheet(int fd, std::int64_t size);
// An animation for fli2ozl: a GIF, APNG or PNG (read whole by the run); an
// FLI, the type AF11h (or AF12h), at least one frame, and every frame's header
// and data inside the file.
std::optional<InputProblem> check_animation(int fd, std::int64_t size);
// One of several inputs of fli2ozl: a PNG, one frame.
std::optional<InputProblem> check_frame_file(int fd, std::int64_t size);

}  // namespace converters
