// Engine settings with their range checks, Page allocation, and the engine clock.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "engine/engine.h"
#include "platform/headless.h"
#include "tests/engine/engine_harness.h"

namespace {

using engine_test::EngineTest;
using engine_test::rtrim;

using Settings = EngineTest;

// An accepted case must end its program with code 0, and parameters is then unused. A refused one
// must end with code 1 and a report naming the routine and listing its arguments, separated by
// commas.
struct SettingCase {
  const char* what;
  std::function<void()> call;
  const char* routine;  // nullptr: accepted
  const char* parameters;
};

TEST_F(Settings, AcceptedAndRefusedValues) {
  // The cases sit on both sides of each limit: sprites 0 to 500, clip depth 0 to the sprites in
  // use, cycle time 0 or more. A window needs right - left and bottom - top of at least 4, so 10
  // to 14 passes and 10 to 13 does not. In the last case -32768 - 32764 is -65532, which wraps to
  // 4 in 16 bits.
  const SettingCase cases[] = {
      {"sprites 500", [] { kt_setspritesused(500); }, nullptr, ""},
      {"sprites 0", [] { kt_setspritesused(0); }, nullptr, ""},
      {"sprites 501", [] { kt_setspritesused(501); }, "kt_setspritesused", "501"},
      {"sprites -1", [] { kt_setspritesused(-1); }, "kt_setspritesused", "-1"},
      {"clip 0 of 0", [] { kt_setclipdepth(0); }, nullptr, ""},
      {"clip 1 of 0", [] { kt_setclipdepth(1); }, "kt_setclipdepth", "1"},
      {"clip -1", [] {
         // With ten sprites in use there is room for a clip depth, so the refusal comes from the
         // sign and not from a limit of zero.
         kt_setspritesused(10);
         kt_setclipdepth(-1);
       }, "kt_setclipdepth", "-1"},
      {"clip 500 of 500", [] {
         kt_setspritesused(500);
         kt_setclipdepth(500);
       }, nullptr, ""},
      {"cycle 0", [] { kt_setcycletime(0); }, nullptr, ""},
      {"cycle 32767", [] { kt_setcycletime(32767); }, nullptr, ""},
      {"cycle -1", [] { kt_setcycletime(-1); }, "kt_setcycletime", "-1"},
      {"cycle -32768", [] { kt_setcycletime(-32768); }, "kt_setcycletime", "-32768"},
      {"window full", [] { kt_setwindow(0, 0, 319, 199); }, nullptr, ""},
      {"window 5x5", [] { kt_setwindow(10, 10, 14, 14); }, nullptr, ""},
      {"window 4 wide", [] { kt_setwindow(10, 10, 13, 20); }, "kt_setwindow", "10,10,13,20"},
      {"window 4 high", [] { kt_setwindow(10, 10, 20, 13); }, "kt_setwindow", "10,10,20,13"},
      {"window right 320", [] { kt_setwindow(0, 0, 320, 199); }, "kt_setwindow", "0,0,320,199"},
      {"window bottom 200", [] { kt_setwindow(0, 0, 319, 200); }, "kt_setwindow", "0,0,319,200"},
      {"window left -1", [] { kt_setwindow(-1, 0, 100, 100); }, "kt_setwindow", "-1,0,100,100"},
      {"window top -7", [] { kt_setwindow(0, -7, 100, 100); }, "kt_setwindow", "0,-7,100,100"},
      // A 16-bit difference would wrap to 4 here and let the window through.
      {"window right far left", [] { kt_setwindow(32764, 0, -32768, 100); }, "kt_setwindow", "32764,0,-32768,100"},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs on a machine of its own, so the report that is checked comes from this case
    // alone.
    host::HeadlessMachine m;
    int code = engine_test::run_program(m, c.call);
    if (c.routine == nullptr) {
      EXPECT_EQ(code, 0);
    } else {
      EXPECT_EQ(code, 1);
      engine_test::expect_fatal_report(m, c.routine, 1, "Parameter(s) out of range.", c.parameters);
    }
  }
}

TEST_F(Settings, ValuesAreStoredAndRefusalsStoreNothing) {
  ASSERT_EQ(run([] {
              kt_setspritesused(500);
              kt_setclipdepth(300);
              // The depth of 300 was legal under 500 sprites. Lowering the sprites to 100 has to
              // lower it too, or the depth would exceed the sprites in use. Setting it to 100
              // again then shows that the limit itself is allowed.
              kt_setspritesused(100);  // pulls the clip depth down with it
              EXPECT_EQ(kt_clipdepth, 100);
              kt_setclipdepth(100);
              kt_setcycletime(25);
              kt_setwindow(1, 2, 300, 150);
            }),
            0);
  // The settings are globals that keep their values after the run ends, so they can be checked out
  // here.
  EXPECT_EQ(kt_spritesused, 100);
  EXPECT_EQ(kt_clipdepth, 100);
  EXPECT_EQ(kt_cycletime, 25);
  EXPECT_EQ(kt_windowleft, 1);
  EXPECT_EQ(kt_windowtop, 2);
  EXPECT_EQ(kt_windowright, 300);
  EXPECT_EQ(kt_windowbottom, 150);

  EXPECT_EQ(run([] {
              EXPECT_EQ(kt_spritesused, 0);  // a new run starts from zero
              kt_setspritesused(100);
              kt_setclipdepth(50);
              kt_setwindow(1, 2, 300, 150);
              // One above the 100 sprites in use: this ends the run with code 1, and the depth of
              // 50 set before must survive.
              kt_setclipdepth(101);
            }),
            1);
  EXPECT_EQ(kt_clipdepth, 50);
  EXPECT_EQ(run([] {
              kt_setwindow(1, 2, 300, 150);
              // Only the right edge is out of range. That the left edge is still 1 afterwards, not
              // 0, shows that all four edges are checked before the first one is stored.
              kt_setwindow(0, 0, 320, 199);
            }),
            1);
  EXPECT_EQ(kt_windowleft, 1);
  EXPECT_EQ(kt_windowright, 300);
}

using Pages = EngineTest;

TEST_F(Pages, NewPageIsParagraphAlignedWithSlack) {
  std::uint8_t* block = nullptr;
  Page page = nullptr;
  std::size_t before = 0, after = 0;
  ASSERT_EQ(run([&] {
              // Free memory is read directly before and after the call, inside the run, so the
              // difference is what kt_newpage took.
              before = host::machine().heap.max_avail();
              kt_newpage(block, page);
              after = host::machine().heap.max_avail();
            }),
            0);
  ASSERT_NE(block, nullptr);
  // The page starts at the first multiple of 16 in the block, so at most 15 bytes are skipped. The
  // 65535-byte block then still holds at least 65520 bytes from page on, 1520 more than the 64000
  // pixels need.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(page) % 16, 0u);
  EXPECT_GE(page, block);
  EXPECT_LE(page - block, 15);
  EXPECT_GE(block + 65535 - page, 65520);
  EXPECT_EQ(before - after, 65535u);
  EXPECT_EQ(rtrim(hm.row_text(1)), "");  // the log is off: no line
}

TEST_F(Pages, NewPageLogsThenChecksMemory) {
  // One byte less than the 65535 that a page block takes, the tightest budget that must still
  // fail.
  hm.m.heap.set_budget(65534);
  std::uint8_t* block = nullptr;
  Page page = nullptr;
  EXPECT_EQ(run([&] {
              kt_showlog = true;
              kt_newpage(block, page);
            }),
            5);
  // The memory check comes before the allocation, so on failure the caller's pointer stays null.
  EXPECT_EQ(block, nullptr);
  engine_test::expect_fatal_report(hm, "kt_check", 5, "Not enough memory.", "65535");
  EXPECT_EQ(hm.m.heap.max_avail(), 65534u);  // nothing was taken
}

// --- The engine clock -----------------------------------------------------------

using Clock = EngineTest;

// Puts the virtual clock at a moment whose PIT position lies within
// [ticks * 65536 + lo, ticks * 65536 + hi] input clocks after midnight.
void set_pit_position(host::HeadlessMachine& hm, std::uint64_t ticks, std::uint64_t lo, std::uint64_t hi) {
  // Aims at the middle of the range. The clock takes whole microseconds, each a little over one
  // PIT input clock, so rounding cannot leave the 255 or 256 positions that set_raw asks for.
  std::uint64_t want = ticks * 65536 + (lo + hi) / 2;
  std::uint64_t us = (want * 1000000 + host::kPitHz - 1) / host::kPitHz;
  // Converts the rounded time back into input clocks to prove that it hit the range. A failed
  // assertion returns from this helper only, before the clock is set, and the calling test goes
  // on.
  std::uint64_t clocks = us * host::kPitHz / 1000000;
  ASSERT_GE(clocks, ticks * 65536 + lo);
  ASSERT_LE(clocks, ticks * 65536 + hi);
  hm.front.clock.set_us(us);
}

// The PIT position range at which the raw clock reads ticks * 256 + fraction:
// the count's high byte h is 256 - fraction, or 0 at the very end of the tick.
void set_raw(host::HeadlessMachine& hm, std::uint32_t ticks, std::uint32_t fraction) {
  // At positions 65281 to 65535 the count has 255 down to 1 left, so its high byte is 0 and the
  // fraction reads 0.
  if (fraction == 0) {
    set_pit_position(hm, ticks, 65281, 65535);
  } else {
    // For fraction 128 the range is 32513 to 32768. The count there runs from 33023 down to 32768,
    // the high byte is 128 throughout, and 256 - 128 gives 128.
    set_pit_position(hm, ticks, fraction * 256 - 255, fraction * 256);
  }
}

TEST_F(Clock, StartTimerPutsChannel0InMode2) {
  ASSERT_EQ(run([] { kt_starttimer(); }), 0);
  // In mode 2 the counter drops by one per input clock over the whole tick, which lets its value
  // serve as a fraction of the tick. In mode 3 it drops by two and passes through the range twice.
  EXPECT_EQ(hm.m.pit.mode, 2);
}

TEST_F(Clock, RawValueIsTicksTimes256PlusElapsedFraction) {
  struct Case {
    std::uint32_t ticks, fraction;
  };
  const Case cases[] = {{1000, 128}, {1000, 0}, {1000, 1}, {1000, 255}, {0, 47}, {0x1800AF, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ticks) + " + " + std::to_string(c.fraction));
    set_raw(hm, c.ticks, c.fraction);
    std::uint32_t raw = 0;
    ASSERT_EQ(run([&] {
                kt_starttimer();
                raw = kt_readtimer();
              }),
              0);
    // For 1000 ticks and fraction 128 this is 1000 * 256 + 128 = 256128.
    EXPECT_EQ(raw, c.ticks * 256 + c.fraction);
  }
}

