// Word wrapping, the message box, the yes/no question, the please-wait box and
// the line editor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/headless.h"
#include "tests/ui/ui_harness.h"
#include "ui/toolkit.h"

namespace {

using host::HeadlessMachine;
using namespace ui_test;

using Lines = std::vector<std::string>;

// --- Word wrapping ---------------------------------------------------------------------

TEST(UiWrap, FillsLinesShorterThanTheLimit) {
  // The strings straddle the edge at w - 2, which is 26 characters for the limit of 28: 12 + 1 +
  // 13 = 26 still fits on one line, while 12 + 1 + 14 = 27 breaks at the blank.
  const std::string a12(12, 'a'), b13(13, 'b'), b14(14, 'b');
  const std::string x26(26, 'x'), x27(27, 'x'), x30(30, 'x');
  const std::string w20(20, 'w');
  std::string ten_words;
  // Ten words of 20 letters, "aaa..." to "jjj...", with one blank between neighbours. Two of them
  // need 41 characters and cannot share a line of 26, so uncut the text would take ten lines and
  // overrun the line table.
  for (int i = 0; i < 10; ++i) ten_words += (i > 0 ? " " : "") + std::string(20, static_cast<char>('a' + i));
  struct Case {
    const char* name;
    std::string text;
    int w;
    Lines want;
  };
  // The narrow limit follows the same rule: 5 - 2 = 3, so "abc" and "def" each fill a line. What
  // is left of a cut word goes on as an ordinary word, so 30 letters give 26 and then "xxxx",
  // which still has room for " end". Empty text yields one empty line, not an empty list. A limit
  // of 0 must still advance by one character a line instead of looping for ever, and it leaves a
  // last line of one blank.
  const Case cases[] = {
      {"two lines", "Using WAD specifications revision 2.0", 28, {"Using WAD specifications", "revision 2.0"}},
      {"26 characters fit", a12 + " " + b13, 28, {a12 + " " + b13}},
      {"27 do not", a12 + " " + b14, 28, {a12, b14}},
      {"runs of blanks stay", "a  b", 28, {"a  b"}},
      {"empty text", "", 28, {""}},
      {"narrow limit", "abc def", 5, {"abc", "def"}},
      {"a word of 26 fits", x26 + " end", 28, {x26, "end"}},
      // Words longer than a line are cut after w - 2 characters.
      {"a word of 27 is cut", x27, 28, {x26, "x"}},
      {"a word of 30 is cut", x30 + " end", 28, {x26, "xxxx end"}},
      {"cut after a full line", "ab " + x30, 28, {"ab", x26, "xxxx"}},
      // The line table holds 7 lines; the rest of the text is dropped.
      {"seven lines at most", ten_words, 28,
       {std::string(20, 'a'), std::string(20, 'b'), std::string(20, 'c'), std::string(20, 'd'),
        std::string(20, 'e'), std::string(20, 'f'), std::string(20, 'g')}},
      {"a limit of 0 still ends", "ab", 0, {"a", "b", " "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, ui_wrap(c.text, c.w));
  }
}

// --- Message box -------------------------------------------------------------------------

TEST(UiMessagebox, BoxOverTheDesktop) {
  HeadlessMachine hm;
  // The box waits for a key that is not scripted, so the run stops with the box still open and the
  // checks below see it on the screen.
  run_until_key_wait(hm, [] {
    ui_start();
    ui_drawdesktop();
    ui_messagebox("Hello", false);
  });
  // Columns 24..57, rows 8..17: black on cyan, the text on row 12, the press-any-key
  // entry in the bottom border at columns 33..47, the shadow below and right.
  const std::string d = same(0x19, 1), b = same(0x30, 31), s = same(0x01, 1);
  expect_rows(hm, 24, 57, {
      {8, repeat("▒", 34), same(0x19, 34)},
      {9, "▒┌" + repeat("─", 29) + "┐▒▒", join({d, b, d, d})},
      {10, "▒│" + repeat(" ", 29) + "│▒▒", join({d, b, s, d})},
      {12, "▒│" + repeat(" ", 12) + "Hello" + repeat(" ", 12) + "│▒▒", join({d, b, s, d})},
      {15, "▒│" + repeat(" ", 29) + "│▒▒", join({d, b, s, d})},
      {16, "▒└" + repeat("─", 7) + " Press any key " + repeat("─", 7) + "┘▒▒", join({d, b, s, d})},
      {17, repeat("▒", 34), join({d, d, same(0x01, 31), d})},
  });
  // The box counts as an open window for as long as it waits.
  EXPECT_EQ(1, ui_depth);
}

TEST(UiMessagebox, LinesAreCentredInRowsNineToFifteen) {
  struct Case {
    std::string text;
    // The screen row of the first text line, and the number of lines the text wraps to.
    int first_row, count;
  };
  const auto word = [](char c) { return std::string(20, c); };
  // The first rows follow 12 - count / 2 in whole numbers: 1 line starts on row 12, 2 and 3 on row
  // 11, 4 on row 10, 6 and 7 on row 9. With seven lines the text takes rows 9 to 15, the full line
  // table, so nothing runs into the bottom border on row 16.
  const Case cases[] = {
      {"one", 12, 1},
      {"Using WAD specifications revision 2.0", 11, 2},
      {word('a') + " " + word('b') + " " + word('c'), 11, 3},
      {word('a') + " " + word('b') + " " + word('c') + " " + word('d'), 10, 4},
      {word('a') + " " + word('b') + " " + word('c') + " " + word('d') + " " + word('e') + " " + word('f'), 9, 6},
      {word('a') + " " + word('b') + " " + word('c') + " " + word('d') + " " + word('e') + " " + word('f') + " " +
           word('g'),
       9, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HeadlessMachine hm;
    run_until_key_wait(hm, [&] {
      ui_start();
      ui_messagebox(c.text, false);
    });
    // The same limit of 28 as the box uses. The expected lines come from ui_wrap itself, so this
    // test checks only where they are placed; the breaks have their own test above.
    Lines want = ui_wrap(c.text, 28);
    // Fatal on a mismatch, because the loop below indexes want with values up to count - 1.
    ASSERT_EQ(static_cast<std::size_t>(c.count), want.size());
    for (int r = 9; r <= 15; ++r) {
      int i = r - c.first_row;
      // The 29 cells between the side borders, in columns 26..54.
      std::string row = text(hm, r, 26, 54);
      if (i >= 0 && i < c.count) {
        const std::string& line = want[static_cast<std::size_t>(i)];
        // Centred on the 80 columns of the screen, counted from 1, with the odd blank falling on
        // the right of the line: "one" gives (80 - 3) / 2 + 1 = 39 and so columns 39..41, and a
        // word of 20 gives columns 31..50.
        int start = (80 - static_cast<int>(line.size())) / 2 + 1;
        EXPECT_EQ(line, text(hm, r, start, start + static_cast<int>(line.size()) - 1)) << "row " << r;
      } else {
        // Row 9 is the top border, so without text it shows the line characters, while the rows
        // below it show blanks. A text of six or seven lines is written over the border.
        EXPECT_EQ(r == 9 ? repeat("─", 29) : repeat(" ", 29), row) << "row " << r;
      }
    }
  }
}

TEST(UiMessagebox, DropsTypeAheadBeepsAndRestoresTheScreen) {
  for (bool beep : {false, true}) {
    SCOPED_TRACE(beep);
    HeadlessMachine hm;
    hm.type_ahead("x");  // typed before the box appeared: does not close it
    hm.ext(host::scan::kUp);  // closes it, both of its codes swallowed
    // Static so that the lambda, which captures nothing, can reach them. They outlive a pass of
    // the loop, hence with_beep is set anew before each run.
    static bool with_beep;
    static std::array<std::uint8_t, 4000> before;
    static bool restored;
    static std::size_t waiting_keys;
    static std::uint64_t closed_ms;
    with_beep = beep;
    EXPECT_EQ(0, hm.run([] {
      ui_start();
      ui_drawdesktop();
      // Taken after the desktop is drawn and before the box opens, so the comparison after the key
      // covers every cell the box and its shadow touched, text and attributes alike.
      before = host::machine().text;
      ui_messagebox("Saved palette.", with_beep);
      closed_ms = host::machine().clock->now_us() / 1000;
      restored = host::machine().text == before;
      waiting_keys = host::machine().keyboard.size();
    }));
    EXPECT_TRUE(restored);
    // An extended key arrives as two codes. Had the box taken only the first, the second would
    // still be waiting here and the next reader would see it as a key of its own.
    EXPECT_EQ(0u, waiting_keys);
    // One wait, for the closing key: the typed-ahead 'x' is thrown away without being waited for.
    EXPECT_EQ(1, hm.front.key_waits);
    if (beep) {
      // Fatal on a mismatch, since tones[0] is read next.
      ASSERT_EQ(1u, hm.m.tones.size());
      EXPECT_EQ(500, hm.m.tones[0].hz);
      EXPECT_EQ(200u, hm.m.tones[0].duration_ms);
      // Over before the closing key arrived, which took key_delay_ms of waiting
      // (the headless machine's virtual clock: an order of events, not a timing).
      EXPECT_LE(hm.m.tones[0].start_ms + hm.m.tones[0].duration_ms + hm.front.key_delay_ms, closed_ms);
    } else {
      EXPECT_TRUE(hm.m.tones.empty());
    }
  }
}

// --- Yes/no question ------------------------------------------------------------------------

TEST(UiAskyesno, BarMovesAndChooses) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    bool yes;
  };
  // The bar has two rows, YES above NO!, and wraps at both ends: Down twice goes first, second,
  // first and so answers yes. Enter takes the row the bar is on, whereas Esc answers no from
  // either row.
  const Case cases[] = {
      {"Enter on the first row", {kEnter}, true},
      {"second row", {kDown, kEnter}, false},
      {"Esc", {kEsc}, false},
      {"Esc on the second row", {kDown, kEsc}, false},
      {"Up wraps to the second row", {kUp, kEnter}, false},
      {"Down wraps back to the first", {kDown, kDown, kEnter}, true},
      {"Up twice", {kUp, kUp, kEnter}, true},
      // Up's and Down's codes as ordinary keys ('H' and 'P') are no cursor keys.
      {"other keys stay",
       {{'x', false}, kLeft, {host::scan::kUp, false}, {host::scan::kDown, false}, {' ', false}, kEnter},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessMachine hm;
    // If this Enter were kept, it would pick the first row at once: the "second row" and Esc cases
    // would answer yes and leave their scripted keys unread.
    hm.type_ahead("\r");  // dropped before the bar takes keys
    script(hm, c.keys);
    static bool answer;
    static std::uint8_t pending_after;
    EXPECT_EQ(0, hm.run([] {
      ui_start();
      answer = ui_askyesno("Replace?", false);
      // 255 is the empty slot. Unlike the line editor, the question uses up its closing key and
      // hands nothing to the next ui_getkey.
      pending_after = ui_pendingkey;
    }));
    EXPECT_EQ(c.yes, answer);
    EXPECT_EQ(255, pending_after);
    // Every scripted key was read, so the answer was not given early.
    EXPECT_TRUE(hm.front.script.empty());
  }
}

TEST(UiAskyesno, BoxAndBarLook) {
  struct Case {
    bool mono;
    std::vector<Key> keys;
    int bar_row;
  };
  // With no key the bar rests on its starting row, 13; one Down puts it on row 14. The script then
  // runs out and the picture is checked with the question still open.
  const Case cases[] = {{false, {}, 13}, {false, {kDown}, 14}, {true, {kDown}, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.mono ? "mono" : "colour") << " bar on " << c.bar_row);
    HeadlessMachine hm;
    hm.set_monochrome(c.mono);
    script(hm, c.keys);
    run_until_key_wait(hm, [] {
      ui_start();
      ui_askyesno("Replace?", true);
    });
    EXPECT_EQ("┌" + repeat("─", 29) + "┐", text(hm, 8, 25, 55));
    EXPECT_EQ("│" + repeat(" ", 11) + "Replace?" + repeat(" ", 10) + "│", text(hm, 9, 25, 55));
    EXPECT_EQ("│" + repeat(" ", 13) + "YES" + repeat(" ", 13) + "│", text(hm, 13, 25, 55));
    EXPECT_EQ("│" + repeat(" ", 13) + "NO!" + repeat(" ", 13) + "│", text(hm, 14, 25, 55));
    EXPECT_EQ("└" + repeat("─", 29) + "┘", text(hm, 16, 25, 55));
    // In monochrome the frame and the words share 0x07, so only the bar, in reverse video 0x70,
    // stands out.
    const std::uint8_t frame = c.mono ? 0x07 : 0x3B, words = c.mono ? 0x07 : 0x30, bar = c.mono ? 0x70 : 0x4F;
    // Both strings span the 31 columns 25..55. A plain row is 14 + 3 + 14, with only the three
    // letters in the word colour; the bar is 2 + 27 + 2, so it covers columns 27..53 and leaves
    // one frame-coloured cell inside each border.
    const std::string plain = join({same(frame, 14), same(words, 3), same(frame, 14)});
    const std::string lit = join({same(frame, 2), same(bar, 27), same(frame, 2)});
    EXPECT_EQ(join({same(frame, 12), same(words, 8), same(frame, 11)}), attrs(hm, 9, 25, 55));
    EXPECT_EQ(c.bar_row == 13 ? lit : plain, attrs(hm, 13, 25, 55));
    EXPECT_EQ(c.bar_row == 14 ? lit : plain, attrs(hm, 14, 25, 55));
    EXPECT_EQ(1u, hm.m.tones.size());
  }
}

// --- Please-wait box ------------------------------------------------------------------------

TEST(UiProgress, BarFillsAndNeverShrinks) {
  struct Step {
    int i, n;  // n = 0: ui_resetprogress
    int cells;
  };
  // The bar has 19 cells and a step fills i * 19 / n of them, rounded down: 7 of 20 gives 133 / 20
  // = 6. Then 3 of 20 would give 2, but the bar stays at 6 until it is reset. After the reset 1 of
  // 19 gives 1, -3 of 20 leaves that 1 alone, and 25 of 20 stops at 19. The last step, 5 of 0,
  // must not divide by zero and leaves the bar empty.
  const std::vector<Step> steps = {
      {0, 1, 0},   {7, 20, 6},  {3, 20, 6},  {20, 20, 19}, {0, 0, 0}, {1, 19, 1},
      {-3, 20, 1}, {25, 20, 19}, {0, 0, 0},  {5, 0, 0},
  };
  for (bool mono : {false, true}) {
    SCOPED_TRACE(mono ? "mono" : "colour");
    HeadlessMachine hm;
    hm.set_monochrome(mono);
    // The lambda captures nothing, so it reaches the steps, the machine and its results through
    // these statics.
    static const std::vector<Step>* all;
    static std::vector<std::string> bar_text, bar_attr;
    static std::string title_text, title_attr;
    static HeadlessMachine* machine;
    all = &steps;
    machine = &hm;
    // The monochrome pass would otherwise append to the colour pass's entries, and the size check
    // below would see 22 instead of 11.
    bar_text.clear();
    bar_attr.clear();
    EXPECT_EQ(0, run(hm, [] {
      ui_start();
      ui_openprogress();
      title_text = text(*machine, 11, 30, 50);
      title_attr = attrs(*machine, 11, 30, 50);
      // The bar before any step is entry 0, so step k is found at entry k + 1. The snapshots are
      // taken inside the run because the window is closed before it ends.
      bar_text.push_back(text(*machine, 13, 30, 50));
      bar_attr.push_back(attrs(*machine, 13, 30, 50));
      for (std::size_t k = 0; k < all->size(); ++k) {
        const Step& s = (*all)[k];
        // Only the pair 0, 0 means a reset. A total of 0 with another i, as in the last step, goes
        // to ui_progress.
        if (s.n == 0 && s.i == 0) {
          ui_resetprogress();
        } else {
          ui_progress(s.i, s.n);
        }
        bar_text.push_back(text(*machine, 13, 30, 50));
        bar_attr.push_back(attrs(*machine, 13, 30, 50));
      }
      ui_closewindow();
    }));
    const std::uint8_t frame = mono ? 0x07 : 0x3B, words = mono ? 0x07 : 0x30;
    // Filled and empty cells have the same attribute in monochrome; there only "▒" against "░"
    // tells them apart.
    const std::uint8_t empty = mono ? 0x07 : 0x3F, filled = mono ? 0x07 : 0x4C;
    EXPECT_EQ("    Please wait...   ", title_text);
    EXPECT_EQ(join({same(frame, 4), same(words, 14), same(frame, 3)}), title_attr);
    // A bar whose first `cells` cells are filled, columns 30..50 with the interior on each side.
    auto bar = [&](int cells) {
      // One interior cell, the 19 bar cells and one more interior cell make the 21 columns 30..50.
      return std::make_pair(" " + repeat("▒", cells) + repeat("░", 19 - cells) + " ",
                            join({same(frame, 1), same(filled, cells), same(empty, 19 - cells), same(frame, 1)}));
    };
    ASSERT_EQ(steps.size() + 1, bar_text.size());
    EXPECT_EQ(bar(0).first, bar_text[0]);
    EXPECT_EQ(bar(0).second, bar_attr[0]);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "step " << k << ": " << steps[k].i << " of " << steps[k].n);
      EXPECT_EQ(bar(steps[k].cells).first, bar_text[k + 1]);
      EXPECT_EQ(bar(steps[k].cells).second, bar_attr[k + 1]);
    }
  }
}

