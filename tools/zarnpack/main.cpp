/*
 * Turns the command line into one run of the archiver. With no arguments the interactive program
 * runs on the terminal; otherwise the options choose packing, listing or extracting, and options
 * and names are checked before the batch run starts. Host files are collected as attachments, and
 * the names these give back are what the batch code opens. A checking step returns 0 to go on, and
 * another value is passed straight up as the exit code.
 */
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/batch.h"
#include "platform/dos.h"
#include "platform/terminal/terminal.h"
#include "tools/cli/cli.h"
#include "tools/cli/inputs.h"
#include "tools/cli/stdout_output.h"
#include "tools/zarnpack/zarnpack.h"

namespace {

const cli::Program kProgram{
    "zarnpack",
    "zarnpack [-v] [-C DIR] -o ARCHIVE [FILE...]\n"
    "zarnpack -l ARCHIVE\n"
    "zarnpack -x ARCHIVE [-C DIR] [MEMBER...]",
    "Packs every ordinary file of DIR (default: the current directory), or the\n"
    "FILEs in the order given, into the WAD archive ARCHIVE; lists or extracts\n"
    "the members of an archive. Every file of DIR left out is named on stderr.\n\n"
    "  -o, --output ARCHIVE   write ARCHIVE (\".ozw\" added to a name without \".\");\n"
    "                         - writes it to standard output\n"
    "  -l, --list ARCHIVE     list the members: name, size, offset; then a total\n"
    "  -x, --extract ARCHIVE  extract every member, or the MEMBERs, into DIR\n"
    "                         (- for ARCHIVE reads it from standard input)\n"
    "  -C, --directory DIR    pack the files of DIR / extract into DIR\n"
    "  -v, --verbose          list every file as it is added or extracted\n"};

// The name of the archive's stream on its way to standard output.
constexpr std::string_view kStdoutArchive = "STDOUT.OZW";

// stat follows symbolic links, so a link to a directory counts as one. Every failure of stat gives
// false, so a path that may not be searched is also reported as "no such directory".
bool is_dir(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every FILE checked before anything is written: a name that is a member name
// of its own (64), a plain readable file (66), below 2 GiB (65).
int take_files(const std::vector<std::string>& operands, const std::string& dir, bool have_dir,
               host::dos::Attachments& attachments, std::vector<zarnpack::NamedFile>& files) {
  for (const std::string& file : operands) {
    // Relative FILEs are found in DIR, as the files of a scan are.
    std::string member;
    std::string error;
    if (!cli::dos_name(cli::base_name(file), member, error) || !host::dos::has_83_form(member)) {
      return cli::usage_error(kProgram, file + ": no DOS 8.3 name, so it cannot be a member");
    }
    // extract_archive upper-cases a request and compares it exactly with the stored name, so names
    // must be stored in upper case. It also makes a.dat and A.DAT clash in the check below.
    member = host::dos::upper_ascii(member);
    // With -C art, "a.spr" becomes "art/a.spr" while "/tmp/a.spr" stays as it is. An empty name is
    // left empty, since joining it would name the folder itself.
    const std::string path = have_dir && !file.empty() && file[0] != '/' ? dir + "/" + file : file;
    host::dos::AttachedInput input;
    if (const int code = cli::look_at_input(kProgram, path, input)) return code;
    input.shown = file;
    // The entry later holds the size as a 32-bit number, so the bound must hold for each file
    // here. The sum of all files is checked in the batch run by check_total.
    if (input.size > zarnpack::kMaxOffset) {
      return cli::fail(kProgram, file + ": 2 GiB or larger, more than an archive can hold", exit_codes::kDataErr);
    }
    // Only the last part of a path becomes the member name, so a/x.dat and b/x.dat clash, as does
    // one file given twice.
    for (const zarnpack::NamedFile& f : files) {
      if (f.member == member) {
        return cli::usage_error(kProgram, file + ": same member name " + member + " as " + f.shown);
      }
    }
    // Taken before the move: the braces below are evaluated left to right, so input has been moved
    // from by the time the size is needed.
    const std::int64_t size = input.size;
    files.push_back({member, attachments.add_input(std::move(input)), file, size});
  }
  return 0;
}

int pack(const std::string& archive, const std::vector<std::string>& operands, const std::string& dir, bool have_dir,
         bool verbose) {
  host::dos::Attachments attachments;
  cli::StdoutOutput to_stdout;
  cli::OutputName name;
  if (archive == "-") {
    if (const int code = cli::StdoutOutput::refuse_terminal(kProgram)) return code;
  } else if (std::string error; !cli::output_name(archive, ".ozw", name, error)) {
    return cli::usage_error(kProgram, error);
  } else if (const int code = cli::check_output_folder(kProgram, name)) {
    return code;
  }
  if (!is_dir(dir)) return cli::fail(kProgram, dir + ": no such directory", exit_codes::kNoInput);
  zarnpack::Settings settings;
  // An empty string makes the batch run's messages say "the current directory".
  settings.folder_shown = have_dir ? dir : std::string();
  // Without operands the list stays empty, which tells zarnpack::pack to scan the folder instead.
  if (const int code = take_files(operands, dir, have_dir, attachments, settings.files)) return code;
  if (archive == "-") {
    // Opened only once the folder and every FILE have passed, so a bad operand ends the run before
    // this.
    if (const int code = to_stdout.open(kProgram, kStdoutArchive)) return code;
    name = to_stdout.name();
  }
  // The archive is named from where the program was started, as given.
  settings.archive_name = attachments.add_folder(name.folder, name.folder_shown) + name.last;
  // The attachments are moved away here, so every add_input and add_folder must come earlier.
  host::BatchOptions options{std::string(kProgram.name), verbose, dir, std::move(attachments), {}, {}};
  if (to_stdout.active()) {
    options.scratch_folder = to_stdout.folder();
    options.scratch_file = to_stdout.file();
  }
  const int code = host::run_in_batch([&settings] { zarnpack::batch_pack(settings); }, std::move(options));
  // Reached for a named archive too; the value finish returns, not the batch code itself, is the
  // exit code.
  return to_stdout.finish(kProgram, code);
}

int read_archive(char mode, const std::string& archive, const std::vector<std::string>& operands,
                 const std::string& dir, bool verbose) {
  if (mode == 'x' && !is_dir(dir)) return cli::fail(kProgram, dir + ": no such directory", exit_codes::kNoInput);
  std::vector<std::string> members = operands;
  std::string error;
  // Each name is converted in place, hence the copy of the operands. A bad one ends the run before
  // the archive is opened.
  for (std::string& member : members) {
    if (!cli::dos_name(member, member, error)) return cli::usage_error(kProgram, error);
  }
  host::dos::AttachedInput input;
  if (const int code = cli::open_input(kProgram, archive, cli::kArchiveStdinLimitBytes, "archive", input)) return code;
  host::dos::Attachments attachments;
  const std::string name = attachments.add_input(std::move(input));
  host::BatchOptions options{std::string(kProgram.name), verbose, dir, std::move(attachments), {}, {}};
  // list_archive and extract_archive return their exit code, so end_program has to carry it out of
  // the run; batch_pack returns nothing.
  if (mode == 'l') {
    return host::run_in_batch([&name] { host::end_program(zarnpack::list_archive(name)); }, std::move(options));
  }
  return host::run_in_batch([&] { host::end_program(zarnpack::extract_archive(name, members)); }, std::move(options));
}

int command_line(int argc, char** argv) {
  // Above every character code, so the long-only option cannot collide with a short letter.
  enum { kVersion = 1000 };
  const option longs[] = {{"output", required_argument, nullptr, 'o'},  {"list", required_argument, nullptr, 'l'},
                          {"extract", required_argument, nullptr, 'x'}, {"directory", required_argument, nullptr, 'C'},
                          {"verbose", no_argument, nullptr, 'v'},       {"help", no_argument, nullptr, 'h'},
                          {"version", no_argument, nullptr, kVersion},  {nullptr, 0, nullptr, 0}};
  char mode = 0;
  std::string archive;
  std::string dir;
  bool verbose = false;
  bool have_dir = false;
  // getopt's own messages are off. The leading ":" in the option string makes a missing argument
  // come back as ':' and an unknown option as '?'; both reach bad_option.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":o:l:x:C:vh", longs, nullptr)) != -1) {
    switch (c) {
      case 'o':
      case 'l':
      case 'x':
        // Repeating the same option is allowed and the last archive wins: "-o a -o b" writes b.
        if (mode != 0 && mode != c) return cli::usage_error(kProgram, "-o, -l and -x exclude one another");
        mode = static_cast<char>(c);
        archive = optarg;
        break;
      case 'C':
        dir = optarg;
        have_dir = true;
        break;
      case 'v': verbose = true; break;
      // Acts as soon as it is met: options to its right are not looked at, but a conflict to its
      // left has already ended the run.
      case 'h': return cli::help(kProgram);
      case kVersion: return cli::version(kProgram);
      default: return cli::bad_option(kProgram, c, argv[optind - 1]);
    }
  }
  std::vector<std::string> operands(argv + optind, argv + argc);
  if (mode == 0) return cli::usage_error(kProgram, "one of -o, -l or -x is needed");
  if (have_dir && mode == 'l') return cli::usage_error(kProgram, "-C goes with -o or -x");
  if (mode == 'l' && !operands.empty()) return cli::usage_error(kProgram, "-l takes no operands");
  // have_dir tells an explicit empty -C from none at all, which becomes "." below. have_dir stays
  // false then, so FILEs are not prefixed.
  if (have_dir && dir.empty()) return cli::usage_error(kProgram, "empty directory name");
  if (archive.empty()) return cli::usage_error(kProgram, "empty archive name");
  if (!have_dir) dir = ".";
  if (mode == 'o') return pack(archive, operands, dir, have_dir, verbose);
  return read_archive(mode, archive, operands, dir, verbose);
}

}  // namespace

int main(int argc, char** argv) {
  // Any argument, even -v alone, selects the command line, which then insists on -o, -l or -x.
  if (argc <= 1) return host::run_on_terminal(zarnpack_main);
  return command_line(argc, argv);
}
