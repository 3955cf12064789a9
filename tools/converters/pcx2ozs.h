// pcx2ozs: cuts the framed sprites of a sprite sheet (a PCX of 320x200 as the
// engine loads it, a PCX of another size, a PNG) into numbered sprite files,
// and can save the sheet's colours to a palette file.
#pragma once

#include "engine/engine.h"
#include "tools/converters/canvas.h"
#include "tools/converters/command_line.h"
#include "tools/converters/job.h"
#include "tools/converters/manifest.h"

void pcx2ozs_main();
// The same program with the job given instead of asked for (a batch run).
void pcx2ozs_job_main(const converters::Job& job);

namespace converters {
// The sheet scan: every frame found in reading order is erased and the box inside
// it goes to savesprite; one progress line per sprite in the console window.
// With a manifest, each sprite's entry is added to it.
void scan_sheet(Canvas sheet, SheetManifest* manifest = nullptr);
// How many sprites the scan would find (on a copy: the sheet stays as it is).
int count_sprites(Canvas sheet);
// The work after the form: load the sheet, cut its sprites, save the palette.
void cut_sheet(const Job& job);
// The program's command line: its options, the form without them, the job with them.
extern const CommandLine pcx2ozs_command_line;
}  // namespace converters