TEST_F(Clock, FractionReadsZeroAtTheTickBoundary) {
  // Exactly on a tick the count has just reloaded: 65536 reads as 0, high byte 0.
  hm.front.clock.set_us(0);
  // Starts at 1, so the check for 0 fails if the reading is never stored.
  std::uint32_t at_midnight = 1;
  ASSERT_EQ(run([&] {
              kt_starttimer();
              at_midnight = kt_readtimer();
            }),
            0);
  EXPECT_EQ(at_midnight, 0u);
}

TEST_F(Clock, TimeIsRawDividedBy4Point7Rounded) {
  struct Case {
    std::uint32_t ticks, fraction;
    std::int32_t time;
  };
  const std::uint32_t last = 0x1800AF;  // the day's last tick
  // Dividing by 4.7 is written as * 10 / 47 and rounded to nearest: 256128 gives 54495.3, so
  // 54495. Near the end of the day the product is about 4.03 billion, too large for a signed
  // 32-bit value, hence the wider type.
  const auto exact = [](std::uint32_t raw) {
    return static_cast<std::int32_t>(std::llround(static_cast<long double>(raw) * 10 / 47));
  };
  const Case cases[] = {
      {0, 47, 10},  // 47 / 4.7
      {0, 0, 0},
      {0, 5, 1},  // 1.064
      {0, 2, 0},  // 0.426
      {1000, 128, exact(1000 * 256 + 128)},
      {last, 255, exact(last * 256 + 255)},
      {last, 254, exact(last * 256 + 254)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ticks) + " + " + std::to_string(c.fraction));
    if (c.ticks == 0 && c.fraction == 0) {
      // set_raw would place fraction 0 at the end of the tick. Time 0 covers the other moment that
      // reads 0, the start of the tick, where the count has just reloaded.
      hm.front.clock.set_us(0);
    } else {
      set_raw(hm, c.ticks, c.fraction);
    }
    std::int32_t time = -1;
    ASSERT_EQ(run([&] {
                kt_starttimer();
                time = kt_gettime();
              }),
              0);
    EXPECT_EQ(time, c.time);
  }
}

}  // namespace
