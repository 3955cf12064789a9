// The engine's frame for reporting: the title screen, the start-up log line, the
// memory check, the fatal-error report, the VGA test and the video modes.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "platform/console.h"
#include "platform/headless.h"
#include "tests/engine/engine_harness.h"

namespace {

using engine_test::cells;
using engine_test::EngineTest;
using engine_test::rtrim;

using Diagnostics = EngineTest;

// Cursor, attribute and window are read inside the body, while the program is still running; the
// screen cells are read from the machine after it has ended.
TEST_F(Diagnostics, TitleScreenLeavesConsoleBetweenTheBars) {
  int x = 0, y = 0;
  std::uint8_t attr = 0;
  host::ConsoleState window;
  ASSERT_EQ(run([&] {
              // Text put on the screen first, so that blank rows 2 to 24 prove the clearing and
              // not just an untouched screen.
              host::console::write("junk everywhere");
              kt_titlescreen();
              x = host::console::where_x();
              y = host::console::where_y();
              attr = host::console::attr();
              window = host::machine().console;
            }),
            0);
  engine_test::expect_title_bars(hm);
  for (int row = 2; row <= 24; ++row) EXPECT_EQ(rtrim(hm.row_text(row)), "") << "row " << row;
  // The mask keeps the background half of the attribute; the text colour of a blank cell doesn't
  // show, so it is left open.
  EXPECT_EQ(hm.attr_at(1, 2) & 0xF0, 0x00);  // rows 2..24 black
  EXPECT_EQ((window.x1), 1);
  EXPECT_EQ((window.y1), 2);
  EXPECT_EQ((window.x2), 80);
  EXPECT_EQ((window.y2), 24);
  // Cursor positions count from the window's corner: (1, 1) here is row 2 of the screen.
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);
  EXPECT_EQ(attr, 0x07);
}

struct FatalCase {
  const char* routine;
  int error;
  const char* parameters;
  const char* description;
};

TEST_F(Diagnostics, FatalReportShowsNumberDescriptionRoutineAndParameters) {
  // Number 0 has a description of its own, while 10 and 255 share the fallback text. The rows with
  // empty parameters must still show the label and the bar.
  const FatalCase cases[] = {
      {"kt_setwindow", 1, "-1,0,100,100", "Parameter(s) out of range."},
      {"kt_checkfile", 2, "TITLE.PCX", "File does not exist."},
      {"kt_check", 5, "65535", "Not enough memory."},
      {"OZR_init", 7, "", "No VGA display adapter detected."},
      {"r0", 0, "p", "No error!  Weird."},
      {"r3", 3, "", "Not an OZR file."},
      {"r4", 4, "", "Wrong file type."},
      {"r6", 6, "", "Attempt to dereference nil pointer."},
      {"r8", 8, "", "Scrolling area too large."},
      {"r9", 9, "", "Tile placed out of scroll area."},
      {"r10", 10, "x", "Unknown error.  Cool!"},
      {"r255", 255, "1,2", "Unknown error.  Cool!"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.error);
    // A new machine for each case, so the pause and the counters below start from zero and don't
    // add up over the cases.
    host::HeadlessMachine m;
    int code = engine_test::run_program(m, [&] {
      host::console::write_line("earlier output");
      kt_fatal(c.routine, static_cast<std::uint8_t>(c.error), c.parameters);
    });
    // For case 0 the exit code equals that of a normal end, so there only the report shows that
    // kt_fatal ran.
    EXPECT_EQ(code, c.error);
    engine_test::expect_fatal_report(m, c.routine, c.error, c.description, c.parameters);
    EXPECT_EQ(m.front.paused_ms, 2000u);  // the pause before the end, not a key wait
    EXPECT_EQ(m.front.key_waits, 0);
    EXPECT_EQ(m.front.mode_changes, 0);  // in text mode no video mode is set
  }
}

