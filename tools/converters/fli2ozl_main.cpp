/*
 * Starts the FLI converter on the terminal with its form, or as a batch job when there is any
 * argument.
 */
#include "platform/terminal/terminal.h"
#include "tools/converters/command_line.h"
#include "tools/converters/fli2ozl.h"

int main(int argc, char** argv) {
  if (argc <= 1) return host::run_on_terminal(fli2ozl_main);
  // The job and the routine belong together: fli2ozl_job_main converts whatever fli2ozl_job holds,
  // so a pointer to another Job would be filled and not read. The true makes -o compulsory, even
  // with -p.
  const converters::CommandLine c{
      {"fli2ozl", "fli2ozl [-v] [--no-collision] [-p PALETTE] -o LIBRARY ANIMATION",
       "Turns every frame of the FLI animation ANIMATION (\".fli\" added to a name\n"
       "without \".\"), cut to the smallest box that holds every frame, into one\n"
       "sprite of the sprite library LIBRARY (\".ozl\" added).\n\n"
       "  -o, --output LIBRARY    the sprite library to write\n"
       "  -p, --palette PALETTE   also save the animation's colours (\".pal\" added)\n"
       "      --no-collision      write no collision blocks\n"
       "  -v, --verbose           list every frame as it is saved\n"},
      ".fli", 12, ".ozl", true, &converters::fli2ozl_job, fli2ozl_job_main};
  return converters::run_command_line(c, argc, argv);
}
