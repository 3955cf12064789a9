// The screen, keys, desktop and window stack of the toolkit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/heap.h"
#include "platform/headless.h"
#include "ui/toolkit.h"
#include "tests/ui/ui_harness.h"

namespace {

using host::HeadlessMachine;
using namespace ui_test;

// The exact heap cost of ui_start: this much is missing from the budget afterwards, and a budget
// one byte smaller makes the start fail.
constexpr std::size_t kSaveArea = 32001;

// The order must match the colour lists in the cases below. The pairs are not all the same way
// round: message box to field give the background first, bar and check the foreground first.
std::array<std::uint8_t, 15> colours_as_bytes(const UiColors& c) {
  return {c.msgbox_bg, c.msgbox_fg, c.button_bg, c.button_fg, c.focus_bg, c.focus_fg, c.edit_bg, c.edit_fg,
          c.field_bg,  c.field_fg,  c.bar_fg,    c.bar_bg,    c.check_fg, c.check_bg, c.desktop_attr};
}

// --- Start, shutdown, fatal errors -------------------------------------------------------

TEST(UiStart, SetsTheSchemeOfTheDisplay) {
  struct Case {
    bool mono;
    std::uint16_t segment;
    std::array<std::uint8_t, 15> colours;
    std::uint16_t shown_cursor;
  };
  const Case cases[] = {
      {false, 0xB800, {3, 0, 1, 9, 4, 15, 4, 15, 3, 0, 15, 4, 4, 3, 0x19}, 0x0607},
      {true, 0xB000, {0, 7, 0, 7, 7, 0, 7, 0, 0, 7, 0, 7, 7, 0, 0x07}, 0x0B0C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mono ? "monochrome" : "colour");
    HeadlessMachine hm;
    hm.set_monochrome(c.mono);
    static bool mono;
    static std::uint16_t segment, hidden_cursor, shown_cursor;
    static std::array<std::uint8_t, 15> colours;
    static std::size_t free_after_start;
    static bool defaults_ok;
    EXPECT_EQ(0, run(hm, [] {
                ui_start();
                mono = ui_mono;
                segment = ui_screenseg;
                // The toolkit's state is copied out between ui_start and ui_shutdown, because the
                // expectations run after the program has ended and must see what the start alone
                // had set.
                colours = colours_as_bytes(ui_colors);
                hidden_cursor = host::machine().cursor_shape;
                free_after_start = host::heap::max_avail();
                // 255 in ui_pendingkey means that no key is handed back. These defaults are also
                // why other tests change settings after ui_start: set earlier, they would be
                // overwritten.
                defaults_ok = !ui_extkey && ui_statusline.empty() && ui_growdelay == 15 && ui_titlealign == 1 &&
                              !ui_insertmode && !ui_growmessages && ui_beepon && ui_allowinsert && ui_shadows &&
                              ui_depth == 0 && ui_savearea != nullptr && ui_pushcount == 0 && ui_pushcode == 255 &&
                              !ui_pushext && ui_pendingkey == 255;
                ui_cursor(true);
                shown_cursor = host::machine().cursor_shape;
                ui_shutdown();
              }));
    EXPECT_EQ(c.mono, mono);
    EXPECT_EQ(c.segment, segment);
    EXPECT_EQ(c.colours, colours);
    EXPECT_TRUE(defaults_ok);
    // Bit 5 of the high byte switches the cursor off, so 2007h is hidden whatever its lines are.
    EXPECT_EQ(0x2007, hidden_cursor);
    EXPECT_EQ(c.shown_cursor, shown_cursor);
    EXPECT_EQ(host::Heap::kDefaultBudgetBytes - kSaveArea, free_after_start);
    // ui_shutdown: save area back, cursor shown, screen blank in light grey on black.
    EXPECT_EQ(host::Heap::kDefaultBudgetBytes, hm.m.heap.max_avail());
    EXPECT_TRUE(hm.cursor_visible());
    EXPECT_TRUE(ui_test::screen_is_clear(hm));
    EXPECT_EQ(0, hm.m.cursor_col);
    EXPECT_EQ(0, hm.m.cursor_row);
  }
}

TEST(UiStart, NeedsTheWholeSaveAreaFromTheHeap) {
  // The two budgets lie on either side of the limit: 32000 bytes fail and 32001 bytes are just
  // enough.
  for (std::size_t budget : {kSaveArea - 1, kSaveArea}) {
    SCOPED_TRACE(budget);
    HeadlessMachine hm;
    hm.m.heap.set_budget(budget);
    hm.m.text[0] = 'X';  // the report clears the screen first
    int code = run(hm, [] {
      ui_start();
      ui_shutdown();
    });
    if (budget < kSaveArea) {
      EXPECT_EQ(1, code);
      EXPECT_EQ("Not enough memory.", text(hm, 1, 1, 18));
      // The message fills columns 1 to 18, which leaves 80 - 18 = 62 blanks; the X put there
      // beforehand is gone as well.
      EXPECT_EQ(repeat(" ", 62), text(hm, 1, 19, 80));
      // The report ends with a line break and leaves the cursor shown.
      EXPECT_EQ(0, hm.m.cursor_col);
      EXPECT_EQ(1, hm.m.cursor_row);
      EXPECT_TRUE(hm.cursor_visible());
      // ui_beepon is only switched on by ui_start after this check.
      EXPECT_TRUE(hm.m.tones.empty());
    } else {
      EXPECT_EQ(0, code);
      EXPECT_TRUE(ui_test::screen_is_clear(hm));
    }
    // The heap ends up full in both cases: a failed start keeps nothing and ui_shutdown returns
    // the whole area.
    EXPECT_EQ(budget, hm.m.heap.max_avail());
  }
}

TEST(UiFatal, WindowStackErrorsReportAndEndTheProgram) {
  struct Case {
    const char* name;
    void (*main)();
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"ninth ui_openwindow",
       [] {
         ui_start();
         // Eight levels fit. The ninth call ends the program from inside the toolkit, so the loop
         // needs no check of its own.
         for (int i = 0; i < 9; ++i) ui_openwindow(10, 5, 20, 8, 15, 1, "", false);
       },
       2, "Too many open windows."},
      {"ninth ui_savescreen",
       [] {
         ui_start();
         // Saved screens take levels from the same stack as windows and meet the same limit.
         for (int i = 0; i < 9; ++i) ui_savescreen();
       },
       2, "Too many open windows."},
      {"close right after start",
       [] {
         ui_start();
         ui_closewindow();
       },
       3, "No more windows to close."},
      {"one close too many",
       [] {
         ui_start();
         for (int i = 0; i < 8; ++i) ui_openwindow(10, 5, 20, 8, 15, 1, "", false);
         // The first eight calls undo the eight windows and bring the depth back to 0; the ninth
         // finds nothing left.
         for (int i = 0; i < 9; ++i) ui_closewindow();
       },
       3, "No more windows to close."},
      {"other number",
       [] {
         ui_start();
         // A number without a text of its own still becomes the exit code; just the message is
         // general.
         ui_fatal(9);
       },
       9, "Unknown error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessMachine hm;
    // The exit code is the number of the error, which is how the caller can tell the cases apart.
    EXPECT_EQ(c.code, hm.run(c.main));
    EXPECT_EQ(c.message + repeat(" ", 80 - static_cast<int>(c.message.size())), text(hm, 1));
    for (int r = 2; r <= 25; ++r) EXPECT_EQ(repeat(" ", 80), text(hm, r)) << "row " << r;
    EXPECT_EQ(same(0x07, 80), attrs(hm, 1));
    // The count is asserted before the first tone is read, since indexing an empty list would be
    // undefined. Unlike the failed start, these errors beep, because ui_start had got as far as
    // switching ui_beepon on.
    ASSERT_EQ(1u, hm.m.tones.size());
    EXPECT_EQ(500, hm.m.tones[0].hz);
    EXPECT_EQ(200u, hm.m.tones[0].duration_ms);
    EXPECT_TRUE(hm.cursor_visible());
    EXPECT_EQ(host::Heap::kDefaultBudgetBytes, hm.m.heap.max_avail());  // the save area was given back
  }
}

TEST(UiFatal, WorksBeforeStartAndAfterShutdown) {
  HeadlessMachine before;
  // With no start there is no save area, but the depth is already 0, so the close is refused
  // before it would need one.
  EXPECT_EQ(3, before.run([] { ui_closewindow(); }));
  EXPECT_EQ("No more windows to close.", text(before, 1, 1, 25));

  // After ui_shutdown the save area is gone; a fatal error must not free it again.
  HeadlessMachine after;
  EXPECT_EQ(2, after.run([] {
    ui_start();
    ui_shutdown();
    ui_fatal(2);
  }));
  EXPECT_EQ(host::Heap::kDefaultBudgetBytes, after.m.heap.max_avail());
}

TEST(UiStaticInit, EveryRunStartsEnglishWithoutSaveArea) {
  static std::uint8_t language_at_entry;
  static std::uint8_t* savearea_at_entry;
  static std::string pleasewait;
  auto program = [] {
    // Both values are read before ui_start, so they show what static initialisation left and not
    // what ui_start set.
    language_at_entry = ui_language;
    savearea_at_entry = ui_savearea;
    ui_start();
    pleasewait = ui_msg_pleasewait;
    ui_language = 1;  // left behind on purpose: the next run must not see it
    ui_insertmode = true;
  };
  // The second round is the one that counts: the first leaves language 1 behind and does not call
  // ui_shutdown, so a run that kept old globals would load the Greek text.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    HeadlessMachine hm;
    EXPECT_EQ(0, hm.run(program));
    EXPECT_EQ(0, language_at_entry);
    EXPECT_EQ(nullptr, savearea_at_entry);
    EXPECT_EQ("Please wait...", pleasewait);
  }
}