TEST_F(Diagnostics, FatalInGraphicsModeSwitchesToTextFirst) {
  EXPECT_EQ(run([] {
              kt_graphicsmode();
              kt_fatal("kt_loadpcx", 2, "A.PCX");
            }),
            2);
  EXPECT_EQ(hm.m.video_mode, 3);
  // One change into graphics and one back to text; the report itself adds none.
  EXPECT_EQ(hm.front.mode_changes, 2);
  EXPECT_FALSE(kt_ingraphics);
  engine_test::expect_fatal_report(hm, "kt_loadpcx", 2, "File does not exist.", "A.PCX");
}

TEST_F(Diagnostics, LogLineColumnsAndColours) {
  // A known budget makes the figure in brackets predictable. Both lines show the same one, since
  // logging "Allocating page" takes nothing from the heap.
  hm.m.heap.set_budget(123456);
  int x = 0, y = 0;
  std::uint8_t attr = 0;
  ASSERT_EQ(run([&] {
              kt_showlog = true;
              kt_titlescreen();
              kt_log("OZR_init", "OZRITH version", "1.40");
              kt_log("kt_newpage", "Allocating page", "");
              x = host::console::where_x();
              y = host::console::where_y();
              attr = host::console::attr();
            }),
            0);
  // The fields are 14, 35 and 15 characters wide, which puts their starts at columns 1, 15 and 50
  // and the bracket at 65.
  EXPECT_EQ(cells(hm, 2, 1, 14), "OZR_init      ");
  EXPECT_EQ(cells(hm, 2, 15, 35), "OZRITH version                     ");
  EXPECT_EQ(cells(hm, 2, 50, 15), "1.40           ");
  EXPECT_EQ(rtrim(cells(hm, 2, 65, 16)), "[123456 ]");
  // The 35 blanks are the 20 left in the text field after the 15 characters of "Allocating page",
  // plus the 15 of the empty value field.
  EXPECT_EQ(rtrim(hm.row_text(3)), "kt_newpage    Allocating page" + std::string(35, ' ') + "[123456 ]");
  for (int col = 1; col <= 8; ++col) EXPECT_EQ(hm.attr_at(col, 2), 0x09);
  EXPECT_EQ(hm.attr_at(15, 2), 0x07);
  EXPECT_EQ(hm.attr_at(50, 2), 0x07);
  EXPECT_EQ(hm.attr_at(66, 2), 0x07);
  // The brackets are coloured apart from the figure: "[" at column 65, six digits from 66, a blank
  // at 72 and "]" at 73.
  EXPECT_EQ(hm.attr_at(65, 2), 0x0A);
  EXPECT_EQ(hm.attr_at(73, 2), 0x0A);
  // Each line ends with a line break; the text colour stays light green.
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 3);
  EXPECT_EQ(attr, 0x0A);
}

TEST_F(Diagnostics, LogIsSilentWhileOffOrInGraphics) {
  int y_off = 0, y_gfx = 0;
  std::string row2_gfx;
  ASSERT_EQ(run([&] {
              kt_titlescreen();
              kt_log("a", "off", "");  // the log is off at program start
              y_off = host::console::where_y();
              kt_showlog = true;
              kt_graphicsmode();
              kt_log("b", "graphics", "");
              y_gfx = host::console::where_y();
              // Copied out now, because the last log line goes to this same row.
              row2_gfx = engine_test::rtrim(hm.row_text(2));
              kt_textmode();
              kt_titlescreen();
              kt_log("c", "back", "");
            }),
            0);
  // A written line would have moved the cursor on to window row 2.
  EXPECT_EQ(y_off, 1);
  EXPECT_EQ(y_gfx, 1);
  EXPECT_EQ(row2_gfx, "");
  // kt_showlog is not set again after the return to text mode, so this line also shows that the
  // mode switches keep it.
  EXPECT_EQ(rtrim(cells(hm, 2, 1, 20)), "c             back");
  EXPECT_EQ(rtrim(hm.row_text(3)), "");
}

TEST_F(Diagnostics, CheckComparesWithLargestFreeBlock) {
  struct Case {
    std::size_t budget;
    std::uint16_t size;
    bool fails;
  };
  // Equality passes and one byte less fails. The budget of 500000 guards against cutting the free
  // size to 16 bits: that would leave 41248, less than 65535, and the check would fail.
  const Case cases[] = {
      {0, 0, false}, {65535, 65535, false}, {65534, 65535, true}, {39999, 40000, true}, {500000, 65535, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.budget) + " " + std::to_string(c.size));
    host::HeadlessMachine m;
    m.m.heap.set_budget(c.budget);
    int code = engine_test::run_program(m, [&] { kt_check(c.size); });
    EXPECT_EQ(code, c.fails ? 5 : 0);
    if (c.fails) engine_test::expect_fatal_report(m, "kt_check", 5, "Not enough memory.", std::to_string(c.size));
  }
}

