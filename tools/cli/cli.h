// The command line of the three programs. With any argument a program runs in
// batch mode (platform/batch.h): the settings its form or prompt would collect
// come from the options, and the same routine does the work. Options are parsed
// with getopt_long.
//
// Exit codes of the command line beyond the interactive ones, from the one
// table of them (common/exit_codes.h):
//   64 usage error: a message and the usage on stderr, nothing on stdout
//   65 the input data cannot be used (a damaged archive; too much to pack)
//   66 nothing to work on (no file to pack, a directory that is not there)
//   70 internal error
#pragma once

#include <string>
#include <string_view>

#include "common/exit_codes.h"

namespace cli {

inline constexpr int kExitUsage = exit_codes::kUsage;
inline constexpr int kExitDataErr = exit_codes::kData;
inline constexpr int kExitNoInput = exit_codes::kNoInput;
inline constexpr int kExitSoftware = exit_codes::kSoftware;

struct Program {
  std::string_view name;
  std::string_view usage;    // the synopsis lines, each starting with the name
  std::string_view options;  // the option list that --help shows after the synopsis
};

// "NAME: message" and the usage on stderr; returns kExitUsage.
int usage_error(const Program& p, std::string_view message);
// After getopt_long returned ':' (an argument missing) or '?' (an unknown
// option, `word` the argument it stopped at): the usage error.
int bad_option(const Program& p, int c, const char* word);
// The synopsis and the options on stdout; returns 0.
int help(const Program& p);
// "NAME VERSION" on stdout; returns 0.
int version(const Program& p);

// A file name from the command line under the rules of the program's form, on
// its last path component (a directory part is kept as given): at most `limit`
// characters; a component without a "." gets `default_ext` (when given), the
// result cut to 12 characters as the form does. Returns false with `error` set
// for an empty name, an empty last component or one longer than the limit.
bool form_name(std::string_view arg, std::size_t limit, std::string_view default_ext, std::string& out,
               std::string& error);

// A name from the command line (the shell's UTF-8) as the programs build names:
// in their code page, 437, which the file services turn back into UTF-8 on the
// way to the disk. False with `error` set for a name that is not UTF-8 or holds
// a character the code page lacks. form_name applies it too.
bool dos_name(std::string_view arg, std::string& out, std::string& error);

// The last path component of a name, and what comes before it (with its "/").
std::string_view base_name(std::string_view path);
std::string_view dir_part(std::string_view path);

}  // namespace cli
