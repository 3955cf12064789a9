// The screen, the keyboard and the window stack.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/batch_failure.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "platform/program.h"
#include "platform/scancodes.h"
#include "ui/textmem.h"
#include "ui/toolkit.h"

namespace con = host::console;
using ui_detail::cell;

// --- State -------------------------------------------------------------------------

bool ui_extkey = false;
bool ui_mono = false;
std::uint16_t ui_screenseg = 0;
std::string ui_statusline;
UiColors ui_colors{};
std::uint8_t ui_growdelay = 0;
std::uint8_t ui_language = 0;
std::string ui_msg_pleasewait;
std::string ui_msg_pressanykey;
std::string ui_msg_numberrange;
std::string ui_msg_wrongdate;
std::string ui_word_yes;
std::string ui_word_no;
// 0 puts a window title at the left end of the top border, 1 centres it, 2 puts it at the right
// end; with other values the title is not drawn.
std::uint8_t ui_titlealign = 0;
bool ui_insertmode = false;
bool ui_growmessages = false;
bool ui_beepon = false;
bool ui_allowinsert = false;
bool ui_shadows = false;
// Number of screens now saved in ui_savearea; the newest one is in slot ui_depth - 1.
std::uint8_t ui_depth = 0;
// Owned by the toolkit: allocated in ui_start, freed in ui_shutdown, null outside that span.
std::uint8_t* ui_savearea = nullptr;
// How many more ui_getkey calls are answered with ui_pushcode instead of the keyboard. While it is
// above zero the form controls only draw themselves.
std::int16_t ui_pushcount = 0;
std::uint8_t ui_pushcode = 0;
bool ui_pushext = false;
std::uint8_t ui_pendingkey = 0;

namespace {

constexpr std::size_t kSlotBytes = host::kTextBytes;     // one saved screen
// One slot for each nesting level, so the factor 8 has to change together with kMaxDepth.
constexpr std::size_t kSaveAreaBytes = 8 * kSlotBytes + 1;  // 32001
constexpr std::uint8_t kMaxDepth = 8;
constexpr std::uint8_t kNoKey = 255;  // ui_pendingkey when nothing is handed back
constexpr std::uint8_t kStatusAttr = 0x70;  // black on light grey
constexpr std::uint8_t kInsertKey = host::scan::kInsert;

// Colours are text attribute halves, combined as foreground + 16 * background; desktop_attr is
// already combined, so 0x19 is foreground 9 on background 1.
constexpr UiColors kColourScheme{
    .msgbox_bg = 3, .msgbox_fg = 0,  .button_bg = 1, .button_fg = 9, .focus_bg = 4,
    .focus_fg = 15, .edit_bg = 4,    .edit_fg = 15,  .field_bg = 3,  .field_fg = 0,
    .bar_fg = 15,   .bar_bg = 4,     .check_fg = 4,  .check_bg = 3,  .desktop_attr = 0x19};
constexpr UiColors kMonoScheme{
    .msgbox_bg = 0, .msgbox_fg = 7, .button_bg = 0, .button_fg = 7, .focus_bg = 7,
    .focus_fg = 0,  .edit_bg = 7,   .edit_fg = 0,   .field_bg = 0,  .field_fg = 7,
    .bar_fg = 0,    .bar_bg = 7,    .check_fg = 7,  .check_bg = 0,  .desktop_attr = 0x07};

// The state a freshly loaded program has: its data zero-filled, then the
// toolkit's own initialisation (English, no window-stack memory). Everything
// else waits for ui_start.
void ui_static_init() {
  ui_extkey = false;
  ui_mono = false;
  ui_screenseg = 0;
  ui_statusline.clear();
  ui_colors = UiColors{};
  ui_growdelay = 0;
  ui_msg_pleasewait.clear();
  ui_msg_pressanykey.clear();
  ui_msg_numberrange.clear();
  ui_msg_wrongdate.clear();
  ui_word_yes.clear();
  ui_word_no.clear();
  ui_titlealign = 0;
  ui_insertmode = false;
  ui_growmessages = false;
  ui_beepon = false;
  ui_allowinsert = false;
  ui_shadows = false;
  ui_depth = 0;
  ui_pushcount = 0;
  ui_pushcode = 0;
  ui_pushext = false;
  // Zero is not the empty mark: until ui_start stores kNoKey, ui_getkey would take this for a key
  // handed back.
  ui_pendingkey = 0;

  ui_language = 0;
  ui_savearea = nullptr;
}

const host::StaticInit ui_init_registration{ui_static_init};

const char* fatal_message(std::uint8_t n) {
  switch (n) {
    case 1: return "Not enough memory.";
    case 2: return "Too many open windows.";
    case 3: return "No more windows to close.";
    default: return "Unknown error.";
  }
}

}  // namespace

