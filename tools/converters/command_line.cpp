/*
 * Settles the options into a Job, attaches the files it names and runs the program's routine on it
 * in batch mode. Each output or input goes through attachments, and the job keeps the name that
 * comes back rather than the one typed. A refusal returns its exit code at once, so run_in_batch
 * starts only with a complete job. The attachments then move into the batch options, while
 * to_stdout stays here to deliver the result after the run.
 */
#include "tools/converters/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "platform/batch.h"
#include "tools/cli/inputs.h"
#include "tools/cli/stdout_output.h"

namespace converters {

namespace {

// The name the program gets for an output: its folder attached as given.
std::string attached(host::dos::Attachments& a, const cli::OutputName& n) {
  // The prefix from add_folder takes the place of the host folder; the last component follows
  // directly, with no separator added here.
  return a.add_folder(n.folder, n.folder_shown) + n.last;
}

// RRGGBB (or #RRGGBB), six hexadecimal digits.
std::optional<formats::Rgb> parse_colour(std::string_view text) {
  // One leading # is dropped, so #FF8000 and FF8000 both give 255, 128, 0.
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::uint8_t v[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, v[i], 16);
    // from_chars stops quietly at the first character that is no digit: "1G" yields 1 with end one
    // short. Only a pair used up whole counts.
    if (ec != std::errc{} || end != text.data() + 2 * i + 2) return std::nullopt;
  }
  return formats::Rgb{v[0], v[1], v[2]};
}

}  // namespace

