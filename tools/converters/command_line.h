// The converters' command line:
//   PROG [-v] [--no-collision] [-p PALETTE] [--use-palette FILE | --transparent
//        RRGGBB] [--manifest FILE] -o OUTPUT INPUT...
// settles the same Job as the form and hands it to the program's job routine,
// run in batch mode. In order, before anything is written:
//   1. the options and the output names (DOS's 8.3 rule on the last component;
//      64 when one breaks it),
//   2. the inputs, opened exactly as typed or read from standard input ("-"),
//      and the palette of --use-palette likewise,
//   3. their content (input_check.h: 65 for a file the converter cannot use),
// then the run, whose failures end with the codes of common/exit_codes.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tools/cli/cli.h"
#include "tools/converters/input_check.h"
#include "tools/converters/job.h"

namespace converters {

struct CommandLine {
  cli::Program program;
  std::string_view input_kind;         // "sheet", "animation": for messages
  std::int64_t stdin_limit_bytes;      // the most an input on standard input may bring
  std::optional<InputProblem> (*check_input)(int fd, std::int64_t size);
  // Where several INPUTs may be named (fli2ozl's PNG files, one frame each):
  // the check of each of them; nullptr: one input only.
  std::optional<InputProblem> (*check_each_of_several)(int fd, std::int64_t size);
  bool sprite_base;                    // -o names a sprite file base (else a file with output_ext)
  std::string_view output_ext;         // default extension of the output
  std::string_view stdout_name;        // "-o -": the output's name on its way out ("" if not taken)
  bool output_required;                // without -o nothing but the palette is written
  void (*interactive)();               // started without arguments: the form on the terminal
  void (*run_job)(const Job& job);     // the work, with the job the options settled
};

int run_command_line(const CommandLine& c, int argc, char** argv);

}  // namespace converters