// --- Start and end ----------------------------------------------------------------

void ui_start() {
  if (host::heap::max_avail() < kSaveAreaBytes) ui_fatal(1);
  ui_savearea = host::heap::try_get_mem(kSaveAreaBytes);
  if (ui_savearea == nullptr) ui_fatal(1);

  ui_depth = 0;
  ui_pushext = false;
  ui_pushcode = kNoKey;
  ui_pushcount = 0;
  ui_extkey = false;
  ui_pendingkey = kNoKey;

  // Equipment word bits 4-5, the initial video mode: 11b is 80x25 monochrome.
  ui_mono = (host::bios::equipment_word() & 0x30) == 0x30;
  // Segments of the text buffer: B000h on a monochrome adapter, B800h on a colour one.
  ui_screenseg = ui_mono ? 0xB000 : 0xB800;

  ui_statusline.clear();
  ui_insertmode = false;
  ui_titlealign = 1;
  ui_growmessages = false;
  ui_growdelay = 15;
  ui_beepon = true;
  ui_allowinsert = true;
  ui_shadows = true;

  // Needs ui_mono from above. The messages loaded next depend on ui_language, which ui_start
  // leaves alone, so a program that wants Greek has to set it before this call.
  ui_colors = ui_mono ? kMonoScheme : kColourScheme;
  ui_detail::load_messages();
  ui_cursor(false);
}

void ui_shutdown() {
  if (ui_savearea != nullptr) {
    host::heap::free_mem(ui_savearea);
    ui_savearea = nullptr;  // a second shutdown (ui_fatal after ui_shutdown) frees nothing twice
  }
  ui_cursor(true);
  ui_textcolor(7);
  ui_textbackground(0);
  con::clear();
}

// Ends the program with the code the batch hook returns. The message is written after ui_shutdown
// because that clears the screen and would wipe it out.
void ui_fatal(std::uint8_t n) {
  const int exit_code = host::batch_toolkit_error(n, fatal_message(n));
  ui_shutdown();
  ui_beep();
  con::write_line(fatal_message(n));
  ui_cursor(true);
  host::end_program(exit_code);
}

void ui_beep() {
  if (!ui_beepon) return;
  con::tone_on(500);
  con::pause_ms(200);
  con::tone_off();
}

// --- Colours and cursor ---------------------------------------------------------------

void ui_textcolor(std::uint8_t colour) { con::set_text_color(ui_mono ? 7 : colour); }

// On a monochrome screen the requested colours are ignored and everything becomes 7 on 0, so
// callers can pass colour values without testing ui_mono.
void ui_textbackground(std::uint8_t colour) { con::set_background(ui_mono ? 0 : colour); }

void ui_cursor(bool show) {
  if (!show) {
    host::bios::set_cursor_shape(0x2007);  // start line bit 5: no cursor
    return;
  }
  // Bit 4 of the equipment word: the monochrome adapter's 14-line character cell.
  bool tall_cell = (host::bios::equipment_word() & 0x10) != 0;
  // High byte is the first scan line of the cursor, low byte the last: 11 to 12 in the tall cell,
  // 6 to 7 otherwise, an underline in both cases.
  host::bios::set_cursor_shape(tall_cell ? 0x0B0C : 0x0607);
}

// --- Keys ----------------------------------------------------------------------------

std::uint8_t ui_getkey() {
  // Pushed keys come first, then the key handed back, then the keyboard. A pushed key therefore
  // leaves ui_pendingkey waiting for a later call.
  if (ui_pushcount > 0) {
    --ui_pushcount;
    ui_extkey = ui_pushext;
    return ui_pushcode;
  }
  if (ui_pendingkey != kNoKey) {
    // Handed back right after it was read: ui_extkey still describes it.
    std::uint8_t k = ui_pendingkey;
    ui_pendingkey = kNoKey;
    return k;
  }
  std::uint8_t k = con::read_key();
  // An extended key arrives as two codes, a zero and then its scan code; the second read fetches
  // the one to return.
  ui_extkey = k == 0;
  if (ui_extkey) {
    k = con::read_key();
    // Toggled only when read from the keyboard, so an Insert that is pushed or handed back does
    // not switch the mode again.
    if (k == kInsertKey) ui_toggleinsert();
  }
  return k;
}

