#include "tools/converters/form.h"

#include "platform/program.h"
#include "ui/toolkit.h"

namespace converters {

void run_form(const FormField* fields, int count) {
  // Every field draws itself once while the queued Up keys last; the last of them
  // brings the focus back to field 1, where editing starts.
  ui_pushkey(72, true, static_cast<std::int16_t>(count));
  int field = 1;
  std::uint8_t key = 0;
  for (;;) {
    if (ui_extkey) {
      if (key == 72) --field;
      else if (key == 80) ++field;
    } else if (key == 9 || key == 13) {
      ++field;
    }
    if (field < 1) field = count;
    if (field > count) field = 1;
    const FormField& f = fields[field - 1];
    switch (f.kind) {
      case FormField::Kind::Edit: ui_editfield(f.column, f.row, f.length, *f.text); break;
      case FormField::Kind::Check: ui_checkbox(f.column, f.row, *f.checked); break;
      case FormField::Kind::Button: ui_button(f.column, f.row, f.caption); break;
    }
    key = ui_getkey();
    if (ui_iskey(key, 27)) {
      ui_shutdown();
      host::end_program(0);
    }
    if (ui_iskey(key, 13) && field == count) break;
  }
  ui_closewindow();
}

}  // namespace converters
