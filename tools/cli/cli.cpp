/*
 * Supports the command-line side of the programs: it prints diagnostics, help and version, makes
 * names fit to show, and turns output arguments into checked names. An output argument is cut at
 * its last slash, its final component is converted to the code page and tested, and only then are
 * folder and name stored in an OutputName. These name functions print nothing: they return false
 * and leave a message in `error`. The functions that print a diagnostic to stderr return the exit
 * code with it, so a caller can return their result directly. check_output_folder works on an
 * OutputName that is already filled.
 */
#include "tools/cli/cli.h"

#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/codepage.h"
#include "platform/dos.h"
#include "tools/cli/version.h"

namespace cli {

namespace {

// The programs' code page for names given on the command line: the power-on
// font's.
constexpr std::uint16_t kCommandLineCodepage = 437;

// What every refused output name is told.
constexpr std::string_view kRule =
    "a DOS name has at most 8 characters, then optionally a dot and at most 3 more, "
    "of letters, digits and !#$%&'()-@^_`{}~";

// The length is passed to fwrite because a string_view need not end in a NUL.
void put(std::FILE* out, std::string_view s) { std::fwrite(s.data(), 1, s.size(), out); }

// "Usage: " before the first synopsis line, aligned blanks before the others.
std::string usage_lines(const Program& p) {
  std::string s;
  std::string_view usage = p.usage;
  bool first = true;
  while (!usage.empty()) {
    const std::size_t nl = usage.find('\n');
    s += (first ? "Usage: " : "       ") + std::string(usage.substr(0, nl)) + "\n";
    first = false;
    // The newline is dropped along with its line, so a usage text ending in one adds no blank
    // synopsis line.
    usage = nl == std::string_view::npos ? std::string_view{} : usage.substr(nl + 1);
  }
  return s;
}

// The folder part of an output name, as the file service takes it (a host
// path without its last "/", "/" itself kept) and as the user typed it.
void split_folder(std::string_view arg, OutputName& out) {
  // "a/b//NAME" is shown as "a/b//" and passed on as "a/b". An argument without a slash leaves
  // both empty, which stands for the current folder.
  const std::string_view dir = dir_part(arg);
  out.folder_shown = std::string(dir);
  std::string folder(dir);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  out.folder = folder;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

int usage_error(const Program& p, std::string_view message) {
  std::string s = std::string(p.name) + ": " + std::string(message) + "\n" + usage_lines(p);
  s += "Try '" + std::string(p.name) + " --help' for more information.\n";
  put(stderr, s);
  return exit_codes::kUsage;
}

// `c` is what getopt_long returned and `word` the argument it refused. The global optopt is read
// here, so this must run before getopt is called again.
int bad_option(const Program& p, int c, const char* word) {
  const std::string w(word);
  const bool long_option = w.rfind("--", 0) == 0;
  // A long option loses its "=value" for the message. Short options can be bundled, as in -abc, so
  // the letter comes from optopt and not from the word.
  const std::string option = long_option ? w.substr(0, w.find('=')) : std::string("-") + static_cast<char>(optopt);
  if (c == ':') return usage_error(p, "option '" + option + "' needs an argument");
  // getopt_long leaves optopt 0 for an unknown long option, but sets it to the option's value when
  // a known one got an unwanted argument. Such options therefore need a nonzero value in the
  // option table to get this message.
  if (long_option && w.find('=') != std::string::npos && optopt != 0) {
    return usage_error(p, "option '" + option + "' takes no argument");
  }
  return usage_error(p, "unknown option '" + option + "'");
}

int fail(const Program& p, std::string_view message, int code) {
  put(stderr, std::string(p.name) + ": " + std::string(message) + "\n");
  return code;
}

// `error` is set only on failure. SIGPIPE stays ignored for the whole process afterwards.
bool write_all_stdout(std::string_view bytes, int& error) {
  // A reader that went is a write error to report, not a signal that ends us.
  signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the bytes, so the loop goes on from `done`. A result of 0 sets
    // no errno and counts as EIO; retrying it could loop forever.
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_stdout(const Program& p, std::string_view bytes) {
  int error = 0;
  if (write_all_stdout(bytes, error)) return true;
  fail(p, std::string("cannot write to standard output: ") + std::strerror(error), exit_codes::kIoErr);
  return false;
}

int help(const Program& p) {
  std::string s = usage_lines(p);
  s += "Without arguments, " + std::string(p.name) + " runs as the full-screen interactive program.\n\n";
  s += std::string(p.options);
  s += "  -h, --help       show this help and exit\n"
       "      --version    show the version and exit\n\n"
       "Exit: 0 done, 64 usage, 65 an input that cannot be used, 66 an input missing\n"
       "or unreadable, 73 an output that cannot be created, 74 a read or write that\n"
       "failed, 130 interrupted. See " + std::string(p.name) + "(1).\n";
  return write_stdout(p, s) ? exit_codes::kOk : exit_codes::kIoErr;
}

int version(const Program& p) {
  return write_stdout(p, std::string(p.name) + " " + std::string(kProjectVersion) + "\n") ? exit_codes::kOk
                                                                                          : exit_codes::kIoErr;
}

namespace {

// Five chars hold the backslash, the x, two digits and the NUL: byte 0x1B becomes \x1B.
std::string escaped(unsigned char b) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", b);
  return hex;
}

// The length of the valid UTF-8 sequence at s[i] (no overlong forms, no
// surrogates, nothing past U+10FFFF), 0 when there is none.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n;
  std::uint32_t cp;
  if (b < 0x80) return 1;
  // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF, so neither is
  // accepted as a first byte.
  if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1F;
  else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0F;
  else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = cp << 6 | (c & 0x3F);
  }
  // Two-byte forms need no check here, since a first byte of C2 or more already gives at least
  // U+0080.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

bool control(unsigned char b) { return b < 0x20 || b == 0x7F; }

}  // namespace

std::string shown_host_name(std::string_view name) {
  std::string s;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = utf8_sequence(name, i);
    const auto b = static_cast<unsigned char>(name[i]);
    // Only the one bad byte is escaped and skipped, so a valid character right after it is still
    // shown as itself.
    if (n == 0 || control(b)) {
      s += escaped(b);
      ++i;
    } else {
      s.append(name.substr(i, n));
      i += n;
    }
  }
  return s;
}

std::string shown_dos_name(std::string_view name) {
  std::string s;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5C, so a backslash in the result always starts an escape.
    s += control(b) || c == '\\' ? escaped(b) : host::codepage_to_utf8(std::string_view(&c, 1), kCommandLineCodepage);
  }
  return s;
}

