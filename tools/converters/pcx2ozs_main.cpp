/*
 * Starts the sheet cutter in one of two ways: without arguments a form asks for the names,
 * otherwise the command line settles the job, which pcx2ozs_job_main takes from pcx2ozs_job.
 */
#include "platform/terminal/terminal.h"
#include "tools/converters/command_line.h"
#include "tools/converters/pcx2ozs.h"

int main(int argc, char** argv) {
  if (argc <= 1) return host::run_on_terminal(pcx2ozs_main);
  // The 6 is the FILEBASE limit stated in the help, the same as the form's field.
  const converters::CommandLine c{
      {"pcx2ozs", "pcx2ozs [-v] [--no-collision] [-p PALETTE] -o FILEBASE SHEET\npcx2ozs -p PALETTE SHEET",
       "Cuts every framed sprite of the 320x200 PCX sprite sheet SHEET (\".pcx\" added\n"
       "to a name without \".\") into the sprite files FILEBASE0.OZS, FILEBASE1.OZS, ...\n\n"
       "  -o, --output FILEBASE   start of the sprite file names (at most 6 characters)\n"
       "  -p, --palette PALETTE   also save the sheet's colours (\".pal\" added)\n"
       "      --no-collision      write no collision blocks\n"
       "  -v, --verbose           list every sprite as it is saved\n"},
      ".pcx", 6, "", false, &converters::pcx2ozs_job, pcx2ozs_job_main};
  return converters::run_command_line(c, argc, argv);
}
