// The check box, the push button, and a five-field form run the way the
// converters' form loops run theirs.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/headless.h"
#include "platform/program.h"
#include "tests/ui/ui_harness.h"
#include "ui/toolkit.h"

namespace {

using host::HeadlessMachine;
using namespace ui_test;

// --- Push button ------------------------------------------------------------------------------

TEST(UiDrawbutton, CaptionAndHalfBlockShadow) {
  struct Case {
    const char* name;
    bool mono, on_window, focused;
    // The attributes of the button itself, of the cells around it, and of the half blocks that
    // form the shadow.
    std::uint8_t face, ground, shadow;
  };
  // The shadow keeps the background of the cells it falls on and draws in black, so the half block
  // nearest the button looks dark: ground 0x30 stays 0x30, 0x19 becomes 0x10 and 0x07 becomes
  // 0x00.
  const Case cases[] = {
      {"unfocused on a window", false, true, false, 0x19, 0x30, 0x30},
      {"focused on a window", false, true, true, 0x4F, 0x30, 0x30},
      {"unfocused on the desktop", false, false, false, 0x19, 0x19, 0x10},
      {"focused, monochrome", true, true, true, 0x70, 0x07, 0x00},
      {"unfocused, monochrome", true, true, false, 0x07, 0x07, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessMachine hm;
    hm.set_monochrome(c.mono);
    EXPECT_EQ(0, hm.run([&] {
      ui_start();
      ui_drawdesktop();
      if (c.on_window) ui_openwindow(30, 12, 50, 18, 0, 3, "", false);
      ui_drawbutton(35, 15, "  Done  ", c.focused);
    }));
    const std::string ground = c.on_window ? " " : "▒";
    // Eight characters at column 35: the face in columns 35..44, "▄" in 45, "▀" in 36..45 below.
    EXPECT_EQ(ground + "   Done   ▄" + ground, text(hm, 15, 34, 46));
    EXPECT_EQ(join({same(c.ground, 1), same(c.face, 10), same(c.shadow, 1), same(c.ground, 1)}),
              attrs(hm, 15, 34, 46));
    // The lower shadow starts one column to the right of the face, so columns 34 and 35 still show
    // the ground and "▀" runs from 36 to 45.
    EXPECT_EQ(ground + ground + repeat("▀", 10) + ground, text(hm, 16, 34, 46));
    EXPECT_EQ(join({same(c.ground, 2), same(c.shadow, 10), same(c.ground, 1)}), attrs(hm, 16, 34, 46));
  }
}

TEST(UiDrawbutton, OnTheBottomRowStaysOnTheScreen) {
  HeadlessMachine hm;
  EXPECT_EQ(0, hm.run([] {
    ui_start();
    ui_drawdesktop();
    ui_drawbutton(70, 25, "OK", true);
  }));
  // No row below: no "▀" anywhere, and the "▄" keeps the attribute of its own cell.
  EXPECT_EQ("▒ OK ▄▒", text(hm, 25, 69, 75));
  // The two-letter caption makes a face of 4 cells, columns 70..73. The final pair is the "▄" in
  // column 74 and the desktop in column 75, both 0x19, where a button higher up on the desktop has
  // 0x10 under its "▄".
  EXPECT_EQ(join({same(0x19, 1), same(0x4F, 4), same(0x19, 2)}), attrs(hm, 25, 69, 75));
}

TEST(UiButton, OneKeyATurnEnterStaysPressed) {
  struct Case {
    Key key;
    std::uint8_t face;
  };
  // Only Enter leaves the button in its focused colours, as the form ends there. The other keys
  // redraw it unfocused, since the focus may move away.
  const Case cases[] = {{kEnter, 0x4F}, {{'x', false}, 0x19}, {kTab, 0x19}, {kUp, 0x19}, {kEsc, 0x19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key.code));
    HeadlessMachine hm;
    script(hm, {c.key});
    static std::uint8_t pending;
    static bool ext, cursor_shown;
    EXPECT_EQ(0, hm.run([] {
      ui_start();
      ui_openwindow(30, 12, 50, 18, 0, 3, "", false);
      ui_button(35, 15, "  Done  ");
      // The button reads one key and does not act on it: the code and its extended flag go back
      // through the pending slot for the form loop to judge.
      pending = ui_pendingkey;
      ext = ui_extkey;
      // Bit 0x2000 of the cursor shape hides the cursor, so a clear bit means it is visible.
      cursor_shown = (host::machine().cursor_shape & 0x2000) == 0;
    }));
    EXPECT_EQ(c.key.code, pending);
    EXPECT_EQ(c.key.ext, ext);
    EXPECT_FALSE(cursor_shown);
    EXPECT_EQ(same(c.face, 10), attrs(hm, 15, 35, 44));
  }

  // While keys are pushed it only draws itself unfocused and reads nothing.
  HeadlessMachine hm;
  static std::uint8_t pending;
  EXPECT_EQ(0, hm.run([] {
    ui_start();
    ui_pushkey(host::scan::kUp, true, 1);
    ui_button(35, 15, "  Done  ");
    pending = ui_pendingkey;
  }));
  EXPECT_EQ(255, pending);
  // No key is scripted here, so an attempt to read one would have run the script dry instead of
  // ending with 0.
  EXPECT_EQ(0, hm.front.key_waits);
  EXPECT_EQ(same(0x19, 10), attrs(hm, 15, 35, 44));
}

// --- Check box ---------------------------------------------------------------------------------

TEST(UiCheckbox, SpaceTogglesAndEveryKeyIsHandedBack) {
  struct Case {
    bool mono, checked;
    Key key;
    bool want;
  };
  // Space is the one key here that changes the mark, in either direction. It is handed back like
  // the others, so a form loop sees it as a key that does not move the focus.
  const Case cases[] = {
      {false, false, kSpace, true}, {false, true, kSpace, false}, {false, true, kEnter, true},
      {false, false, kTab, false},  {false, true, kUp, true},     {true, false, kSpace, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.mono ? "mono " : "") << c.checked << " key " << int(c.key.code));
    HeadlessMachine hm;
    hm.set_monochrome(c.mono);
    script(hm, {c.key});
    static bool checked, ext, cursor_shown;
    static std::uint8_t pending, attr_after;
    EXPECT_EQ(0, hm.run([&] {
      ui_start();
      // A value the check box does not draw with, so that finding it again afterwards proves the
      // caller's attribute was put back.
      host::console::set_attr(0x2E);
      checked = c.checked;
      ui_checkbox(25, 11, checked);
      pending = ui_pendingkey;
      ext = ui_extkey;
      attr_after = host::console::attr();
      cursor_shown = (host::machine().cursor_shape & 0x2000) == 0;
    }));
    EXPECT_EQ(c.want, checked);
    EXPECT_EQ(c.key.code, pending);
    EXPECT_EQ(c.key.ext, ext);
    EXPECT_EQ(0x2E, attr_after);
    EXPECT_FALSE(cursor_shown);
    EXPECT_EQ(c.want ? "√" : " ", text(hm, 11, 25, 25));
    EXPECT_EQ(same(c.mono ? 0x07 : 0x34, 1), attrs(hm, 11, 25, 25));
  }
}

