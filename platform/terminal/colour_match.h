// The colours a terminal without direct colour offers, chosen by how they look:
// the nearest in the Oklab space (distances there follow what the eye sees),
// hue and saturation weighed above lightness, so that more tints stay tints
// instead of going grey; not the nearest in RGB.
#pragma once

#include <array>
#include <cstdint>

#include "platform/terminal/graphics.h"

namespace host::terminal {

// The 256-colour palette's entries 16..255 as xterm defines them (a 6x6x6 cube
// of 0, 95, 135, 175, 215, 255, and a grey ramp 8, 18 .. 238); entries 0..15
// are each terminal's own and are not chosen.
Rgb palette_256(int index);
// The 16 ANSI colours as the VGA text modes show them: 0..7 at 0 and 170
// (brown at 170, 85, 0), 8..15 the same at 85 and 255. ANSI order: bit 0
// red, bit 1 green, bit 2 blue.
Rgb palette_16(int index);

// The nearest entry, in Oklab.
int nearest_256_perceptual(const Rgb& c);
int nearest_16_perceptual(const Rgb& c);

// What the terminal shows for `c` in that colour mode (Direct: c itself; Eight
// and Sixteen by the VGA shades).
Rgb colour_shown(const Rgb& c, PictureColours colours);

}  // namespace host::terminal
