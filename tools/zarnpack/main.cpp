#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/batch.h"
#include "platform/terminal/terminal.h"
#include "tools/cli/cli.h"
#include "tools/zarnpack/zarnpack.h"

namespace {

const cli::Program kProgram{
    "zarnpack",
    "zarnpack [-v] [-C DIR] -o ARCHIVE [FILE...]\n"
    "zarnpack -l ARCHIVE\n"
    "zarnpack -x ARCHIVE [-C DIR] [MEMBER...]",
    "Packs every ordinary file of DIR (default: the current directory), or the\n"
    "FILEs in the order given, into the WAD archive ARCHIVE; lists or extracts\n"
    "the members of an archive.\n\n"
    "  -o, --output ARCHIVE   write ARCHIVE (\".ozw\" added to a name without \".\")\n"
    "  -l, --list ARCHIVE     list the members: name, size, offset; then a total\n"
    "  -x, --extract ARCHIVE  extract every member, or the MEMBERs, into DIR\n"
    "  -C, --directory DIR    pack the files of DIR / extract into DIR\n"
    "  -v, --verbose          list every file as it is added or extracted\n"};

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return path;
  return std::string(buf) + "/" + path;
}

int run(host::ProgramMain main, const std::string& dir, bool verbose) {
  return host::run_in_batch(main, {std::string(kProgram.name), verbose, dir});
}

int command_line(int argc, char** argv) {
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
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":o:l:x:C:vh", longs, nullptr)) != -1) {
    switch (c) {
      case 'o':
      case 'l':
      case 'x':
        if (mode != 0 && mode != c) return cli::usage_error(kProgram, "-o, -l and -x exclude one another");
        mode = static_cast<char>(c);
        archive = optarg;
        break;
      case 'C':
        dir = optarg;
        have_dir = true;
        break;
      case 'v': verbose = true; break;
      case 'h': return cli::help(kProgram);
      case kVersion: return cli::version(kProgram);
      default: return cli::bad_option(kProgram, c, argv[optind - 1]);
    }
  }
  std::vector<std::string> operands(argv + optind, argv + argc);
  if (mode == 0) return cli::usage_error(kProgram, "one of -o, -l or -x is needed");
  if (have_dir && mode == 'l') return cli::usage_error(kProgram, "-C goes with -o or -x");
  if (mode == 'l' && !operands.empty()) return cli::usage_error(kProgram, "-l takes no operands");
  if (have_dir && dir.empty()) return cli::usage_error(kProgram, "empty directory name");
  if (archive.empty()) return cli::usage_error(kProgram, "empty archive name");
  if (!have_dir) dir = ".";
  if (mode != 'l') {
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "%s: %s: no such directory\n", kProgram.name.data(), dir.c_str());
      return cli::kExitNoInput;
    }
  }
  // The archive is named from where the program was started, the files from DIR.
  if (have_dir) archive = absolute(archive);

  if (mode == 'o') {
    std::string name;
    std::string error;
    if (!cli::form_name(archive, 12, ".ozw", name, error)) return cli::usage_error(kProgram, error);
    zarnpack::Settings settings{name, operands};
    for (std::string& file : settings.files) {
      if (!cli::dos_name(file, file, error)) return cli::usage_error(kProgram, error);
    }
    return run([&settings] { zarnpack::batch_pack(settings); }, dir, verbose);
  }
  std::string error;
  std::string dos_archive;
  if (!cli::dos_name(archive, dos_archive, error)) return cli::usage_error(kProgram, error);
  std::vector<std::string> members = operands;
  for (std::string& member : members) {
    if (!cli::dos_name(member, member, error)) return cli::usage_error(kProgram, error);
  }
  if (mode == 'l') return run([&dos_archive] { host::end_program(zarnpack::list_archive(dos_archive)); }, dir, verbose);
  return run([&] { host::end_program(zarnpack::extract_archive(dos_archive, members)); }, dir, verbose);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc <= 1) return host::run_on_terminal(zarnpack_main);
  return command_line(argc, argv);
}
