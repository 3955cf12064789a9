// The FLI line-delta decoder's whole-store way (fli_avx2.cpp, compiled for
// AVX2 processors alone). The checked decoder (fli_decode.cpp) hands it the
// lines it can take and goes on from where it stops.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine_fli::avx2 {

// A Page as the engine lays it out (engine.h): 200 lines of 320 pixels.
inline constexpr std::size_t kPageWidth = 320;
inline constexpr std::size_t kPagePixels = 64000;

// Decodes line-delta lines from the line that starts at Page offset `line`
// (its packet count at p) up to line_stop, as long as each line surely has
// all its input before `end` and all its pixels inside the Page's 64000.
// Returns with p at the packet count of the first line it leaves, line at
// that line's start (line_stop when it took them all). Reads stay before
// end, writes inside the 64000 pixels of page.
void whole_store_lines(std::uint8_t* page, const std::uint8_t*& p, const std::uint8_t* end, std::size_t& line,
                       std::size_t line_stop);

}  // namespace engine_fli::avx2
