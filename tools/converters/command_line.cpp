#include "tools/converters/command_line.h"

#include <getopt.h>

#include <string>
#include <vector>

#include "platform/batch.h"
#include "tools/cli/inputs.h"
#include "tools/cli/stdout_output.h"

namespace converters {

namespace {

// The name the program gets for an output: its folder attached as given.
std::string attached(host::dos::Attachments& a, const cli::OutputName& n) {
  return a.add_folder(n.folder, n.folder_shown) + n.last;
}

}  // namespace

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

  // The outputs' names first: nothing is read before they are known to be good.
  host::dos::Attachments attachments;
  cli::StdoutOutput to_stdout;
  std::string error;
  cli::OutputName name;
  const bool output_to_stdout = have_output && output == "-" && !c.stdout_name.empty();
  if (output_to_stdout) {
    if (const int code = cli::StdoutOutput::refuse_terminal(p)) return code;
  } else if (have_output) {
    const bool ok = c.sprite_base ? cli::sprite_base_name(output, name, error)
                                  : cli::output_name(output, c.output_ext, name, error);
    if (!ok) return cli::usage_error(p, "-o: " + error);
    if (const int code = cli::check_output_folder(p, name)) return code;
    job.output = attached(attachments, name);
  }
  if (have_palette) {
    if (!cli::output_name(palette, ".pal", name, error)) return cli::usage_error(p, "-p: " + error);
    if (const int code = cli::check_output_folder(p, name)) return code;
    job.palette = attached(attachments, name);
  }

  // The input, exactly as named, and what it holds.
  host::dos::AttachedInput input;
  if (const int code = cli::open_input(p, operands[0], c.stdin_limit_bytes, c.input_kind, input)) return code;
  if (const std::optional<InputProblem> problem = c.check_input(input.fd, input.size)) {
    return cli::fail(p, input.shown + ": " + problem->text, problem->code);
  }
  job.input = attachments.add_input(std::move(input));
  if (output_to_stdout) {
    if (const int code = to_stdout.open(p, c.stdout_name)) return code;
    job.output = attached(attachments, to_stdout.name());
  }

  host::BatchOptions options{std::string(p.name), verbose, ".", std::move(attachments), {}, {}};
  if (to_stdout.active()) {
    options.scratch_folder = to_stdout.folder();
    options.scratch_file = to_stdout.file();
  }
  const int code = host::run_in_batch([&c, &job] { c.run_job(job); }, std::move(options));
  return to_stdout.finish(p, code);
}

}  // namespace converters