TEST(UiCheckbox, WhilePushingOnlyDrawsTheMark) {
  HeadlessMachine hm;
  static bool checked = true;
  static std::uint8_t pending;
  EXPECT_EQ(0, hm.run([] {
    ui_start();
    ui_pushkey(host::scan::kUp, true, 2);
    // Set again inside the run because the static's initializer takes effect only once, even if
    // the test is repeated in one process.
    checked = true;
    ui_checkbox(25, 11, checked);
    pending = ui_pendingkey;
  }));
  EXPECT_TRUE(checked);
  EXPECT_EQ(255, pending);
  EXPECT_EQ(0, hm.front.key_waits);
  EXPECT_EQ("√", text(hm, 11, 25, 25));
  EXPECT_EQ(same(0x34, 1), attrs(hm, 11, 25, 25));
}

// --- The form protocol -------------------------------------------------------------------------

// A five-field form: three editor fields, a check box and the "  Done  " button.
struct Form {
  // Fields 1 to 3, at index field - 1. The editor changes them in place.
  std::array<std::string, 3> texts;
  bool check = false;
};
// Global because the form runs as a plain function without arguments, and the tests read the
// results after it has ended.
Form form;
std::vector<int> focus;    // fields that took the focus, in order
std::vector<int> drawn;    // fields drawn while the pushed keys lasted
std::array<std::uint8_t, 4000> before_close;

constexpr std::uint8_t kFieldCol = 25;
constexpr std::uint8_t kFieldRow[3] = {5, 7, 9};
constexpr std::uint8_t kFieldLen[3] = {12, 8, 12};

