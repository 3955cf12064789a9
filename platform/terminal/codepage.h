// The character generator's glyphs as Unicode: what a text cell's code-page byte
// looks like, and, for keys typed on the terminal, which byte a character is.
#pragma once

#include <cstdint>
#include <optional>

namespace host::terminal {

// The glyph that the font of `codepage` (437, or 737 for the Greek font; any
// other value is taken as 437) shows for a cell byte. The VGA font has a glyph
// for every byte, control codes included (01h is a smiling face, 7Fh a house);
// only 00h is blank and comes out as a space.
char32_t glyph(std::uint8_t byte, std::uint16_t codepage);

// The byte whose glyph is `ch` in the upper half of the code page (80h..FFh),
// for typed characters; ASCII 20h..7Eh stands for itself. Nothing for the rest.
std::optional<std::uint8_t> byte_for(char32_t ch, std::uint16_t codepage);

}  // namespace host::terminal
