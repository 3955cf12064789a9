// The converters' input form: fields the user moves through with Tab, Enter and
// the cursor keys; Enter on the last field (the button) completes it, Esc ends the
// program at once with exit code 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/converters/job.h"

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

// A converter's form and the job it settles: the input name always gets its
// default extension; an output or palette name left empty stays empty (no
// sprites, no palette), one typed gets its extension ("" for none).
struct JobForm {
  std::string_view title;
  std::string_view labels[3];
  std::uint8_t lengths[3];
  std::string_view extensions[3];  // input, output, palette
};
Job ask_job(const JobForm& form);

// A converter program: its form, and the work that follows it. Its routine starts
// the engine and the toolkit, does the work on the job given (a batch run) or else
// on the one the form settles, then shuts the toolkit down and ends the program
// with exit code 0.
struct Converter {
  JobForm form;
  void (*work)(const Job& job);
};
[[noreturn]] void run_converter(const Converter& c, const Job* given = nullptr);

}  // namespace converters
