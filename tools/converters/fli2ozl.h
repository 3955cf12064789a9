// fli2ozl: plays an FLI animation twice, once to find the smallest box that holds
// every non-zero pixel of every frame, once to cut every frame to that box and
// append it to one sprite library; can save the animation's colours to a
// palette file.
#pragma once

#include "tools/converters/command_line.h"
#include "tools/converters/job.h"

void fli2ozl_main();
// The same program with the job given instead of asked for (a batch run).
void fli2ozl_job_main(const converters::Job& job);

namespace converters {
// The work after the form: the two passes, the library and the palette.
void convert_animation(const Job& job);
// The program's command line: its options, the form without them, the job with them.
extern const CommandLine fli2ozl_command_line;
}  // namespace converters
