// The converters' command line:
//   PROG [-v] [--no-collision] [-p PALETTE] -o OUTPUT INPUT
// settles the same Job as the form and hands it to the program's job routine,
// run in batch mode.
#pragma once

#include <cstddef>
#include <string_view>

#include "tools/cli/cli.h"
#include "tools/converters/job.h"

namespace converters {

struct CommandLine {
  cli::Program program;
  std::string_view input_ext;   // default extension of the input
  std::size_t output_limit;     // characters of the output's last component
  std::string_view output_ext;  // default extension of the output ("" for none)
  bool output_required;         // without -o nothing but the palette is written
  void (*interactive)();        // started without arguments: the form on the terminal
  void (*run_job)(const Job& job);  // the work, with the job the options settled
};

int run_command_line(const CommandLine& c, int argc, char** argv);

}  // namespace converters