// --- Keys ----------------------------------------------------------------------------

struct Got {
  int code;
  bool ext;
  bool operator==(const Got&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Got& g) { return os << "(" << g.code << (g.ext ? ", ext)" : ")"); }

// Shared by the key tests; a test clears it before its run, or it would still hold the keys of an
// earlier one.
std::vector<Got> got;
void get() {
  // ui_extkey belongs to the key just read, so it is stored along with the code before another
  // read can change it.
  std::uint8_t k = ui_getkey();
  got.push_back({k, ui_extkey});
}

TEST(UiGetkey, PushedThenHandedBackThenKeyboard) {
  HeadlessMachine hm;
  hm.ext(host::scan::kUp);
  hm.key('k');
  hm.key('z');
  got.clear();
  EXPECT_EQ(0, hm.run([] {
    ui_start();
    get();                 // the keyboard's extended Up
    ui_pendingkey = host::scan::kUp;  // handed back at once: the flag still describes it
    get();
    ui_pendingkey = 'h';
    // Both sources are filled at once to show their order: the pushed key comes out twice, then
    // the handed-back h, and the keyboard is asked last.
    ui_pushkey('p', true, 2);
    get();
    get();
    get();  // the handed-back key; ui_extkey is left as the pushed key set it
    get();  // keyboard
    ui_pushkey('q', false, 0);  // a count of 0 pushes nothing
    get();
  }));
  const Got up{host::scan::kUp, true};
  // The h is marked extended although it is an ordinary letter: taking a handed-back key does not
  // set the flag, so it keeps the value from p. Code that hands a key back must therefore do so
  // before reading another one. The k from the keyboard sets the flag to false again.
  const std::vector<Got> want{up, up, {'p', true}, {'p', true}, {'h', true}, {'k', false}, {'z', false}};
  EXPECT_EQ(want, got);
}

TEST(UiGetkey, KeyboardInsertTogglesModeAndIndicator) {
  struct Case {
    const char* name;
    std::string status;
    bool allow;
    std::string on_text, on_attr, off_text, off_attr;
  };
  // The indicator sits in columns 77 to 79 of row 25. Switching it off restores what belongs
  // there: blanks on a status line, otherwise the desktop pattern in its own colours.
  const Case cases[] = {
      {"with status line", "(c) Maker", true, "INS", same(0x70, 3), "   ", same(0x70, 3)},
      {"without status line", "", true, "INS", same(0x70, 3), "▒▒▒", same(0x19, 3)},
      {"insert not allowed", "", false, "▒▒▒", same(0x19, 3), "▒▒▒", same(0x19, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessMachine hm;
    hm.ext(host::scan::kInsert);
    hm.ext(host::scan::kInsert);
    static std::string status;
    static bool allow;
    static std::vector<bool> modes;
    static std::vector<std::uint8_t> console_attrs;
    static std::vector<std::string> seen_text, seen_attr;
    static HeadlessMachine* machine;
    status = c.status;
    allow = c.allow;
    // The lists are static and outlive a case, so they are emptied here; otherwise the second case
    // would be compared with the first one's results too.
    modes.clear();
    console_attrs.clear();
    seen_text.clear();
    seen_attr.clear();
    machine = &hm;
    got.clear();
    EXPECT_EQ(0, run(hm, [] {
      ui_start();
      // These settings follow ui_start, which resets them, and precede the drawing, which needs
      // the status line.
      ui_statusline = status;
      ui_allowinsert = allow;
      ui_drawdesktop();
      // An attribute that the indicator does not use: if drawing INS failed to restore the
      // caller's colour, 2Eh would be lost.
      host::console::set_attr(0x2E);
      for (int i = 0; i < 2; ++i) {
        get();
        modes.push_back(ui_insertmode);
        console_attrs.push_back(host::console::attr());
        // The screen is read while the program runs, because the second Insert wipes out what the
        // first one drew.
        seen_text.push_back(text(*machine, 25, 77, 79));
        seen_attr.push_back(attrs(*machine, 25, 77, 79));
      }
      // A pushed Insert and a handed-back one were toggled when first read, if ever.
      ui_pushkey(host::scan::kInsert, true, 1);
      get();
      ui_pendingkey = host::scan::kInsert;
      get();
      modes.push_back(ui_insertmode);
    }));
    const Got insert{host::scan::kInsert, true};
    // Insert is also returned as a key, even where toggling is not allowed, so a caller still sees
    // it.
    EXPECT_EQ((std::vector<Got>{insert, insert, insert, insert}), got);
    // The entries are taken after the first keyboard Insert, after the second, and after the
    // pushed and handed-back ones. With toggling allowed that gives on, off, off.
    EXPECT_EQ((std::vector<bool>{c.allow, false, false}), modes);
    EXPECT_EQ((std::vector<std::uint8_t>{0x2E, 0x2E}), console_attrs);
    EXPECT_EQ((std::vector<std::string>{c.on_text, c.off_text}), seen_text);
    EXPECT_EQ((std::vector<std::string>{c.on_attr, c.off_attr}), seen_attr);
  }
}

TEST(UiFlushkeys, DropsEveryKeySourceButKeepsTheFlag) {
  HeadlessMachine hm;
  // Type-ahead is already waiting when the program starts, so a flush drops it. A key added with
  // key() arrives when the program waits for one, so z survives.
  hm.type_ahead("abc");
  hm.key('z');
  static bool ext_after;
  static std::int16_t count_after;
  static std::uint8_t pending_after;
  got.clear();
  EXPECT_EQ(0, hm.run([] {
    ui_start();
    ui_pushkey('p', false, 3);
    ui_pendingkey = 'q';
    // Set to true by hand, so that a flush which cleared the flag would be noticed.
    ui_extkey = true;
    ui_flushkeys();
    // The state is recorded before get(), because reading z sets the flag to false.
    ext_after = ui_extkey;
    count_after = ui_pushcount;
    pending_after = ui_pendingkey;
    get();
  }));
  EXPECT_TRUE(ext_after);
  EXPECT_EQ(0, count_after);
  EXPECT_EQ(255, pending_after);
  EXPECT_EQ((std::vector<Got>{{'z', false}}), got);
}

TEST(UiWaitkey, SwallowsOneFreshKeyWhole) {
  HeadlessMachine hm;
  hm.type_ahead("ab");  // typed before: dropped
  hm.ext(host::scan::kDown);  // the fresh key, both of its codes
  hm.key('z');
  static bool ext_after;
  got.clear();
  EXPECT_EQ(0, hm.run([] {
    ui_start();
    ui_extkey = true;
    ui_waitkey();
    ext_after = ui_extkey;
    get();
  }));
  EXPECT_TRUE(ext_after);
  EXPECT_EQ((std::vector<Got>{{'z', false}}), got);
  // One wait is for Down inside ui_waitkey, the other for z. The second code of Down costs no wait
  // of its own; had it been left behind, get() would have returned it instead of z.
  EXPECT_EQ(2, hm.front.key_waits);
}

TEST(UiKeys, IskeyTellsOrdinaryFromExtended) {
  HeadlessMachine hm;
  hm.key('H');  // code 72, the same number as the extended Up
  hm.ext(host::scan::kUp);
  static std::vector<bool> results;
  results.clear();
  EXPECT_EQ(0, hm.run([] {
    ui_start();
    for (int i = 0; i < 2; ++i) {
      std::uint8_t k = ui_getkey();
      // The helpers are given the number 72 both times, so their answer rests on the flag left by
      // the last ui_getkey. Another read in between would change the result.
      results.push_back(ui_iskey(k, host::scan::kUp));
      results.push_back(ui_isextkey(k, host::scan::kUp));
      results.push_back(ui_iskey(k, host::scan::kPgUp) || ui_isextkey(k, host::scan::kPgUp));
    }
  }));
  EXPECT_EQ((std::vector<bool>{true, false, false, false, true, false}), results);
}

// --- Text, colours ---------------------------------------------------------------------

TEST(UiWritecentered, StartsAtHalfTheSpareRoom) {
  struct Case {
    std::uint8_t left, right;
    std::string text;
    // The column is left plus half the spare cells, rounded down. For 13 characters in 1..80 that
    // is 1 + 67 / 2 = 34; for the four of " Ab " in 10..30 it is 10 + 17 / 2 = 18. An odd spare
    // cell ends up on the right.
    int column;
  };
  const Case cases[] = {
      {1, 80, "13 characters", 34}, {1, 80, "abc", 39}, {1, 80, "ab", 40},
      {25, 55, " Press any key ", 33}, {10, 30, " Ab ", 18}, {1, 80, "", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HeadlessMachine hm;
    static int x_after, y_after;
    EXPECT_EQ(0, hm.run([&] {
      // The cursor is parked away from the text, to show that writing puts it back. ui_start is
      // not called: the function works without it.
      host::console::go_to(5, 7);
      ui_writecentered(c.left, c.right, 3, c.text);
      x_after = host::console::where_x();
      y_after = host::console::where_y();
    }));
    std::string want = repeat(" ", c.column - 1) + c.text;
    want += repeat(" ", 80 - static_cast<int>(want.size()));
    EXPECT_EQ(want, text(hm, 3));
    EXPECT_EQ(5, x_after);
    EXPECT_EQ(7, y_after);
  }
}

TEST(UiColours, MonochromeForcesGreyOnBlack) {
  for (bool mono : {false, true}) {
    SCOPED_TRACE(mono);
    HeadlessMachine hm;
    hm.set_monochrome(mono);
    static std::uint8_t attr;
    EXPECT_EQ(0, hm.run([] {
      ui_start();
      ui_textcolor(12);
      ui_textbackground(4);
      attr = host::console::attr();
    }));
    // On a colour display background 4 and foreground 12 combine to 4Ch. On a monochrome one both
    // requests are replaced, which gives 07h.
    EXPECT_EQ(mono ? 0x07 : 0x4C, attr);
  }
}

TEST(UiText, RepeatAndNumbers) {
  EXPECT_EQ("", ui_repeatchar('x', 0));
  // A negative count gives an empty string, so callers may pass a computed width without checking
  // it first.
  EXPECT_EQ("", ui_repeatchar('x', -3));
  EXPECT_EQ("xxx", ui_repeatchar('x', 3));
  // The lowest 16-bit value has no positive counterpart in 16 bits, so it is the one that negating
  // before conversion would get wrong.
  EXPECT_EQ("-32768", ui_inttostr(-32768));
  EXPECT_EQ("0", ui_inttostr(0));
  EXPECT_EQ("32767", ui_inttostr(32767));
}

// --- Desktop ------------------------------------------------------------------------------

TEST(UiDrawdesktop, PatternStatusLineAndIndicator) {
  struct Case {
    const char* name;
    bool mono;
    std::string status;
    bool insert;
    std::string row25_text, row25_attr;
  };
  const std::string status = "(c) 1995 Maker";  // 14 characters: columns 34..47
  // Fourteen characters leave 66 cells, 33 on each side. With INS the right part is 29 blanks, the
  // three letters in columns 77 to 79 and one last blank, again 33.
  const Case cases[] = {
      {"pattern only", false, "", false, repeat("▒", 80), same(0x19, 80)},
      {"status line", false, status, false, repeat(" ", 33) + status + repeat(" ", 33), same(0x70, 80)},
      {"status line and INS", false, status, true, repeat(" ", 33) + status + repeat(" ", 29) + "INS ",
       same(0x70, 80)},
      {"INS without status line", false, "", true, repeat("▒", 76) + "INS▒",
       join({same(0x19, 76), same(0x70, 3), same(0x19, 1)})},
      {"monochrome", true, status, false, repeat(" ", 33) + status + repeat(" ", 33), same(0x70, 80)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessMachine hm;
    hm.set_monochrome(c.mono);
    static std::uint8_t attr_after;
    EXPECT_EQ(0, hm.run([&] {
      ui_start();
      ui_statusline = c.status;
      ui_insertmode = c.insert;
      ui_drawdesktop();
      attr_after = host::console::attr();
    }));
    for (int r = 1; r <= 24; ++r) {
      EXPECT_EQ(repeat("▒", 80), text(hm, r)) << "row " << r;
      EXPECT_EQ(same(c.mono ? 0x07 : 0x19, 80), attrs(hm, r)) << "row " << r;
    }
    EXPECT_EQ(c.row25_text, text(hm, 25));
    EXPECT_EQ(c.row25_attr, attrs(hm, 25));
    // Black on grey stays set in each case, even where just the pattern was drawn, so a caller has
    // to choose its own colours before writing.
    EXPECT_EQ(0x70, attr_after);
  }
}

// --- Windows -------------------------------------------------------------------------------

TEST(UiOpenwindow, FrameAndShadowOnTheDesktop) {
  HeadlessMachine hm;
  EXPECT_EQ(0, hm.run([] {
    ui_start();
    ui_drawdesktop();
    ui_openwindow(10, 5, 20, 8, 15, 1, "", false);
  }));
  // Columns 9..22, rows 4..9: the frame in white on blue, the shadow one cell down
  // and right: the desktop's light blue on blue turned blue on black.
  const std::string d = same(0x19, 1), f = same(0x1F, 11), s = same(0x01, 1);
  // The shadow takes column 21 in rows 6 to 8 and columns 11 to 21 in row 9. Column 21 beside the
  // top row and column 10 below the left edge stay bright, and the pattern characters under the
  // shadow are kept.
  expect_rows(hm, 9, 22, {
      {4, repeat("▒", 14), same(0x19, 14)},
      {5, "▒┌" + repeat("─", 9) + "┐▒▒", join({d, f, d, d})},
      {6, "▒│" + repeat(" ", 9) + "│▒▒", join({d, f, s, d})},
      {7, "▒│" + repeat(" ", 9) + "│▒▒", join({d, f, s, d})},
      {8, "▒└" + repeat("─", 9) + "┘▒▒", join({d, f, s, d})},
      {9, repeat("▒", 14), join({d, d, same(0x01, 11), d})},
  });
}

TEST(UiOpenwindow, ShadowStopsAtTheScreenEdgesAndTheStatusLine) {
  struct Case {
    const char* name;
    bool mono, shadows;
    std::string status;
    std::uint8_t x1, y1, x2, y2;
    std::vector<std::pair<int, int>> shadow;  // every darkened cell
  };
  // Builds the cells of a rectangle as column, row pairs, the same order as the search below uses.
  auto cells = [](int c1, int c2, int r1, int r2) {
    std::vector<std::pair<int, int>> v;
    for (int r = r1; r <= r2; ++r)
      for (int c = c1; c <= c2; ++c) v.push_back({c, r});
    return v;
  };
  auto both = [](std::vector<std::pair<int, int>> a, const std::vector<std::pair<int, int>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A shadow is cut off, not moved: a window ending at column 80 would reach column 81 and stops
  // at 80. Without a status line the bottom shadow includes the corner, hence 31 to 51 in row 25.
  const Case cases[] = {
      {"bottom row 25: no bottom shadow", false, true, "", 30, 20, 50, 25, cells(51, 51, 21, 25)},
      {"right column 80: no right shadow, bottom one ends at 80", false, true, "", 60, 5, 80, 10,
       cells(61, 80, 11, 11)},
      {"status line: row 25 stays", false, true, "(c) Maker", 30, 20, 50, 24, cells(51, 51, 21, 24)},
      {"no status line: row 25 darkened", false, true, "", 30, 20, 50, 24,
       both(cells(51, 51, 21, 24), cells(31, 51, 25, 25))},
      {"shadows off", false, false, "", 30, 10, 50, 14, {}},
      {"monochrome", true, true, "", 30, 10, 50, 14, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessMachine hm;
    hm.set_monochrome(c.mono);
    EXPECT_EQ(0, hm.run([&] {
      ui_start();
      ui_statusline = c.status;
      ui_shadows = c.shadows;
      ui_drawdesktop();
      ui_openwindow(c.x1, c.y1, c.x2, c.y2, 15, 1, "", false);
    }));
    const std::uint8_t desktop = c.mono ? 0x07 : 0x19;
    for (int r = 1; r <= 25; ++r) {
      for (int col = 1; col <= 80; ++col) {
        bool inside = col >= c.x1 && col <= c.x2 && r >= c.y1 && r <= c.y2;
        // The window's own cells differ from the desktop, and so does a status line; the latter is
        // checked as a whole row after the loop.
        if (inside || (r == 25 && !c.status.empty())) continue;
        bool darkened = std::find(c.shadow.begin(), c.shadow.end(), std::make_pair(col, r)) != c.shadow.end();
        // Masking with 07h drops the background and the brightness bit: 19h becomes 01h. ASSERT
        // stops at the first wrong cell instead of reporting up to 2000 of them.
        ASSERT_EQ(darkened ? (desktop & 0x07) : desktop, hm.attr_at(col, r)) << "column " << col << " row " << r;
        ASSERT_EQ(0xB1, hm.char_at(col, r)) << "column " << col << " row " << r;
      }
    }
    if (!c.status.empty()) {
      EXPECT_EQ(same(0x70, 80), attrs(hm, 25));
    }
  }
}

TEST(UiOpenwindow, TitleAlignment) {
  struct Case {
    std::uint8_t align;
    std::string top;
  };
  // The top border has 19 cells between its corners and the title with its blanks takes 4, leaving
  // 15 for the line. Centring splits them into 7 and 8, and alignment 3 leaves the title out.
  const Case cases[] = {
      {0, "┌ Ab " + repeat("─", 15) + "┐"},
      {1, "┌" + repeat("─", 7) + " Ab " + repeat("─", 8) + "┐"},
      {2, "┌" + repeat("─", 15) + " Ab ┐"},
      {3, "┌" + repeat("─", 19) + "┐"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.align));
    HeadlessMachine hm;
    static std::uint8_t align;
    align = c.align;
    EXPECT_EQ(0, hm.run([] {
      ui_start();
      ui_titlealign = align;
      ui_openwindow(10, 5, 30, 8, 15, 1, "Ab", false);
    }));
    EXPECT_EQ(c.top, text(hm, 5, 10, 30));
    EXPECT_EQ(same(0x1F, 21), attrs(hm, 5, 10, 30));
  }
}

TEST(UiOpenwindow, GrowingEndsLikeTheDirectDrawing) {
  struct Case {
    std::uint8_t x1, y1, x2, y2;
    std::uint64_t paused_ms;  // one 15 ms pause a frame
  };
  // In these two cases the number of frames is half the height: 8 rows give 4 frames and 20 rows
  // give 10. The 15 ms are the ui_growdelay that ui_start sets.
  const Case cases[] = {{25, 9, 55, 16, 4 * 15}, {5, 3, 75, 22, 10 * 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x1);
    static bool grow;
    std::array<std::uint8_t, 4000> screens[2];
    for (int g = 0; g < 2; ++g) {
      HeadlessMachine hm;
      grow = g == 1;
      EXPECT_EQ(0, hm.run([&] {
        ui_start();
        ui_drawdesktop();
        ui_openwindow(c.x1, c.y1, c.x2, c.y2, 0, 3, "Title", grow);
      }));
      EXPECT_EQ(grow ? c.paused_ms : 0, hm.front.paused_ms);
      screens[g] = hm.m.text;
    }
    // The arrays hold the characters and attributes of all 80 x 25 cells, so a leftover from a
    // smaller frame or a shadow drawn twice would show up.
    EXPECT_TRUE(screens[0] == screens[1]);
  }
}

TEST(UiClosewindow, RestoresEachSavedScreen) {
  HeadlessMachine hm;
  static std::array<std::uint8_t, 4000> desktop, first;
  static std::vector<int> depths;
  static bool back_to_first, back_to_desktop;
  depths.clear();
  EXPECT_EQ(0, hm.run([] {
    ui_start();
    ui_drawdesktop();
    desktop = host::machine().text;
    ui_openwindow(10, 5, 40, 15, 15, 1, "One", false);
    ui_writeat(12, 7, "drawn inside");
    // Taken after the text was written, so closing the second window must bring back the first
    // with its contents, not just a redrawn frame.
    first = host::machine().text;
    depths.push_back(ui_depth);
    // This window grows, so the screen has to be saved before the first frame is drawn; saved
    // later, the copy would contain part of the new window.
    ui_openwindow(20, 8, 60, 20, 0, 3, "Two", true);
    depths.push_back(ui_depth);
    ui_closewindow();
    back_to_first = host::machine().text == first;
    depths.push_back(ui_depth);
    ui_closewindow();
    back_to_desktop = host::machine().text == desktop;
    depths.push_back(ui_depth);
  }));
  EXPECT_EQ((std::vector<int>{1, 2, 1, 0}), depths);
  EXPECT_TRUE(back_to_first);
  EXPECT_TRUE(back_to_desktop);
}

}  // namespace