TEST(EngineText, IntToStrIsShortestSignedDecimal) {
  // -32768 is the edge case: its positive counterpart doesn't fit in 16 bits.
  const std::pair<std::int16_t, const char*> cases[] = {
      {0, "0"}, {-3, "-3"}, {501, "501"}, {-32768, "-32768"}, {32767, "32767"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(kt_inttostr(n), text);
}

TEST_F(Diagnostics, DetectVgaWantsDisplayCode7Or8) {
  struct Case {
    bool supported;
    std::uint8_t code;
    bool vga;
  };
  // The last case has a code that would mean VGA, but the query itself is unsupported, so the code
  // must not count.
  const Case cases[] = {{true, 8, true}, {true, 7, true}, {true, 4, false},  // EGA colour
                        {true, 2, false}, {true, 0, false}, {true, 0xFF, false}, {false, 8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.supported) + " " + std::to_string(c.code));
    hm.m.dcc_supported = c.supported;
    hm.m.display_code = c.code;
    // Starts as the wrong answer, so a result that was never assigned fails the test.
    bool vga = !c.vga;
    ASSERT_EQ(run([&] { vga = kt_detectvga(); }), 0);
    EXPECT_EQ(vga, c.vga);
  }
}

TEST_F(Diagnostics, VideoModesSwitchInPairs) {
  std::uint8_t mode_after_text = 0, mode_in_graphics = 0;
  bool flag_in_graphics = false, flag_after = true;
  int changes_after_lone_textmode = -1;
  // Filled with a non-zero value, so the zeros read in graphics mode prove the clearing.
  hm.m.vga.fill(0x55);
  ASSERT_EQ(run([&] {
              kt_textmode();  // without graphics mode first: nothing
              changes_after_lone_textmode = hm.front.mode_changes;
              mode_after_text = host::machine().video_mode;
              kt_graphicsmode();
              mode_in_graphics = host::machine().video_mode;
              flag_in_graphics = kt_ingraphics;
              EXPECT_EQ(kt_screen[0], 0);  // mode 13h cleared the frame buffer
              // The last pixel of 320 x 200, so the clearing is checked at both ends.
              EXPECT_EQ(kt_screen[63999], 0);
              kt_textmode();
              flag_after = kt_ingraphics;
            }),
            0);
  EXPECT_EQ(changes_after_lone_textmode, 0);
  EXPECT_EQ(mode_after_text, 3);
  EXPECT_EQ(mode_in_graphics, 0x13);
  EXPECT_TRUE(flag_in_graphics);
  EXPECT_FALSE(flag_after);
  EXPECT_EQ(hm.m.video_mode, 3);
  // Only the matched pair counts; the lone kt_textmode at the start added nothing.
  EXPECT_EQ(hm.front.mode_changes, 2);
}

TEST(EngineStaticInit, EachRunStartsFresh) {
  // kt_screen follows the machine the program runs on; the flags start cleared.
  for (int i = 0; i < 2; ++i) {
    host::HeadlessMachine m;
    Page screen = nullptr;
    // Both start as true, so the false expected below must have come from the program.
    bool log = true, gfx = true;
    ASSERT_EQ(engine_test::run_program(m, [&] {
                screen = kt_screen;
                log = kt_showlog;
                gfx = kt_ingraphics;
                // Left set on purpose: the second round fails if the flags carry over from the
                // first.
                kt_showlog = true;
                kt_ingraphics = true;
              }),
              0);
    // Each round has its own machine, so a kt_screen kept from the round before would point to the
    // wrong frame buffer.
    EXPECT_EQ(screen, m.m.vga.data());
    EXPECT_FALSE(log);
    EXPECT_FALSE(gfx);
  }
}

}  // namespace
