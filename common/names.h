// The rule of the interactive programs' forms and prompts for the file names a
// user types: a name without a "." gets the program's default extension; a name
// that holds a "." anywhere is used as typed. Either way the result is cut to 12
// characters (a DOS 8.3 name). The command line cuts nothing (tools/cli/cli.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kMaxFileNameChars = 12;

inline std::string with_default_extension(std::string_view name, std::string_view ext) {
  std::string s(name);
  if (s.find('.') == std::string::npos) s += ext;
  return s.substr(0, kMaxFileNameChars);
}

// Names for a message: "A", "A and B", "A, B and C".
inline std::string listed_names(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += i + 1 == names.size() ? " and " : ", ";
    s += names[i];
  }
  return s;
}
