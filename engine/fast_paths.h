// Which way the picture decoders go. Each decoder (the FLI chunk decoder, the
// PCX run-length decoder) is a checked, portable one, the reference, and on x86
// processors that have the instructions a fast path of its own, in a file
// compiled for them alone; both make the same bytes. The choice is made at run
// time: the fast paths are taken where the processor has what they need, unless
// the environment variable OZ_SCALAR is 1 when a decoder first asks (it is read
// once), which keeps every decoder on its checked way.
#pragma once

namespace engine_fast {

enum class Paths {
  Fast,    // each decoder's fast path where the processor has its instructions
  Scalar,  // the checked decoders only
};

// The paths the decoders take.
Paths paths();
// In place of the environment's choice from now on (for tests that decode
// both ways in one process).
void set_paths(Paths paths);

// Whether a value of OZ_SCALAR (nullptr: not set) keeps the decoders on their checked ways.
bool scalar_forced_by(const char* value);

// Whether the fast paths are taken: the choice above and the processor.
bool use_avx2();   // the FLI line-delta decoder's whole-store way (AVX2)
bool use_ssse3();  // the PCX decoder's 64-byte windows (SSSE3 and POPCNT)

}  // namespace engine_fast
