// The character generator's glyphs, for the terminal: platform/codepage.h.
#pragma once

#include "platform/codepage.h"

namespace host::terminal {

using host::byte_for;
using host::glyph;

}  // namespace host::terminal
