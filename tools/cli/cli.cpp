/*
 * Writes the usage, help and version texts and turns file arguments into code page 437 names.
 * Error texts reach stderr through usage_error, where bad_option ends too. The name functions
 * print nothing: they return false with a message in error, which a caller can hand to
 * usage_error. form_name converts through dos_name before it splits and measures the name.
 */
#include "tools/cli/cli.h"

#include <getopt.h>

#include <cstdio>

#include "common/names.h"
#include "platform/codepage.h"
#include "tools/cli/version.h"

namespace cli {

namespace {

// The programs' code page for names given on the command line: the power-on
// font's.
constexpr std::uint16_t kCommandLineCodepage = 437;

void put(std::FILE* out, std::string_view s) { std::fwrite(s.data(), 1, s.size(), out); }

// "Usage: " before the first synopsis line, aligned blanks before the others.
std::string usage_lines(const Program& p) {
  std::string s;
  std::string_view usage = p.usage;
  bool first = true;
  // A usage of "a\nb" gives "Usage: a" and then "b" behind seven blanks. A trailing newline leaves
  // nothing for another round, so it adds no blank line.
  while (!usage.empty()) {
    const std::size_t nl = usage.find('\n');
    s += (first ? "Usage: " : "       ") + std::string(usage.substr(0, nl)) + "\n";
    first = false;
    usage = nl == std::string_view::npos ? std::string_view{} : usage.substr(nl + 1);
  }
  return s;
}

}  // namespace

int usage_error(const Program& p, std::string_view message) {
  std::string s = std::string(p.name) + ": " + std::string(message) + "\n" + usage_lines(p);
  s += "Try '" + std::string(p.name) + " --help' for more information.\n";
  put(stderr, s);
  return kExitUsage;
}

int bad_option(const Program& p, int c, const char* word) {
  const std::string w(word);
  const bool long_option = w.rfind("--", 0) == 0;
  // The long name is cut at "=", so "--output=x" is reported as "--output". A short option may
  // stand in a cluster such as "-vx", so its letter comes from optopt, not from the word.
  const std::string option = long_option ? w.substr(0, w.find('=')) : std::string("-") + static_cast<char>(optopt);
  if (c == ':') return usage_error(p, "option '" + option + "' needs an argument");
  // For a known long option with an unwanted value getopt_long sets optopt to the option's val,
  // for an unknown one to 0. A long option therefore needs a non-zero val to get this message.
  if (long_option && w.find('=') != std::string::npos && optopt != 0) {
    return usage_error(p, "option '" + option + "' takes no argument");
  }
  return usage_error(p, "unknown option '" + option + "'");
}

int help(const Program& p) {
  std::string s = usage_lines(p);
  s += "Without arguments, " + std::string(p.name) + " runs as the full-screen interactive program.\n\n";
  s += std::string(p.options);
  s += "  -h, --help       show this help and exit\n"
       "      --version    show the version and exit\n\n"
       "See " + std::string(p.name) + "(1) for the exit codes.\n";
  put(stdout, s);
  return 0;
}

int version(const Program& p) {
  put(stdout, std::string(p.name) + " " + std::string(kProjectVersion) + "\n");
  return 0;
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  // "a/b" gives "b", and "a/" gives an empty view, which form_name reports as a directory. The
  // view points into the caller's characters, so these must outlive it.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view dir_part(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

bool form_name(std::string_view arg, std::size_t limit, std::string_view default_ext, std::string& out,
               std::string& error) {
  if (arg.empty()) {
    error = "empty file name";
    return false;
  }
  // The limits count the characters of the name as the programs hold it.
  std::string converted;
  // An accented letter takes two bytes in UTF-8 but one in code page 437, so measuring before this
  // step would count it twice.
  if (!dos_name(arg, converted, error)) return false;
  const std::string_view base = base_name(converted);
  if (base.empty()) {
    error = "'" + std::string(arg) + "' names a directory, not a file";
    return false;
  }
  if (base.size() > limit) {
    error = "'" + std::string(base_name(arg)) + "' is longer than " + std::to_string(limit) + " characters";
    return false;
  }
  std::string name(base);
  if (!default_ext.empty()) name = with_default_extension(name, default_ext);
  // out changes only here, so a failed call leaves it as it was.
  out = std::string(dir_part(converted)) + name;
  return true;
}

bool dos_name(std::string_view arg, std::string& out, std::string& error) {
  std::optional<std::string> name = host::utf8_to_codepage(arg, kCommandLineCodepage);
  if (!name) {
    error = "'" + std::string(arg) + "' holds a character that code page " + std::to_string(kCommandLineCodepage) +
            " has not, so no DOS name can name it";
    return false;
  }
  out = std::move(*name);
  return true;
}

}  // namespace cli
