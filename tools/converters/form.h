// The converters' input form: fields the user moves through with Tab, Enter and
// the cursor keys; Enter on the last field (the button) completes it, Esc ends the
// program at once with exit code 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace converters {

struct FormField {
  enum class Kind { Edit, Check, Button } kind;
  std::uint8_t column;
  std::uint8_t row;
  std::uint8_t length = 0;        // Edit: field length
  std::string* text = nullptr;    // Edit
  bool* checked = nullptr;        // Check
  std::string_view caption = {};  // Button
};

// Runs the form protocol over fields[0..count-1] (the window is open and its labels
// written); closes the window when the form is complete.
void run_form(const FormField* fields, int count);

// Both converters ask in the same form: three names, the collision check box
// and a "  Done  " button, on the desktop with the maker's status line. The
// names start empty and the check box checked.
struct NamesForm {
  std::string_view title;
  std::string_view labels[3];
  std::uint8_t lengths[3];
  std::string* names[3];
  bool* collision;
};
void run_names_form(const NamesForm& form);

}  // namespace converters