// There is one slot, not a queue: a new call replaces whatever repeats were still left from the
// previous one.
void ui_pushkey(std::uint8_t code, bool extended, std::int16_t count) {
  ui_pushcode = code;
  ui_pushext = extended;
  ui_pushcount = count;
}

void ui_flushkeys() {
  ui_pushcount = 0;
  ui_pendingkey = kNoKey;
  // Not key_pressed(): it would show the screen before it looks for keys, and
  // a key typed in the moment between would be thrown away with the old ones.
  con::discard_keys();
}

// Reads the console directly, so neither pushed keys nor keys typed earlier can dismiss a message.
// ui_extkey is not updated, and the key itself is lost.
void ui_waitkey() {
  ui_flushkeys();
  con::read_key();  // waits for the fresh key
  while (con::key_pressed()) con::read_key();  // the rest of it (an extended key's second code)
}

// The flag is needed because codes overlap: 72 is both the letter H and the scan code of the up
// arrow. It describes the latest ui_getkey, so test a key before reading another.
bool ui_iskey(std::uint8_t k, std::uint8_t c) { return k == c && !ui_extkey; }

bool ui_isextkey(std::uint8_t k, std::uint8_t c) { return k == c && ui_extkey; }

void ui_toggleinsert() {
  if (!ui_allowinsert) return;
  ui_insertmode = !ui_insertmode;
  std::uint8_t saved = con::attr();
  if (ui_insertmode) {
    con::set_attr(kStatusAttr);
    ui_writeat(77, 25, "INS");
  } else if (!ui_statusline.empty()) {
    // Leaving insert mode has to restore what INS covered: blanks on a status line, otherwise the
    // desktop pattern as in the next branch.
    con::set_attr(kStatusAttr);
    ui_writeat(77, 25, "   ");
  } else {
    con::set_attr(ui_colors.desktop_attr);
    ui_writeat(77, 25, ui_repeatchar(ui_detail::kMediumShade, 3));
  }
  con::set_attr(saved);
}

// --- Text ----------------------------------------------------------------------------

void ui_writeat(std::uint8_t column, std::uint8_t row, std::string_view text) {
  // The cursor position is put back afterwards, so drawing never moves the caller's cursor; the
  // text takes the current console colours.
  int x = con::where_x();
  int y = con::where_y();
  con::go_to(column, row);
  con::write(text);
  con::go_to(x, y);
}

void ui_writecentered(std::uint8_t left, std::uint8_t right, std::uint8_t row, std::string_view text) {
  // 16-bit unsigned, as the original computes it; the callers keep the text
  // narrower than the span.
  auto length = static_cast<std::uint16_t>(text.size());
  // For "YES" between columns 1 and 80: 81 - 3 - 1 = 77, halved to 38, plus 1 gives column 39.
  // That leaves 38 columns on the left and 39 on the right, so an odd blank goes right.
  auto span = static_cast<std::uint16_t>(left + right - length - 1);
  auto column = static_cast<std::uint16_t>(span / 2 + 1);
  ui_writeat(static_cast<std::uint8_t>(column), row, text);
}

std::string ui_repeatchar(char c, std::int16_t count) {
  // Negative counts do occur: the smallest frame of a growing window can be one column wide, which
  // makes its inner width -1.
  if (count < 1) return {};
  return std::string(static_cast<std::size_t>(count), c);
}

std::string ui_inttostr(std::int16_t n) { return std::to_string(n); }

// --- Desktop -------------------------------------------------------------------------

void ui_drawdesktop() {
  std::uint8_t* mem = ui_detail::screen();
  for (int i = 0; i < host::kTextBytes; i += 2) {
    mem[i] = static_cast<std::uint8_t>(ui_detail::kMediumShade);
    mem[i + 1] = ui_colors.desktop_attr;
  }
  con::set_attr(kStatusAttr);
  if (!ui_statusline.empty()) {
    for (int c = 1; c <= host::kTextCols; ++c) {
      std::uint8_t* p = cell(c, 25);
      p[0] = ' ';
      p[1] = kStatusAttr;
    }
    ui_writecentered(1, 80, 25, ui_statusline);
  }
  // Comes after the status line, which would otherwise overwrite the indicator.
  if (ui_insertmode) ui_writeat(77, 25, "INS");
}

// --- Window stack ----------------------------------------------------------------------

