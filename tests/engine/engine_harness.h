// Running engine code as a program on a headless machine, and reading the
// engine's screens back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/maker.h"
#include "engine/engine.h"
#include "engine/fast_paths.h"
#include "platform/headless.h"
#include "tests/support/scratch.h"

namespace engine_test {

// Runs body as the main routine of a program (static initialisation first), and
// returns the exit code.
inline int run_program(host::HeadlessMachine& hm, std::function<void()> body) { return hm.run_code(std::move(body)); }

// A headless machine working in a scratch directory of its own.
struct EngineTest : ::testing::Test {
  host::HeadlessMachine hm;
  testing_support::ScratchDir dir;
  EngineTest() { hm.set_cwd(dir.path()); }
  int run(std::function<void()> body) { return run_program(hm, std::move(body)); }
};

// The decoders' paths set for the scope's life, then put back.
class PathsScope {
 public:
  explicit PathsScope(engine_fast::Paths paths) : before_(engine_fast::paths()) { engine_fast::set_paths(paths); }
  ~PathsScope() { engine_fast::set_paths(before_); }
  PathsScope(const PathsScope&) = delete;
  PathsScope& operator=(const PathsScope&) = delete;

 private:
  engine_fast::Paths before_;
};

inline constexpr engine_fast::Paths kBothWays[] = {engine_fast::Paths::Fast, engine_fast::Paths::Scalar};

inline const char* name_of(engine_fast::Paths paths) {
  return paths == engine_fast::Paths::Fast ? "fast paths" : "checked ways";
}

// Row r's text from column c on (1-based), n characters.
inline std::string cells(const host::HeadlessMachine& hm, int row, int col, int n) {
  return hm.row_text(row).substr(static_cast<std::size_t>(col - 1), static_cast<std::size_t>(n));
}

inline std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The title screen's two bars: white on blue, the name at column 31 of row 1
// and the copyright line at column 23 of row 25.
inline void expect_title_bars(const host::HeadlessMachine& hm) {
  EXPECT_EQ(rtrim(hm.row_text(1)), std::string(30, ' ') + "OZRITH 32");
  EXPECT_EQ(rtrim(hm.row_text(25)), std::string(22, ' ') + std::string(kMakerCopyright));
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(hm.attr_at(col, 1), 0x1F) << "row 1 column " << col;
    EXPECT_EQ(hm.attr_at(col, 25), 0x1F) << "row 25 column " << col;
  }
}

// The fatal-error report as it stands on the title screen.
inline void expect_fatal_report(const host::HeadlessMachine& hm, std::string_view routine, int error,
                                std::string_view description, std::string_view parameters) {
  expect_title_bars(hm);
  EXPECT_EQ(rtrim(hm.row_text(2)), "");
  EXPECT_EQ(rtrim(hm.row_text(3)), "An unrecoverable error has occured.");
  EXPECT_EQ(rtrim(hm.row_text(4)), "");
  EXPECT_EQ(rtrim(hm.row_text(5)), "Error number      \xB3 " + std::to_string(error));
  EXPECT_EQ(rtrim(hm.row_text(6)), "Error description \xB3 " + std::string(description));
  EXPECT_EQ(rtrim(hm.row_text(7)), "Calling routine   \xB3 " + std::string(routine));
  EXPECT_EQ(rtrim(hm.row_text(8)), rtrim("Parameters        \xB3 " + std::string(parameters)));
  EXPECT_EQ(rtrim(hm.row_text(9)), "");
  EXPECT_EQ(rtrim(hm.row_text(10)), "Wait...");
  for (int row = 11; row <= 24; ++row) EXPECT_EQ(rtrim(hm.row_text(row)), "") << "row " << row;
  // Light grey on black; the blanks of the cleared area are black too.
  for (int row = 2; row <= 24; ++row) {
    for (int col = 1; col <= 80; ++col) {
      std::uint8_t attr = hm.attr_at(col, row);
      if (hm.char_at(col, row) != ' ') {
        ASSERT_EQ(attr, 0x07) << "row " << row << " column " << col;
      } else {
        ASSERT_EQ(attr & 0xF0, 0x00) << "row " << row << " column " << col;
      }
    }
  }
}

}  // namespace engine_test
