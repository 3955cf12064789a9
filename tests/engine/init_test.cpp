// Engine start-up: the VGA check, the title screen with its four log lines, the
// work Pages, the clock and the default settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/engine.h"
#include "platform/headless.h"
#include "tests/engine/engine_harness.h"

namespace {

using engine_test::EngineTest;
using engine_test::rtrim;

using Startup = EngineTest;

// Builds the text expected for one log row by padding to fixed columns: action starts at 14,
// detail at 49, the bracketed count at 64. resize also cuts, so text longer than its column is
// shortened, not pushed along.
std::string log_row(const std::string& routine, const std::string& action, const std::string& detail,
                     std::size_t free_bytes) {
  std::string row = routine;
  row.resize(14, ' ');
  row += action;
  row.resize(49, ' ');
  row += detail;
  row.resize(64, ' ');
  // The count is left-justified in seven places, so 500000 gives "[500000 ]". It must not exceed
  // seven digits, or the unsigned subtraction below wraps.
  std::string number = std::to_string(free_bytes);
  row += "[" + number + std::string(7 - number.size(), ' ') + "]";
  return row;
}

TEST_F(Startup, TitleScreenShowsFourLogLines) {
  hm.m.heap.set_budget(500000);
  ASSERT_EQ(run([] { OZR_init(); }), 0);
  engine_test::expect_title_bars(hm);
  EXPECT_EQ(rtrim(hm.row_text(2)), log_row("OZR_init", "OZRITH version", "1.40", 500000));
  EXPECT_EQ(rtrim(hm.row_text(3)), log_row("OZR_init", "Initializing environment", "", 500000));
  EXPECT_EQ(rtrim(hm.row_text(4)), log_row("kt_newpage", "Allocating page", "", 500000));
  // The free count is taken before the allocation it announces: the first Page's row still shows
  // 500000, the second's 500000 - 65535 = 434465.
  EXPECT_EQ(rtrim(hm.row_text(5)), log_row("kt_newpage", "Allocating page", "", 500000 - 65535));
  for (int row = 6; row <= 24; ++row) EXPECT_EQ(rtrim(hm.row_text(row)), "") << "row " << row;
  EXPECT_EQ(hm.m.video_mode, 3);
  EXPECT_EQ(hm.front.mode_changes, 0);
}

TEST_F(Startup, StateAfterwards) {
  std::int32_t time_now = -1;
  bool all_zero = false;
  ASSERT_EQ(run([&] {
              kt_usewad("");
              // Set to the opposite of the value expected below, so that the check proves OZR_init
              // turns the log on.
              kt_showlog = false;
              OZR_init();
              time_now = kt_gettime();  // the virtual clock has not moved since start-up
              all_zero = std::all_of(kt_workpage2, kt_workpage2 + kPagePixels, [](std::uint8_t b) { return b == 0; });
            }),
            0);
  EXPECT_TRUE(all_zero);
  EXPECT_TRUE(kt_showlog);
  EXPECT_FALSE(kt_ingraphics);
  EXPECT_EQ(kt_windowleft, 0);
  EXPECT_EQ(kt_windowtop, 0);
  EXPECT_EQ(kt_windowright, 319);
  EXPECT_EQ(kt_windowbottom, 199);
  EXPECT_EQ(kt_spritesused, 500);
  EXPECT_EQ(kt_clipdepth, 0);
  EXPECT_EQ(kt_cycletime, 0);
  EXPECT_EQ(kt_wadname, "");
  EXPECT_EQ(hm.m.pit.mode, 2);
  EXPECT_EQ(kt_timestamp, time_now);
  EXPECT_GT(kt_timestamp, 0);
  ASSERT_NE(kt_workpage1, nullptr);
  ASSERT_NE(kt_workpage2, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(kt_workpage1) % 16, 0u);
  EXPECT_GE(kt_workpage1, kt_workblock1);
  // Rounding the start up to a multiple of 16 costs at most 15 bytes of the block.
  EXPECT_LE(kt_workpage1 - kt_workblock1, 15);
  EXPECT_LE(kt_workpage2 - kt_workblock2, 15);
  // Both Pages are still held once the program has ended: 500000 - 131070 = 368930.
  EXPECT_EQ(hm.m.heap.max_avail(), 500000u - 2 * 65535u);
}

TEST_F(Startup, WithoutVgaEndsWithError7BeforeAnythingElse) {
  struct Case {
    bool supported;
    std::uint8_t code;
  };
  // The last case varies the support flag as well as the code; each one must be refused.
  for (const Case& c : {Case{true, 4}, Case{true, 2}, Case{false, 8}}) {
    SCOPED_TRACE(std::to_string(c.supported) + " " + std::to_string(c.code));
    // A fresh machine for each case keeps heap, timer and screen state from carrying over.
    host::HeadlessMachine m;
    m.m.dcc_supported = c.supported;
    m.m.display_code = c.code;
    std::size_t free_before = m.m.heap.max_avail();
    EXPECT_EQ(engine_test::run_program(m, [] { OZR_init(); }), 7);
    engine_test::expect_fatal_report(m, "OZR_init", 7, "No VGA display adapter detected.", "");
    EXPECT_EQ(m.m.heap.max_avail(), free_before);  // no Page taken
    EXPECT_EQ(m.m.pit.mode, 3);                    // the timer untouched
    EXPECT_FALSE(kt_showlog);
  }
}

TEST_F(Startup, MonochromeVgaIsAccepted) {
  hm.set_monochrome(true);
  EXPECT_EQ(run([] { OZR_init(); }), 0);
}

TEST_F(Startup, TooLittleMemoryForTheSecondPageEndsWithError5) {
  // Enough for one Page but not two: 100000 - 65535 leaves 34465.
  hm.m.heap.set_budget(100000);
  EXPECT_EQ(run([] { OZR_init(); }), 5);
  engine_test::expect_fatal_report(hm, "kt_check", 5, "Not enough memory.", "65535");
  EXPECT_EQ(hm.m.heap.max_avail(), 100000u - 65535u);  // the first Page was had
  // A completed start-up leaves mode 2, so mode 3 shows that the Pages are allocated before the
  // timer is reprogrammed.
  EXPECT_EQ(hm.m.pit.mode, 3);
}

}  // namespace
