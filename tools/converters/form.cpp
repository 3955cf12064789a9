/*
 * Shows the converters' form, turns its entries into a Job and runs a converter's work on it.
 * run_converter starts the engine and the toolkit first, because the form draws through the
 * toolkit, then uses the given job or calls ask_job. ask_job lends its local strings and flag by
 * pointer to run_names_form, and run_form edits them in place until the form completes.
 */
#include "tools/converters/form.h"

#include "tools/converters/sprite.h"

#include "common/maker.h"
#include "engine/engine.h"
#include "platform/console.h"
#include "platform/program.h"
#include "platform/scancodes.h"
#include "ui/toolkit.h"

namespace converters {

void run_form(const FormField* fields, int count) {
  // Every field draws itself once while the queued Up keys last; the last of them
  // brings the focus back to field 1, where editing starts.
  ui_pushkey(host::scan::kUp, true, static_cast<std::int16_t>(count));
  // With five fields the queued keys take the focus through 1, 5, 4, 3, 2 and back to 1.
  int field = 1;
  std::uint8_t key = 0;
  for (;;) {
    if (ui_extkey) {
      if (key == host::scan::kUp) --field;
      else if (key == host::scan::kDown) ++field;
    } else if (key == host::ascii::kTab || key == host::ascii::kEnter) {
      ++field;
    }
    // The focus wraps at both ends: Up from field 1 gives 0 and so the last field, and a step past
    // the last gives field 1.
    if (field < 1) field = count;
    if (field > count) field = 1;
    const FormField& f = fields[field - 1];
    switch (f.kind) {
      case FormField::Kind::Edit: ui_editfield(f.column, f.row, f.length, *f.text); break;
      case FormField::Kind::Check: ui_checkbox(f.column, f.row, *f.checked); break;
      case FormField::Kind::Button: ui_button(f.column, f.row, f.caption); break;
    }
    key = ui_getkey();
    if (ui_iskey(key, host::ascii::kEsc)) {
      ui_shutdown();
      host::end_program(0);
    }
    // Tested before the top of the loop can act on the key, since there the same Enter would wrap
    // the focus to field 1.
    if (ui_iskey(key, host::ascii::kEnter) && field == count) break;
  }
  ui_closewindow();
}

void run_names_form(const NamesForm& form) {
  host::console::set_window(1, 1, 80, 25);
  ui_insertmode = false;
  ui_statusline = std::string(kMakerCopyright);
  ui_drawdesktop();
  // Reset before the first draw, so whatever the caller's variables held never shows in the form.
  for (std::string* name : form.names) name->clear();
  *form.collision = true;
  ui_openwindow(24, 7, 56, 17, 0, 3, form.title, false);
  for (int i = 0; i < 3; ++i) ui_writeat(28, static_cast<std::uint8_t>(9 + i), form.labels[i]);
  // The check box field is at column 30, the blank between these brackets.
  ui_writeat(29, 13, "[ ] Save collision data");
  using K = FormField::Kind;
  const FormField fields[] = {
      {K::Edit, 41, 9, form.lengths[0], form.names[0]},
      {K::Edit, 41, 10, form.lengths[1], form.names[1]},
      {K::Edit, 41, 11, form.lengths[2], form.names[2]},
      {K::Check, 30, 13, 0, nullptr, form.collision},
      {K::Button, 35, 15, 0, nullptr, nullptr, "  Done  "},
  };
  // The count must match the array, and the button must stay last, because Enter completes the
  // form only there.
  run_form(fields, 5);
}

Job ask_job(const JobForm& form) {
  std::string input;
  std::string output;
  std::string palette;
  bool collision = true;
  run_names_form({form.title,
                  {form.labels[0], form.labels[1], form.labels[2]},
                  {form.lengths[0], form.lengths[1], form.lengths[2]},
                  {&input, &output, &palette},
                  &collision});
  auto named = [](const std::string& name, std::string_view ext) {
    return name.empty() || ext.empty() ? name : with_extension(name, ext);
  };
  Job job;
  job.input = with_extension(input, form.extensions[0]);
  job.output = named(output, form.extensions[1]);
  job.palette = named(palette, form.extensions[2]);
  job.collision = collision;
  return job;
}

void run_converter(const Converter& c, const Job* given) {
  OZR_init();
  ui_start();
  c.work(given != nullptr ? *given : ask_job(c.form));
  ui_shutdown();
  host::end_program(0);
}

}  // namespace converters