// --- Line editor ----------------------------------------------------------------------------

std::vector<Key> times(Key k, int n) { return std::vector<Key>(static_cast<std::size_t>(n), k); }
// Joins key lists into one script, so that a case can mix repeated keys, typed text and single
// keys.
std::vector<Key> keys(std::initializer_list<std::vector<Key>> parts) {
  std::vector<Key> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
std::vector<Key> chars(const std::string& s) {
  std::vector<Key> v;
  // The cast keeps codes above 127 in 128..255 where char is signed. The false marks an ordinary
  // key, not an extended one.
  for (char c : s) v.push_back({static_cast<std::uint8_t>(c), false});
  return v;
}

TEST(UiEditfield, EditsAndHandsTheLastKeyBack) {
  // The field starts from initial with the given mode. want is the text afterwards; pending and
  // ext describe the key that ended the edit, and insert_after is the mode it left behind.
  struct Case {
    const char* name;
    std::string initial;
    std::uint8_t length;
    bool insert;
    std::vector<Key> keys;
    std::string want;
    std::uint8_t pending;
    bool ext;
    bool insert_after;
  };
  // The cursor starts on the position after the text in insert mode, but not beyond the field:
  // with 12 of 12 filled it is on 12, so 11 Lefts reach 1 and 'x' pushes 'L' out. Overwriting past
  // the end makes the gap real: "abc", eight blanks, then 'y', which replaced 'x' because the
  // cursor cannot leave position 12. Only trailing blanks are dropped from the result. Left,
  // Right, Insert, Delete and Backspace act inside the field; the other extended keys and the
  // control codes below 32 tried here end the edit.
  const Case cases[] = {
      {"insert into a full field pushes the last character out", "ABCDEFGHIJKL", 12, true,
       keys({times(kLeft, 11), chars("x"), {kEnter}}), "xABCDEFGHIJK", 13, false, true},
      {"insert starts after the text", "abc", 12, true, keys({chars("de"), {kEnter}}), "abcde", 13, false, true},
      {"overwrite starts at 1", "abc", 12, false, keys({chars("X"), {kEnter}}), "Xbc", 13, false, false},
      {"overwrite at the last position stays there", "abc", 12, false,
       keys({times(kRight, 11), chars("xy"), {kEnter}}), "abc        y", 13, false, false},
      {"Right stops at the field end", "abc", 4, false, keys({times(kRight, 6), chars("Z"), {kEnter}}), "abcZ", 13,
       false, false},
      {"Left stops at 1", "abc", 12, false, keys({times(kLeft, 3), chars("Z"), {kEnter}}), "Zbc", 13, false, false},
      {"Backspace at 1 blanks the first character", "abc", 12, false, {kBackspace, kEnter}, " bc", 13, false, false},
      {"Backspace removes before the cursor", "abc", 12, true, {kBackspace, kBackspace, kEnter}, "a", 13, false,
       true},
      {"Delete removes under the cursor", "abcdef", 12, false, {kRight, kDelete, kEnter}, "acdef", 13, false, false},
      {"only blanks left: empty text", "abc", 12, false, keys({times(kDelete, 3), {kTab}}), "", 9, false, false},
      {"text cut to the field", "ABCDEFGHIJKLMNOP", 12, false, {kEnter}, "ABCDEFGHIJKL", 13, false, false},
      {"Insert switches the mode while editing", "abc", 12, false, keys({{kInsert}, chars("X"), {kEnter}}), "Xabc",
       13, false, true},
      {"leading and inner blanks stay", " a b ", 12, false, {kEnter}, " a b", 13, false, false},
      {"code 254 is a character", "", 12, false, {{254, false}, kEnter}, "\xFE", 13, false, false},
      {"Esc ends", "abc", 12, false, {kEsc}, "abc", 27, false, false},
      {"a control code ends", "abc", 12, false, {{1, false}}, "abc", 1, false, false},
      {"code 31 ends", "abc", 12, false, {{31, false}}, "abc", 31, false, false},
      {"Up ends, extended", "abc", 12, false, {kUp}, "abc", 72, true, false},
      {"Down ends", "abc", 12, false, {kDown}, "abc", 80, true, false},
      {"Home ends", "abc", 12, false, {{71, true}}, "abc", 71, true, false},
      {"F1 ends", "abc", 12, false, {{59, true}}, "abc", 59, true, false},
      {"Shift+Tab ends", "abc", 12, false, {{15, true}}, "abc", 15, true, false},
      // 255 marks the empty slot: the key ends the edit but is not handed back.
      {"code 255 ends, handed back as nothing", "abc", 12, false, {{255, false}}, "abc", 255, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessMachine hm;
    script(hm, c.keys);
    static std::string result;
    static std::uint8_t pending;
    static bool ext, insert_after;
    EXPECT_EQ(0, hm.run([&] {
      ui_start();
      // The mode is a global that an edit can change, as the Insert case shows, so each case sets
      // its own starting value.
      ui_insertmode = c.insert;
      result = c.initial;
      ui_editfield(10, 5, c.length, result);
      // Read straight after the edit, before a ui_getkey could take the key out of the slot.
      pending = ui_pendingkey;
      ext = ui_extkey;
      insert_after = ui_insertmode;
    }));
    EXPECT_EQ(c.want, result);
    EXPECT_EQ(c.pending, pending);
    EXPECT_EQ(c.ext, ext);
    EXPECT_EQ(c.insert_after, insert_after);
    EXPECT_TRUE(hm.front.script.empty());
    // The field keeps its width on screen, in its rest colours.
    std::string shown = c.want + repeat(" ", c.length - static_cast<int>(c.want.size()));
    // Index 9 is column 10. The raw row is compared, not the converted text, so that the character
    // with code 254 matches byte for byte.
    EXPECT_EQ(shown, std::string(hm.row_text(5).substr(9, c.length))) << "row 5";
    EXPECT_EQ(same(0x30, c.length), attrs(hm, 5, 10, 9 + c.length));
    EXPECT_FALSE(hm.cursor_visible());
  }
}

TEST(UiEditfield, LooksWhileEditing) {
  struct Case {
    bool mono, insert;
    int cursor_col;
  };
  // The field starts in column 10: insert mode puts the cursor behind "abc", 10 + 3 = 13, and
  // overwrite mode on the first character.
  const Case cases[] = {{false, true, 13}, {false, false, 10}, {true, true, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.mono ? "mono" : "colour") << (c.insert ? " insert" : " overwrite"));
    HeadlessMachine hm;
    hm.set_monochrome(c.mono);
    static bool insert;
    insert = c.insert;
    run_until_key_wait(hm, [] {
      ui_start();
      ui_insertmode = insert;
      std::string s = "abc";
      ui_editfield(10, 5, 12, s);
    });
    EXPECT_EQ("abc" + repeat(" ", 9), text(hm, 5, 10, 21));
    // The edit colours cover all 12 cells, the blanks behind the text included.
    EXPECT_EQ(same(c.mono ? 0x70 : 0x4F, 12), attrs(hm, 5, 10, 21));
    // The machine counts columns and rows from 0, the toolkit from 1.
    EXPECT_EQ(c.cursor_col - 1, hm.m.cursor_col);
    EXPECT_EQ(4, hm.m.cursor_row);
    EXPECT_TRUE(hm.cursor_visible());
  }
}

TEST(UiEditfield, WhilePushingOnlyShowsTheField) {
  HeadlessMachine hm;
  hm.key('z');
  static std::string s;
  static std::uint8_t pending;
  static std::uint8_t next;
  EXPECT_EQ(0, hm.run([] {
    ui_start();
    // One pushed Up is outstanding when the editor is called, which makes it draw the field and
    // return without taking a key.
    ui_pushkey(host::scan::kUp, true, 1);
    // 17 characters for a field of 12: the text is cut even when nothing is edited.
    s = "ABCDEFGHIJKLMNOP ";
    ui_editfield(10, 5, 12, s);
    pending = ui_pendingkey;
    ui_getkey();         // the pushed key
    next = ui_getkey();  // the keyboard's
  }));
  EXPECT_EQ("ABCDEFGHIJKL", s);
  // Nothing was handed back; the pushed Up is still there for the first ui_getkey, and 'z' follows
  // only after it.
  EXPECT_EQ(255, pending);
  EXPECT_EQ('z', next);
  EXPECT_EQ("ABCDEFGHIJKL", text(hm, 5, 10, 21));
  EXPECT_EQ(same(0x30, 12), attrs(hm, 5, 10, 21));
  EXPECT_EQ(1, hm.front.key_waits);  // only the last ui_getkey waited
}

TEST(UiEditfield, NextGetkeyReturnsTheHandedBackKey) {
  HeadlessMachine hm;
  hm.ext(host::scan::kDown);
  hm.key(255);
  hm.key('q');
  static std::vector<std::pair<int, bool>> seen;
  seen.clear();
  EXPECT_EQ(0, hm.run([] {
    ui_start();
    std::string s;
    // The first edit ends on Down and ui_getkey returns it from the slot. The second ends on 255,
    // which leaves the slot looking empty, so ui_getkey goes on to the keyboard.
    for (int i = 0; i < 2; ++i) {
      ui_editfield(10, 5, 8, s);
      std::uint8_t k = ui_getkey();
      // ui_extkey belongs to the key ui_getkey has just returned, so it is read after that call.
      seen.push_back({k, ui_extkey});
    }
  }));
  // Down comes back extended; after 255 nothing is handed back, so the keyboard's 'q' follows.
  EXPECT_EQ((std::vector<std::pair<int, bool>>{{host::scan::kDown, true}, {'q', false}}), seen);
}

}  // namespace
