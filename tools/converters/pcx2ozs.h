// pcx2ozs: cuts the framed sprites of a 320x200 PCX sprite sheet into numbered
// sprite files, and can save the sheet's colours to a palette file.
#pragma once

void pcx2ozs_main();