// Counts code points by leaving out continuation bytes (10xxxxxx), so a two-byte letter counts as
// one column.
std::size_t shown_width(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The slash is kept, so dir_part followed by base_name gives the path back. Both return views into
// the caller's string.
std::string_view dir_part(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

namespace {

// The last component of an output name from the command line, in the code
// page; false with `error` set for an empty name or one that ends in a folder.
bool last_component(std::string_view arg, std::string_view what, std::string_view& base, std::string& last,
                    std::string& error) {
  if (arg.empty()) {
    error = "empty file name";
    return false;
  }
  // `base` keeps the spelling typed by the user, for messages, while `last` receives the code page
  // bytes that are tested and stored.
  base = base_name(arg);
  if (base.empty()) {
    error = quoted(arg) + " names a folder, not a " + std::string(what);
    return false;
  }
  return dos_name(base, last, error);
}

}  // namespace

// `default_ext` must bring its own dot, as it is appended unchanged. Any dot in the name prevents
// that, so "GAME." stays as typed. `out` is changed only on success.
bool output_name(std::string_view arg, std::string_view default_ext, OutputName& out, std::string& error) {
  std::string_view base;
  std::string last;
  if (!last_component(arg, "file", base, last, error)) return false;
  const bool extended = last.find('.') == std::string::npos && !default_ext.empty();
  if (extended) last += default_ext;
  // Tested after the extension is added, so the name checked is the one that will be used.
  if (!host::dos::has_83_form(last)) {
    error = extended ? quoted(base) + " would be " + quoted(std::string(base) + std::string(default_ext)) +
                           ", which is not a DOS name: " + std::string(kRule)
                     : quoted(base) + " is not a DOS name: " + std::string(kRule);
    return false;
  }
  split_folder(arg, out);
  out.last = std::move(last);
  return true;
}

// Neither adds an extension nor asks for the 8.3 form, but the name must still be expressible in
// the code page.
bool host_output_name(std::string_view arg, OutputName& out, std::string& error) {
  std::string_view base;
  std::string last;
  if (!last_component(arg, "file", base, last, error)) return false;
  split_folder(arg, out);
  out.last = std::move(last);
  return true;
}

bool sprite_base_name(std::string_view arg, OutputName& out, std::string& error) {
  std::string_view base;
  std::string last;
  if (!last_component(arg, "file base", base, last, error)) return false;
  // Six characters leave two of the eight for the file number. The size is taken after conversion,
  // when each character is one byte.
  if (last.size() > 6 || last.find('.') != std::string::npos || !host::dos::has_83_form(last)) {
    error = quoted(base) +
            " is not a sprite file base: at most 6 characters without a dot, so that its files "
            "BASE0.OZS, BASE1.OZS, ... are DOS names (" + std::string(kRule) + ")";
    return false;
  }
  split_folder(arg, out);
  out.last = std::move(last);
  return true;
}

// Returns 0 when the folder can be used, otherwise the exit code after printing the reason.
int check_output_folder(const Program& p, const OutputName& name) {
  if (name.folder.empty()) return 0;
  struct stat st{};
  const bool there = stat(name.folder.c_str(), &st) == 0;
  if (there && S_ISDIR(st.st_mode)) return 0;
  // `last` is in the code page and has to be turned back into UTF-8 for the message; it includes
  // any extension that was added.
  const std::string shown = name.folder_shown + host::codepage_to_utf8(name.last, kCommandLineCodepage);
  return fail(p,
              shown + ": cannot be created: its folder " + name.folder_shown +
                  (there ? " is not a folder" : " does not exist"),
              exit_codes::kCantCreate);
}

// Only converts: the 8.3 form is left to the callers. `out` is untouched on failure.
bool dos_name(std::string_view arg, std::string& out, std::string& error) {
  std::optional<std::string> name = host::utf8_to_codepage(arg, kCommandLineCodepage);
  if (!name) {
    error = quoted(arg) + " holds a character that code page " + std::to_string(kCommandLineCodepage) +
            " has not, so no DOS name can name it";
    return false;
  }
  out = std::move(*name);
  return true;
}

}  // namespace cli