void run_form() {
  constexpr int kFields = 5;
  ui_openwindow(10, 3, 60, 18, 0, 3, "Form", false);
  ui_writeat(12, 5, "Sheet:");
  ui_writeat(12, 7, "Sprites:");
  ui_writeat(12, 9, "Palette:");
  ui_writeat(24, 11, "[ ] Collision");
  // One Up for each field. While they last, each field only draws itself and the next Up steps
  // back by one, so five of them go once round the form and leave the focus on field 1.
  ui_pushkey(host::scan::kUp, true, kFields);
  int field = 1;
  // Code 0 is none of the keys tested below, so the first pass stays on field 1 whatever ui_extkey
  // holds at that point.
  std::uint8_t key = 0;
  for (;;) {
    // Looks at the key read at the end of the previous pass. The extended flag has to be checked
    // first, because the codes of Up and Down are also those of the letters 'H' and 'P'. A key
    // that matches nothing here, such as F1 or Space, enters the same field again.
    if (ui_extkey) {
      if (key == host::scan::kUp) --field;
      if (key == host::scan::kDown) ++field;
    } else if (key == host::ascii::kTab || key == host::ascii::kEnter) {
      ++field;
    }
    // Wraps round: Up from field 1 gives 0 and so the button, Down or Tab from the button gives 6
    // and so field 1.
    if (field < 1) field = kFields;
    if (field > kFields) field = 1;
    (ui_pushcount != 0 ? drawn : focus).push_back(field);
    if (field <= 3) {
      std::size_t i = static_cast<std::size_t>(field - 1);
      ui_editfield(kFieldCol, kFieldRow[i], kFieldLen[i], form.texts[i]);
    } else if (field == 4) {
      ui_checkbox(kFieldCol, 11, form.check);
    } else {
      ui_button(35, 15, "  Done  ");
    }
    // Takes the key the field handed back. While keys are being pushed the field has read nothing,
    // and this call fetches the next pushed Up.
    key = ui_getkey();
    if (ui_iskey(key, host::ascii::kEsc)) {
      // Leaves the form without ui_closewindow, so the screen has to be put in order before the
      // program ends.
      ui_shutdown();
      host::end_program(0);
    }
    // Enter finishes the form only on the button. In the other fields it goes round the loop and
    // moves the focus on.
    if (ui_iskey(key, host::ascii::kEnter) && field == kFields) break;
  }
  // Copied before the window closes, since the form's final look is gone from the screen after
  // that.
  before_close = host::machine().text;
  ui_closewindow();
}

void form_program() {
  ui_start();
  ui_statusline = "(c) 1995 Maker";
  ui_drawdesktop();
  run_form();
  ui_shutdown();
}

// The globals outlive a run, so a test calls this before each one; otherwise focus and drawn would
// carry entries over from the previous case.
void reset_form() {
  form = Form{};
  focus.clear();
  drawn.clear();
  before_close.fill(0);
}

TEST(UiForm, EveryFieldIsDrawnBeforeTheFirstKey) {
  HeadlessMachine hm;
  reset_form();
  // With no keys scripted the run breaks off at the first real read, in field 1, and the screen
  // stays as it was at that moment.
  EXPECT_THROW(hm.run(form_program), host::ScriptExhausted);
  // The loop draws 1, then the pushed Up keys step through 5, 4, 3, 2 and back to 1.
  EXPECT_EQ((std::vector<int>{1, 5, 4, 3, 2}), drawn);
  EXPECT_EQ((std::vector<int>{1}), focus);
  EXPECT_EQ(1, hm.front.key_waits);

  // The label takes columns 12..17, blanks follow up to 24, and the empty field fills 25..36.
  EXPECT_EQ("Sheet:" + repeat(" ", 7) + repeat(" ", 12), text(hm, 5, 12, 36));
  EXPECT_EQ(same(0x4F, 12), attrs(hm, 5, 25, 36));  // being edited
  EXPECT_EQ(same(0x30, 8), attrs(hm, 7, 25, 32));   // at rest
  EXPECT_EQ(same(0x30, 12), attrs(hm, 9, 25, 36));
  EXPECT_EQ("[ ] Collision", text(hm, 11, 24, 36));
  EXPECT_EQ(same(0x34, 1), attrs(hm, 11, 25, 25));
  EXPECT_EQ("   Done   ▄", text(hm, 15, 35, 45));
  EXPECT_EQ(join({same(0x19, 10), same(0x30, 1)}), attrs(hm, 15, 35, 45));
  EXPECT_EQ(repeat("▀", 10), text(hm, 16, 36, 45));
  // The cursor waits in field 1.
  EXPECT_TRUE(hm.cursor_visible());
  EXPECT_EQ(24, hm.m.cursor_col);
  EXPECT_EQ(4, hm.m.cursor_row);
}

