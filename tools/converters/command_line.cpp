#include "tools/converters/command_line.h"

#include <getopt.h>

#include <string>
#include <vector>

#include "platform/batch.h"

namespace converters {

int run_command_line(const CommandLine& c, int argc, char** argv) {
  enum { kNoCollision = 1000, kVersion };
  const option longs[] = {{"output", required_argument, nullptr, 'o'},     {"palette", required_argument, nullptr, 'p'},
                          {"no-collision", no_argument, nullptr, kNoCollision}, {"verbose", no_argument, nullptr, 'v'},
                          {"help", no_argument, nullptr, 'h'},              {"version", no_argument, nullptr, kVersion},
                          {nullptr, 0, nullptr, 0}};
  const cli::Program& p = c.program;
  Job job;
  bool verbose = false;
  bool have_output = false;
  bool have_palette = false;
  std::string output;
  std::string palette;
  opterr = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, ":o:p:vh", longs, nullptr)) != -1) {
    switch (opt) {
      case 'o':
        output = optarg;
        have_output = true;
        break;
      case 'p':
        palette = optarg;
        have_palette = true;
        break;
      case kNoCollision: job.collision = false; break;
      case 'v': verbose = true; break;
      case 'h': return cli::help(p);
      case kVersion: return cli::version(p);
      default: return cli::bad_option(p, opt, argv[optind - 1]);
    }
  }
  const std::vector<std::string> operands(argv + optind, argv + argc);
  if (operands.empty()) return cli::usage_error(p, "no input file named");
  if (operands.size() > 1) return cli::usage_error(p, "one input file only ('" + operands[1] + "' is one more)");
  if (!have_output && (c.output_required || !have_palette)) {
    return cli::usage_error(p, c.output_required ? "-o is needed" : "-o or -p is needed");
  }
  std::string error;
  if (!cli::form_name(operands[0], 12, c.input_ext, job.input, error)) return cli::usage_error(p, error);
  if (have_output && !cli::form_name(output, c.output_limit, c.output_ext, job.output, error)) {
    return cli::usage_error(p, "-o: " + error);
  }
  if (have_palette && !cli::form_name(palette, 12, ".pal", job.palette, error)) {
    return cli::usage_error(p, "-p: " + error);
  }
  return host::run_in_batch([&c, &job] { c.run_job(job); }, {std::string(p.name), verbose, "."});
}

}  // namespace converters
