// The text-mode UI toolkit: the 80x25 screen with desktop and status line, the
// window stack, keys, colour schemes and messages; dialog boxes and the line
// editor; form controls.
//
// The toolkit reaches the machine only through the host layer (console facility,
// BIOS, text screen memory, heap), so it runs unchanged on the headless machine.
//
// Every operation that writes to the screen, shows it or waits for a key may
// end the program from inside: the console facility throws the program-exit
// exception (platform/program.h) on Ctrl+C or a signal, and ui_fatal ends it on
// purpose. Callers keep no state that only a normal return would put right.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// --- Settings and state ---------------------------------------------------------

struct UiColors {  // the colour scheme, entries in this order
  std::uint8_t msgbox_bg, msgbox_fg;
  std::uint8_t button_bg, button_fg;
  std::uint8_t focus_bg, focus_fg;
  std::uint8_t edit_bg, edit_fg;
  std::uint8_t field_bg, field_fg;
  std::uint8_t bar_fg, bar_bg;
  std::uint8_t check_fg, check_bg;
  std::uint8_t desktop_attr;
};

extern bool ui_extkey;
extern bool ui_mono;
extern std::uint16_t ui_screenseg;
extern std::string ui_statusline;
extern UiColors ui_colors;
extern std::uint8_t ui_growdelay;
extern std::uint8_t ui_language;
extern std::string ui_msg_pleasewait;   // messages: code-page bytes
extern std::string ui_msg_pressanykey;
extern std::string ui_msg_numberrange;
extern std::string ui_msg_wrongdate;
extern std::string ui_word_yes;
extern std::string ui_word_no;
extern std::uint8_t ui_titlealign;
extern bool ui_insertmode;
extern bool ui_growmessages;
extern bool ui_beepon;
extern bool ui_allowinsert;
extern bool ui_shadows;
extern std::uint8_t ui_depth;
extern std::uint8_t* ui_savearea;
extern std::int16_t ui_pushcount;
extern std::uint8_t ui_pushcode;
extern bool ui_pushext;
extern std::uint8_t ui_pendingkey;

// --- Screen, keyboard and window stack ----------------------------------------------

void ui_start();
void ui_shutdown();
[[noreturn]] void ui_fatal(std::uint8_t n);
void ui_beep();
void ui_textcolor(std::uint8_t colour);
void ui_textbackground(std::uint8_t colour);
void ui_cursor(bool show);
std::uint8_t ui_getkey();
void ui_pushkey(std::uint8_t code, bool extended, std::int16_t count);
void ui_flushkeys();
void ui_waitkey();
bool ui_iskey(std::uint8_t k, std::uint8_t c);
bool ui_isextkey(std::uint8_t k, std::uint8_t c);
void ui_toggleinsert();
void ui_writeat(std::uint8_t column, std::uint8_t row, std::string_view text);
void ui_writecentered(std::uint8_t left, std::uint8_t right, std::uint8_t row, std::string_view text);
std::string ui_repeatchar(char c, std::int16_t count);
std::string ui_inttostr(std::int16_t n);
void ui_drawdesktop();
void ui_savescreen();
void ui_drawframe(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::uint8_t fg, std::uint8_t bg,
                  std::string_view title);
void ui_shadowcell(std::uint8_t column, std::uint8_t row);
void ui_drawwindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::uint8_t fg, std::uint8_t bg,
                   std::string_view title, bool grow);
void ui_openwindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::uint8_t fg, std::uint8_t bg,
                   std::string_view title, bool grow);
void ui_closewindow();

// --- Dialog boxes and line editor -----------------------------------------------

void ui_messagebox(std::string_view text, bool beep);
bool ui_askyesno(std::string_view question, bool beep);
std::uint8_t ui_choosebar(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::uint8_t first);
// The wrapped lines (at most 7) of a text for a width limit w.
std::vector<std::string> ui_wrap(std::string_view text, int w);
void ui_wraptext(std::uint8_t row, std::uint8_t width, std::string_view text);
void ui_openprogress();
void ui_progress(std::int32_t i, std::int32_t n);
void ui_resetprogress();
void ui_editfield(std::uint8_t column, std::uint8_t row, std::uint8_t length, std::string& text);

// --- Form controls -------------------------------------------------------------------

void ui_checkbox(std::uint8_t column, std::uint8_t row, bool& checked);
void ui_button(std::uint8_t column, std::uint8_t row, std::string_view caption);
void ui_drawbutton(std::uint8_t column, std::uint8_t row, std::string_view caption, bool focused);