TEST(UiForm, FilledAndCompletedOnTheButton) {
  HeadlessMachine hm;
  // The expected focus follows from these keys: Tab, Enter and Down each move on by one field, 1
  // to 4. The three Spaces enter field 4 three more times and toggle the mark on, off, on. Enter
  // then moves to the button and a second Enter ends the form.
  hm.type("abc");
  hm.key(host::ascii::kTab);
  hm.type("de");
  hm.key(host::ascii::kEnter);
  hm.type("f  x");
  script(hm, {kDown, kSpace, kSpace, kSpace, kEnter, kEnter});
  reset_form();
  EXPECT_EQ(0, hm.run(form_program));
  EXPECT_EQ("abc", form.texts[0]);
  EXPECT_EQ("de", form.texts[1]);
  EXPECT_EQ("f  x", form.texts[2]);
  EXPECT_TRUE(form.check);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 4, 4, 4, 5}), focus);
  EXPECT_TRUE(hm.front.script.empty());

  // Just before the window closed: the fields in their rest colours and the
  // button still in its focused colours.
  HeadlessMachine shown;
  shown.m.text = before_close;
  EXPECT_EQ("abc" + repeat(" ", 9), text(shown, 5, 25, 36));
  EXPECT_EQ(same(0x30, 12), attrs(shown, 5, 25, 36));
  EXPECT_EQ("de" + repeat(" ", 6), text(shown, 7, 25, 32));
  EXPECT_EQ("√", text(shown, 11, 25, 25));
  EXPECT_EQ(same(0x4F, 10), attrs(shown, 15, 35, 44));
  // ui_shutdown at the end.
  EXPECT_TRUE(ui_test::screen_is_clear(hm));
}

TEST(UiForm, KeysMoveTheFocus) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    // The first entry is field 1, entered before any key. Each key then adds one entry, even when
    // the focus stays where it was.
    std::vector<int> focus;
    bool check;
  };
  const Case cases[] = {
      {"Enter in fields 1 to 4 moves on", {kEnter, kEnter, kEnter, kEnter}, {1, 2, 3, 4, 5}, false},
      {"Tab moves on", {kTab, kTab}, {1, 2, 3}, false},
      {"Up in field 1 goes to the button", {kUp}, {1, 5}, false},
      {"Tab on the button goes to field 1", {kUp, kTab}, {1, 5, 1}, false},
      {"Down on the button goes to field 1", {kUp, kDown}, {1, 5, 1}, false},
      {"Up on the button goes to the check box", {kUp, kUp}, {1, 5, 4}, false},
      {"Shift+Tab enters the same field again", {kShiftTab}, {1, 1}, false},
      {"F1 enters the same field again", {kDown, kF1}, {1, 2, 2}, false},
      {"another key on the button enters it again", {kUp, {'x', false}}, {1, 5, 5}, false},
      {"Space on the check box stays there", {kUp, kUp, kSpace}, {1, 5, 4, 4}, true},
      {"Enter on the check box moves on unchanged", {kUp, kUp, kEnter}, {1, 5, 4, 5}, false},
      {"Tab on the check box moves on unchanged", {kUp, kUp, kTab}, {1, 5, 4, 5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessMachine hm;
    script(hm, c.keys);
    reset_form();
    // No case presses Enter on the button or Esc, so the form is still waiting when the keys run
    // out.
    EXPECT_THROW(hm.run(form_program), host::ScriptExhausted);
    EXPECT_EQ(c.focus, focus);
    EXPECT_EQ(c.check, form.check);
  }
}

TEST(UiForm, ButtonIsRedrawnUnfocusedWhenLeft) {
  HeadlessMachine hm;
  script(hm, {kUp, kUp});  // onto the button, then up to the check box
  reset_form();
  EXPECT_THROW(hm.run(form_program), host::ScriptExhausted);
  EXPECT_EQ(same(0x19, 10), attrs(hm, 15, 35, 44));
  // The machine counts from 0, so 24 and 10 are column 25 and row 11.
  EXPECT_EQ(24, hm.m.cursor_col);  // the cursor on the check box mark
  EXPECT_EQ(10, hm.m.cursor_row);
}

TEST(UiForm, EscEndsTheProgramFromEveryField) {
  for (int tabs = 0; tabs < 5; ++tabs) {
    SCOPED_TRACE(testing::Message() << "Esc in field " << tabs + 1);
    HeadlessMachine hm;
    hm.type("ab");
    // Each Tab moves on by one field, so Esc arrives in field tabs + 1; four Tabs reach the
    // button.
    for (int i = 0; i < tabs; ++i) hm.key(host::ascii::kTab);
    hm.key(host::ascii::kEsc);
    reset_form();
    // The 0 is the code that the Esc branch passes to end_program.
    EXPECT_EQ(0, hm.run(form_program));
    EXPECT_EQ(tabs + 1, focus.back());
    EXPECT_TRUE(ui_test::screen_is_clear(hm));
    EXPECT_TRUE(hm.cursor_visible());
    // The window was still open when Esc came, yet the whole budget is available again: this way
    // out must return the heap memory just as the normal end does.
    EXPECT_EQ(host::Heap::kDefaultBudgetBytes, hm.m.heap.max_avail());
    EXPECT_TRUE(hm.front.script.empty());
  }
}

}  // namespace
