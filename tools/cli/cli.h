// The command line of the programs. With any argument a program runs in batch
// mode (platform/batch.h): the settings its form or prompt would collect come
// from the options, and the same routine does the work. Options are parsed with
// getopt_long; the exit codes are the one table of common/exit_codes.h.
//
// Names on the command line are host paths, as the shell gives them (UTF-8):
//   - an input is used exactly as typed, never upper-cased, cut or given an
//     extension (inputs.h opens it);
//   - an output that the engine looks up by name later (sprite file, library,
//     palette, archive) keeps DOS's 8.3 rule on its last component, checked
//     before anything is read; its folder part is a host path as given
//     (output_name below).
#pragma once

#include <string>
#include <string_view>

#include "common/exit_codes.h"

namespace cli {

struct Program {
  std::string_view name;
  std::string_view usage;    // the synopsis lines, each starting with the name
  std::string_view options;  // the option list that --help shows after the synopsis
};

// "NAME: message" and the usage on stderr; returns 64.
int usage_error(const Program& p, std::string_view message);
// After getopt_long returned ':' (an argument missing) or '?' (an unknown
// option, `word` the argument it stopped at): the usage error.
int bad_option(const Program& p, int c, const char* word);
// The synopsis and the options on stdout; returns 0, or 74 when stdout cannot
// take them.
int help(const Program& p);
// "NAME VERSION" on stdout; returns 0, or 74.
int version(const Program& p);
// "NAME: message" on stderr (UTF-8); returns code.
int fail(const Program& p, std::string_view message, int code);

// All of `bytes` to standard output, every write checked (a full or closed
// stdout is an error, never a SIGPIPE). False after saying why on stderr: the
// caller ends with 74.
bool write_stdout(const Program& p, std::string_view bytes);
// The same without the message: false with the errno value in `error`.
bool write_all_stdout(std::string_view bytes, int& error);

// An output's name from the command line: its folder part as given, and its
// last component in the programs' code page (437) under DOS's 8.3 rule.
struct OutputName {
  std::string folder;        // host folder ("" for the current one)
  std::string folder_shown;  // the folder part as typed, with its "/" ("" for none)
  std::string last;          // code page 437, default extension applied
};

// A file: the last component gets `default_ext` (".ozw") whole when it has no
// dot, and must then be an 8.3 name; one that would fit only by cutting its
// extension is refused. False with `error` saying the rule.
bool output_name(std::string_view arg, std::string_view default_ext, OutputName& out, std::string& error);
// A file no engine looks up (a manifest): the last component in the code page
// as given, no extension added and no 8.3 rule. False with `error` saying why.
bool host_output_name(std::string_view arg, OutputName& out, std::string& error);
// A sprite file base: its files are BASE0.OZS, BASE1.OZS, ..., so the last
// component is 1 to 6 characters of an 8.3 name, without a dot.
bool sprite_base_name(std::string_view arg, OutputName& out, std::string& error);

// The output's folder is there: 0, or 73 after saying that it is missing (or
// not a folder), before anything is read.
int check_output_folder(const Program& p, const OutputName& name);

// A name from the command line (the shell's UTF-8) as the programs build names:
// in their code page, 437, which the file services turn back into UTF-8 on the
// way to the disk. False with `error` set for a name that is not UTF-8 or holds
// a character the code page lacks.
bool dos_name(std::string_view arg, std::string& out, std::string& error);

// A host name as messages show it: UTF-8 as it is; a byte that is not part of
// valid UTF-8, and a control character, as \xHH.
std::string shown_host_name(std::string_view name);
// A name in the programs' code page (an archive member's) as the host writes it,
// UTF-8; a control character and "\" as \xHH.
std::string shown_dos_name(std::string_view name);
// The characters (code points) of a UTF-8 text, for columns.
std::size_t shown_width(std::string_view utf8);

// The last path component of a name, and what comes before it (with its "/").
std::string_view base_name(std::string_view path);
std::string_view dir_part(std::string_view path);

}  // namespace cli