int run_command_line(const CommandLine& c, int argc, char** argv) {
  // Options without a short letter get values from 1000 up, clear of the characters that
  // getopt_long returns for the others.
  enum { kNoCollision = 1000, kVersion, kUsePalette, kTransparent, kManifest };
  const option longs[] = {{"output", required_argument, nullptr, 'o'},     {"palette", required_argument, nullptr, 'p'},
                          {"no-collision", no_argument, nullptr, kNoCollision}, {"verbose", no_argument, nullptr, 'v'},
                          {"use-palette", required_argument, nullptr, kUsePalette},
                          {"transparent", required_argument, nullptr, kTransparent},
                          {"manifest", required_argument, nullptr, kManifest},
                          {"help", no_argument, nullptr, 'h'},              {"version", no_argument, nullptr, kVersion},
                          {nullptr, 0, nullptr, 0}};
  const cli::Program& p = c.program;
  Job job;
  bool verbose = false;
  // The have_ flags tell an option given with an empty argument from one not given, so -p "" still
  // reaches the name check.
  bool have_output = false;
  bool have_palette = false;
  std::string output;
  std::string palette;
  std::string use_palette;
  std::string manifest;
  bool have_use_palette = false;
  bool have_manifest = false;
  opterr = 0;
  int opt;
  // The leading colon makes a missing argument come back as ':' instead of '?'. Options act in the
  // order given: a repeated one replaces the earlier value, and --help or --version ends the loop
  // before later options are looked at.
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
      case kUsePalette:
        use_palette = optarg;
        have_use_palette = true;
        break;
      case kTransparent:
        job.transparent = parse_colour(optarg);
        if (!job.transparent) {
          return cli::usage_error(p, std::string("--transparent: '") + optarg + "' is no colour: RRGGBB, six hexadecimal digits");
        }
        break;
      case kManifest:
        manifest = optarg;
        have_manifest = true;
        break;
      case 'v': verbose = true; break;
      case 'h': return cli::help(p);
      case kVersion: return cli::version(p);
      default: return cli::bad_option(p, opt, argv[optind - 1]);
    }
  }
  const std::vector<std::string> operands(argv + optind, argv + argc);
  if (operands.empty()) return cli::usage_error(p, "no input file named");
  if (operands.size() > 1 && c.check_each_of_several == nullptr) {
    return cli::usage_error(p, "one input file only ('" + operands[1] + "' is one more)");
  }
  if (have_use_palette && job.transparent) {
    return cli::usage_error(p, "--use-palette and --transparent do not go together (a given palette has no colour to make index 0)");
  }
  // The comparison adds 1 when the palette is standard input too, so "--use-palette - -" counts 2
  // and is refused. An output of "-" is not counted, as it reads nothing.
  const auto stdin_uses = std::count(operands.begin(), operands.end(), "-") + (have_use_palette && use_palette == "-");
  if (stdin_uses > 1) return cli::usage_error(p, "standard input is read once: only one of the inputs can be -");
  // Where the output is optional, -p alone is enough, and job.output then stays empty.
  if (!have_output && (c.output_required || !have_palette)) {
    return cli::usage_error(p, c.output_required ? "-o is needed" : "-o or -p is needed");
  }

  // The outputs' names first: nothing is read before they are known to be good.
  host::dos::Attachments attachments;
  cli::StdoutOutput to_stdout;
  std::string error;
  cli::OutputName name;
  // With an empty stdout_name, "-" is no special word and goes through the ordinary name check
  // below.
  const bool output_to_stdout = have_output && output == "-" && !c.stdout_name.empty();
  if (output_to_stdout) {
    // Only the terminal test is done here; job.output is filled after the inputs have passed.
    if (const int code = cli::StdoutOutput::refuse_terminal(p)) return code;
  } else if (have_output) {
    const bool ok = c.sprite_base ? cli::sprite_base_name(output, name, error)
                                  : cli::output_name(output, c.output_ext, name, error);
    if (!ok) return cli::usage_error(p, "-o: " + error);
    if (const int code = cli::check_output_folder(p, name)) return code;
    job.output = attached(attachments, name);
  }
  // Only -o can mean standard output; a "-" given to -p or --manifest is handled as a file name.
  if (have_palette) {
    if (!cli::output_name(palette, ".pal", name, error)) return cli::usage_error(p, "-p: " + error);
    if (const int code = cli::check_output_folder(p, name)) return code;
    job.palette = attached(attachments, name);
  }
  if (have_manifest) {
    if (!cli::host_output_name(manifest, name, error)) return cli::usage_error(p, "--manifest: " + error);
    if (const int code = cli::check_output_folder(p, name)) return code;
    job.manifest = attached(attachments, name);
  }

  // The inputs, exactly as named, and what they hold.
  for (std::size_t k = 0; k < operands.size(); ++k) {
    host::dos::AttachedInput input;
    if (const int code = cli::open_input(p, operands[k], c.stdin_limit_bytes, c.input_kind, input)) return code;
    // With several operands the first one gets the per-file check as well. The pointer is not null
    // here, because more than one operand was refused above when it was.
    const auto check = operands.size() > 1 ? c.check_each_of_several : c.check_input;
    if (const std::optional<InputProblem> problem = check(input.fd, input.size)) {
      return cli::fail(p, input.shown + ": " + problem->text, problem->code);
    }
    // The check and its message come first, since the descriptor and the shown name move away with
    // input.
    std::string attached_name = attachments.add_input(std::move(input));
    if (k == 0) {
      job.input = std::move(attached_name);
    } else {
      // Command-line order is kept, with the first operand in job.input; for a program that takes
      // one frame from each file, this is the frame order.
      job.more_inputs.push_back(std::move(attached_name));
    }
  }
  if (have_use_palette) {
    host::dos::AttachedInput input;
    // The palette comes under the same standard input limit as the main input.
    if (const int code = cli::open_input(p, use_palette, c.stdin_limit_bytes, "palette", input)) return code;
    job.use_palette = attachments.add_input(std::move(input));
  }
  // Made last, so that a refused input or palette leaves no temporary folder behind. It must still
  // precede the move of attachments below, because its folder is attached too.
  if (output_to_stdout) {
    if (const int code = to_stdout.open(p, c.stdout_name)) return code;
    job.output = attached(attachments, to_stdout.name());
  }

  // attachments is given away here; anything the job names has to be attached before this line.
  host::BatchOptions options{std::string(p.name), verbose, ".", std::move(attachments), {}, {}};
  if (to_stdout.active()) {
    // The batch run is told of the temporary folder and file so that it can remove them if a
    // signal ends it before finish is reached.
    options.scratch_folder = to_stdout.folder();
    options.scratch_file = to_stdout.file();
  }
  const int code = host::run_in_batch([&c, &job] { c.run_job(job); }, std::move(options));
  // Called for any code: a failed run only has its folder removed, and without "-o -" the code
  // comes back unchanged.
  return to_stdout.finish(p, code);
}

}  // namespace converters