void ui_savescreen() {
  // Counted up first, so the first window uses slot 0 and the eighth the last one; a ninth ends
  // the program before anything is copied past the area.
  ++ui_depth;
  if (ui_depth > kMaxDepth) ui_fatal(2);
  if (ui_savearea != nullptr) {
    std::memcpy(ui_savearea + (ui_depth - 1) * kSlotBytes, ui_detail::screen(), kSlotBytes);
  }
}

void ui_closewindow() {
  if (ui_depth == 0) ui_fatal(3);
  if (ui_savearea != nullptr) {
    // The whole screen comes back, not just the window's rectangle, so anything drawn elsewhere
    // since the window opened disappears too. Windows close in reverse order of opening.
    std::memcpy(ui_detail::screen(), ui_savearea + (ui_depth - 1) * kSlotBytes, kSlotBytes);
  }
  --ui_depth;
}

void ui_shadowcell(std::uint8_t column, std::uint8_t row) {
  if (ui_mono || !ui_shadows) return;
  // The status line keeps its colours even when a window reaches down to row 24.
  if (!ui_statusline.empty() && row == 25) return;
  std::uint8_t* p = cell(column, row);
  if (p == nullptr) return;
  // Black background; a bright foreground becomes its dark counterpart.
  p[1] = static_cast<std::uint8_t>(p[1] & 0x07);
}

void ui_drawframe(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::uint8_t fg, std::uint8_t bg,
                  std::string_view title) {
  using namespace ui_detail;
  // Columns between the two side borders: a frame from 25 to 55 has 29.
  const auto w = static_cast<std::int16_t>(x2 - x1 - 1);
  ui_textcolor(fg);
  // The shadow lies one column right and one row down, and is dropped where it would leave the
  // screen. It recolours existing cells and keeps their characters, so the text below stays
  // readable.
  if (y2 + 1 <= 25) {
    for (int c = x1 + 1; c <= std::min(x2 + 1, 80); ++c) {
      ui_shadowcell(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(y2 + 1));
    }
  }
  if (x2 + 1 <= 80) {
    for (int r = y1 + 1; r <= y2; ++r) ui_shadowcell(static_cast<std::uint8_t>(x2 + 1), static_cast<std::uint8_t>(r));
  }
  ui_textbackground(bg);

  ui_writeat(x1, y1, kTopLeft + ui_repeatchar(kHorizontal, w) + kTopRight);
  const std::string inner = kVertical + ui_repeatchar(' ', w) + kVertical;
  for (int r = y1 + 1; r <= y2 - 1; ++r) ui_writeat(x1, static_cast<std::uint8_t>(r), inner);
  ui_writeat(x1, y2, kBottomLeft + ui_repeatchar(kHorizontal, w) + kBottomRight);

  if (title.empty()) return;
  std::string t = " " + std::string(title) + " ";
  switch (ui_titlealign) {
    case 0: ui_writeat(static_cast<std::uint8_t>(x1 + 1), y1, t); break;
    case 1: ui_writecentered(x1, x2, y1, t); break;
    // Ends just before the corner: "Help" with x2 = 55 starts at column 49 and, with its two
    // blanks, fills 49 to 54.
    case 2: ui_writeat(static_cast<std::uint8_t>(x2 - title.size() - 2), y1, t); break;
    default: break;  // no title
  }
}

void ui_drawwindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::uint8_t fg, std::uint8_t bg,
                   std::string_view title, bool grow) {
  if (!grow) {
    ui_drawframe(x1, y1, x2, y2, fg, bg, title);
    return;
  }
  // Grows from the centre: k + 1 frames, each one step larger, each followed by the pause.
  int k = std::min(x2 - x1, y2 - y1) / 2;
  // For the message box, 25,9 to 55,16, k is 7 / 2 = 3: four frames, from 28,12 to 52,13 out to
  // the full size. Each larger frame covers the shadow of the one before, so only the last shadow
  // remains.
  for (int s = k; s >= 0; --s) {
    ui_drawframe(static_cast<std::uint8_t>(x1 + s), static_cast<std::uint8_t>(y1 + s),
                 static_cast<std::uint8_t>(x2 - s), static_cast<std::uint8_t>(y2 - s), fg, bg, title);
    con::pause_ms(ui_growdelay);
  }
}

void ui_openwindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::uint8_t fg, std::uint8_t bg,
                   std::string_view title, bool grow) {
  // Must come before the drawing, since the frame and its shadow change the cells that
  // ui_closewindow has to bring back.
  ui_savescreen();
  ui_drawwindow(x1, y1, x2, y2, fg, bg, title, grow);
}
