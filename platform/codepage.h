// The character generator's code pages as Unicode: what a text cell's byte
// looks like, which byte a typed character is, and file names between the
// programs' code page and the host's UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The glyph that the font of `codepage` (437, or 737 for the Greek font; any
// other value is taken as 437) shows for a cell byte. The VGA font has a glyph
// for every byte, control codes included (01h is a smiling face, 7Fh a house);
// only 00h is blank and comes out as a space.
char32_t glyph(std::uint8_t byte, std::uint16_t codepage);

// The byte whose glyph is `ch` in the upper half of the code page (80h..FFh),
// for typed characters; ASCII 20h..7Eh stands for itself. Nothing for the rest.
std::optional<std::uint8_t> byte_for(char32_t ch, std::uint16_t codepage);

// A file name as the programs build it (code-page bytes) and as the host keeps
// it (UTF-8): ASCII stands for itself both ways, 80h..FFh is the code page's
// character. A host name that is not UTF-8, or holds a character the code page
// lacks, has no form in the code page.
std::string codepage_to_utf8(std::string_view bytes, std::uint16_t codepage);
std::optional<std::string> utf8_to_codepage(std::string_view utf8, std::uint16_t codepage);

}  // namespace host
