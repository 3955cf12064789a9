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

// How far the decoding of a line-delta chunk has gone.
struct Position {
  const std::uint8_t* p;  // the next byte of input
  std::size_t line;       // the Page offset where the current line starts
  std::size_t at;         // where its next packet's skip counts from
  std::uint32_t packets;  // its packets not yet decoded, when its packet count is read
  bool in_line;           // its packet count is read (else p is at it)
};

// Decodes line-delta lines from `d` (at the start of a line, p at its packet
// count) up to the line that starts at line_stop, as long as each packet
// surely has all its input before `end` and all its pixels inside the Page's
// 64000. Returns in `d` where it stopped: past the last line, or at the start
// of a line, or inside one, its next packet the first that may lack them.
// Reads stay before end, writes inside the 64000 pixels of page.
void whole_store_lines(std::uint8_t* page, Position& d, const std::uint8_t* end, std::size_t line_stop);

}  // namespace engine_fli::avx2
