// pcx2ozs: cuts the framed sprites of a 320x200 PCX sprite sheet into numbered
// sprite files, and can save the sheet's colours to a palette file.
#pragma once

#include "engine/engine.h"

void pcx2ozs_main();

namespace converters {
// The sheet scan: every frame found in reading order is erased and the box inside
// it goes to savesprite; one progress line per sprite in the console window.
void scan_sheet(Page sheet);
}  // namespace converters
