// The PCX run-length decoder's fast path (pcx_ssse3.cpp, compiled for
// processors with SSSE3 and POPCNT alone): 64 bytes of code at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine_pcx::ssse3 {

constexpr std::size_t kWindow = 64;  // bytes of code looked at together

// The colours of two windows gathered, each with room for a 64-byte copy from
// any stretch's start. The caller's, kept from call to call: only what a call
// gathers is taken from it into the picture's pixels (a copy also takes the
// bytes after them, which land past those pixels and are written over).
struct Gathered {
  alignas(16) std::uint8_t colours[2][2 * kWindow];
};

// Decodes windows of up to 64 bytes of code from code + pos into out + i
// while there are valid bytes and no code in the window reaches pixel `stop`
// (those are left to the caller, code by code, and so is a count byte that
// ends the valid bytes). Reads up to kWindow bytes past the valid ones (their
// values do not matter); writes up to 64 bytes past the last pixel it decodes,
// never at or past stop + 63. Moves pos and i past what it decoded.
void decode_windows(const std::uint8_t* code, std::size_t& pos, std::size_t valid, std::uint8_t* out,
                    std::uint32_t& i, std::uint32_t stop, Gathered& gathered);

}  // namespace engine_pcx::ssse3
