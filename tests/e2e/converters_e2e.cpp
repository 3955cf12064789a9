// pcx2ozs and fli2ozl in a real terminal: the form and its keys, the runs on real
// inputs, every file written checked byte for byte against an encoding of the
// inputs done here, and the failure paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/headless.h"
#include "tests/e2e/tmux.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"

namespace {

using e2e::Options;
using e2e::Tmux;
using testing_support::ScratchDir;
using testing_support::Sheet;
using namespace std::chrono_literals;

const std::string kPcx2ozs = OZ_BINARY_DIR "/tools/converters/pcx2ozs";
const std::string kFli2ozl = OZ_BINARY_DIR "/tools/converters/fli2ozl";

bool file_exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

std::string in_shell(const std::string& program) { return "exec " + e2e::shell_quote(program); }

// --- An encoding of sprite records written from the format, for comparison -----------

void put16(std::string& s, int v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

using Pixels = std::vector<std::uint8_t>;  // 320x200

// The record of the box (inclusive corners) of a picture.
std::string record(const Pixels& p, int x1, int y1, int x2, int y2, bool collision) {
  auto at = [&](int x, int y) { return p[static_cast<std::size_t>(y * 320 + x)]; };
  const int w = x2 - x1 + 1;
  const int h = y2 - y1 + 1;
  std::string data;
  if (collision) {
    for (int y = y1; y <= y2; ++y) {
      int l = x2;
      int r = x1;
      for (int x = x2; x >= x1; --x) l = at(x, y) != 0 ? x : l;
      for (int x = x1; x <= x2; ++x) r = at(x, y) != 0 ? x : r;
      put16(data, l - x1);
      put16(data, r - x1);
    }
    for (int x = x1; x <= x2; ++x) {
      int t = y2;
      int b = y1;
      for (int y = y2; y >= y1; --y) t = at(x, y) != 0 ? y : t;
      for (int y = y1; y <= y2; ++y) b = at(x, y) != 0 ? y : b;
      put16(data, t - y1);
      put16(data, b - y1);
    }
  }
  for (int y = y1; y <= y2; ++y) {
    int x = x1;
    int prev = x1;
    while (x <= x2) {
      if (at(x, y) == 0) {
        ++x;
        continue;
      }
      int end = x;
      while (end <= x2 && at(end, y) != 0) ++end;
      put16(data, x - prev);
      put16(data, end - x);
      for (int k = x; k < end; ++k) data.push_back(static_cast<char>(at(k, y)));
      prev = x = end;
    }
    put16(data, 0xFFFF);
  }
  put16(data, 0xFFFE);
  std::string rec = std::string("\x03OZR\x03spr", 8);
  put16(rec, x2 - x1);
  put16(rec, y2 - y1);
  put16(rec, collision ? 4 * w + 4 * h : 0);
  put16(rec, static_cast<int>(data.size()));
  rec += std::string(11, '\0');
  return rec + data;
}

class ConverterE2E : public ::testing::Test {
 protected:
  void need(const std::string& binary) {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    if (!file_exists(binary)) GTEST_SKIP() << binary << " is not built";
  }
  void start(const std::string& binary, std::vector<std::string> settings = {}) {
    Options options;
    options.cwd = dir.path();
    options.settings = std::move(settings);
    ASSERT_TRUE(tmux.start(in_shell(binary), options));
  }
  void expect_exit(int code) { expect_exit_of(tmux, code); }
  static void expect_exit_of(const Tmux& t, int code) {
    ASSERT_TRUE(t.wait_for_exit()) << t.screen();
    EXPECT_EQ(t.exit_status(), code) << t.screen_and_history();
  }
  // The form is up when its button is drawn and the cursor is in field 1.
  void wait_for_form(const std::string& title) {
    ASSERT_TRUE(tmux.wait_for_text(title)) << tmux.screen();
    ASSERT_TRUE(tmux.wait_for_text("Done")) << tmux.screen();
    ASSERT_TRUE(tmux.wait_for_quiet(200ms)) << tmux.screen();
  }
  ScratchDir dir;
  Tmux tmux;
};

// --- pcx2ozs ---------------------------------------------------------------------------

TEST_F(ConverterE2E, Pcx2ozsCutsFramedSpritesInReadingOrder) {
  need(kPcx2ozs);
  Sheet s;
  s.frame(150, 10, 200, 40, 7);  // corner highest: sprite 0
  for (int y = 11; y < 40; ++y) {
    for (int x = 151; x < 200; ++x) s.set(x, y, static_cast<std::uint8_t>((x * y) % 3 == 0 ? 0 : 1 + (x + y) % 250));
  }
  s.frame(5, 60, 40, 90, 9);  // sprite 1
  s.fill(10, 65, 20, 70, 201);
  s.set(39, 89, 3);          // touching the frame's inside corner
  s.frame(60, 60, 100, 100, 9);  // same row, further right: sprite 2
  s.fill(61, 61, 99, 61, 44);     // a row that touches both sides
  dir.write("SHEET.PCX", s.pcx());
  Pixels before = s.pixels;

  start(kPcx2ozs);
  wait_for_form("PCX2OZS Multi version");
  for (const char* label : {"PCX filename", "OZS filebase", "PAL filename", "Save collision data"}) {
    EXPECT_NE(tmux.screen().find(label), std::string::npos) << label;
  }
  // Field 1, Tab to 2, Enter to 3, Up back to 2, Down to 3, Tab to the check
  // box, Space twice (off, on), Down to the button, Enter.
  tmux.type("sheet");
  tmux.keys({"Tab"});
  tmux.type("SPX");
  tmux.keys({"Enter"});
  tmux.type("colors");
  tmux.keys({"Up"});
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.cell_at(41, 10).bg == 1; })) << tmux.screen();  // editing: red
  tmux.keys({"Down", "Tab", "Space"});
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.cell_at(30, 13).ch == " "; })) << tmux.screen();
  tmux.keys({"Space"});
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.cell_at(30, 13).ch == "√"; })) << tmux.screen();
  tmux.keys({"Down", "Enter"});

  ASSERT_TRUE(tmux.wait_for_text("Press a key.")) << tmux.screen();
  std::string screen = tmux.screen();
  // The box and the waits empty the keyboard before they wait: keys are sent
  // again until they take.
  const char* lines[] = {"Saving sprite (151,11)-(199,39).", "Saving sprite (6,61)-(39,89).",
                         "Saving sprite (61,61)-(99,99).", "Saved a total of 3 sprites."};
  std::size_t at = 0;
  for (const char* l : lines) {
    SCOPED_TRACE(l);
    std::size_t found = screen.find(l, at);
    ASSERT_NE(found, std::string::npos) << screen;
    at = found;
  }
  EXPECT_NE(screen.find("Scanning PCX..."), std::string::npos);
  ASSERT_TRUE(tmux.press_until({"Space"}, [&] { return tmux.screen().find("Saved palette.") != std::string::npos; }))
      << tmux.screen();
  ASSERT_TRUE(tmux.press_until({"Space"}, [&] { return tmux.exited(); })) << tmux.screen();
  expect_exit(0);

  EXPECT_EQ(dir.list(), (std::vector<std::string>{"SHEET.PCX", "SPX0.OZS", "SPX1.OZS", "SPX2.OZS", "colors.pal"}));
  EXPECT_EQ(dir.read("SPX0.OZS"), record(before, 151, 11, 199, 39, true));
  EXPECT_EQ(dir.read("SPX1.OZS"), record(before, 6, 61, 39, 89, true));
  EXPECT_EQ(dir.read("SPX2.OZS"), record(before, 61, 61, 99, 99, true));
  std::string pal = dir.read("colors.pal");
  ASSERT_EQ(pal.size(), 768u);
  for (std::size_t i = 0; i < 768; ++i) ASSERT_EQ(static_cast<std::uint8_t>(pal[i]), s.palette[i] >> 2) << i;
}

// A photo scans as one box too large for a sprite record: the message stands
// whole at the top of a cleared screen after the program, and the exit code is 10.
TEST_F(ConverterE2E, Pcx2ozsOversizedSpriteMessageStandsWhole) {
  need(kPcx2ozs);
  dir.write("MYSHA.PCX", testing_support::read_file(testing_support::test_data("pcx/mysha.pcx")));
  start(kPcx2ozs, {"set -g remain-on-exit-format ''"});  // no note of tmux's own scrolling the screen
  wait_for_form("PCX2OZS Multi version");
  tmux.type("mysha");
  tmux.keys({"Tab"});
  tmux.type("PH");
  tmux.keys({"Tab", "Tab", "Tab", "Enter"});
  expect_exit(10);
  auto rows = tmux.rows();
  EXPECT_EQ(e2e::row_of(rows, 1), "Sprite (1,1)-(318,198) is too large: its record needs more than") << tmux.screen();
  EXPECT_EQ(e2e::row_of(rows, 2), "65535 data bytes, which a sprite record cannot hold. It was not written.")
      << tmux.screen();
  for (int r = 3; r <= 20; ++r) EXPECT_EQ(e2e::row_of(rows, r), "") << "row " << r << "\n" << tmux.screen();
  EXPECT_EQ(dir.list(), std::vector<std::string>{"MYSHA.PCX"});
}

TEST_F(ConverterE2E, Pcx2ozsEscAndMissingSheet) {
  need(kPcx2ozs);
  dir.write("SHEET.PCX", Sheet().pcx());
  start(kPcx2ozs);
  wait_for_form("PCX2OZS Multi version");
  tmux.type("sheet");
  tmux.keys({"Tab"});
  tmux.type("X");
  tmux.keys({"Escape"});
  expect_exit(0);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"SHEET.PCX"});

  Tmux again;
  Options options;
  options.cwd = dir.path();
  ASSERT_TRUE(again.start(in_shell(kPcx2ozs), options));
  ASSERT_TRUE(again.wait_for_text("PCX2OZS Multi version")) << again.screen();
  ASSERT_TRUE(again.wait_for_quiet(200ms));
  again.type("nothere");
  again.keys({"Tab"});
  again.type("X");
  again.keys({"Tab", "Tab", "Tab", "Enter"});
  expect_exit_of(again, 2);
  std::string s = again.screen_and_history();
  EXPECT_NE(s.find("File does not exist."), std::string::npos) << s;
  EXPECT_NE(s.find("kt_checkfile"), std::string::npos) << s;
  EXPECT_NE(s.find("NOTHERE.PCX"), std::string::npos) << s;
  EXPECT_EQ(dir.list(), std::vector<std::string>{"SHEET.PCX"});
}

// --- fli2ozl ---------------------------------------------------------------------------

// The frames of an animation as the engine's player decodes them (checked
// elsewhere against an independent decoder), and their union box.
struct Animation {
  std::vector<Pixels> frames;
  int x1 = 319, y1 = 199, x2 = 0, y2 = 0;
};

Animation decode(const std::string& dir, const std::string& name) {
  Animation result;
  host::HeadlessMachine hm;
  hm.set_cwd(dir);
  hm.run_code([&] {
    OZR_init();
    kt_graphicsmode();
    kt_setfli(10, 1, 0);
    kt_openfli(name);
    while (!kt_fliend) {
      kt_nextframe();
      result.frames.emplace_back(kt_screen, kt_screen + 64000);
    }
  });
  for (const Pixels& f : result.frames) {
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        if (f[static_cast<std::size_t>(y * 320 + x)] == 0) continue;
        result.x1 = std::min(result.x1, x);
        result.y1 = std::min(result.y1, y);
        result.x2 = std::max(result.x2, x);
        result.y2 = std::max(result.y2, y);
      }
    }
  }
  return result;
}

TEST_F(ConverterE2E, Fli2ozlMakesOneRecordPerFrame) {
  need(kFli2ozl);
  dir.write("ANN2.FLI", testing_support::read_file(testing_support::test_data("fli/ANN2.FLI")));
  Animation anim = decode(dir.path(), "ANN2.FLI");
  ASSERT_EQ(anim.frames.size(), 19u);

  start(kFli2ozl);
  wait_for_form("FLI2OZL");
  for (const char* label : {"FLI filename", "OZL filename", "PAL filename", "Save collision data"}) {
    EXPECT_NE(tmux.screen().find(label), std::string::npos) << label;
  }
  tmux.type("ann2");
  tmux.keys({"Enter"});
  tmux.type("ANN");
  tmux.keys({"Tab"});
  tmux.type("ANN");
  tmux.keys({"Tab", "Space", "Tab", "Enter"});  // collision data off
  // After the first pass the union and its box are on screen in graphics mode,
  // drawn in half blocks, until a key.
  // The first pass plays without waiting and the wait empties the keyboard
  // first, so the key is sent again until it takes.
  ASSERT_TRUE(tmux.wait_for_text("\u2580")) << tmux.screen();
  auto on_screen = [&](const char* text) { return [this, text] { return tmux.screen().find(text) != std::string::npos; }; };
  // The message box wraps at 28 characters.
  ASSERT_TRUE(tmux.press_until({"Space"}, on_screen("Saved sprites from 19"))) << tmux.screen();
  EXPECT_NE(tmux.screen().find("frames."), std::string::npos) << tmux.screen();
  ASSERT_TRUE(tmux.press_until({"Space"}, on_screen("Saved palette."))) << tmux.screen();
  ASSERT_TRUE(tmux.press_until({"Space"}, [&] { return tmux.exited(); })) << tmux.screen();
  expect_exit(0);

  std::string lib = dir.read("ANN.ozl");
  std::string expected;
  for (const Pixels& f : anim.frames) expected += record(f, anim.x1, anim.y1, anim.x2, anim.y2, false);
  EXPECT_EQ(lib.size(), expected.size());
  // Walk the library record by record.
  std::size_t pos = 0;
  int records = 0;
  while (pos + 27 <= lib.size()) {
    SCOPED_TRACE("record " + std::to_string(records + 1));
    int data = static_cast<std::uint8_t>(lib[pos + 14]) | static_cast<std::uint8_t>(lib[pos + 15]) << 8;
    std::string rec = lib.substr(pos, 27 + static_cast<std::size_t>(data));
    ASSERT_LT(static_cast<std::size_t>(records), anim.frames.size());
    EXPECT_EQ(rec, record(anim.frames[static_cast<std::size_t>(records)], anim.x1, anim.y1, anim.x2, anim.y2, false));
    pos += rec.size();
    ++records;
  }
  EXPECT_EQ(pos, lib.size());
  EXPECT_EQ(records, 19);
  std::string pal = dir.read("ANN.pal");
  ASSERT_EQ(pal.size(), 768u);
  for (char c : pal) EXPECT_LE(static_cast<std::uint8_t>(c), 63);
}

TEST_F(ConverterE2E, Fli2ozlWritesNothingOnEscOrAnEmptyLibraryName) {
  need(kFli2ozl);
  dir.write("ANN2.FLI", testing_support::read_file(testing_support::test_data("fli/ANN2.FLI")));
  start(kFli2ozl);
  wait_for_form("FLI2OZL");
  tmux.type("ann2");
  tmux.keys({"Escape"});
  expect_exit(0);

  Tmux empty;
  Options options;
  options.cwd = dir.path();
  ASSERT_TRUE(empty.start(in_shell(kFli2ozl), options));
  ASSERT_TRUE(empty.wait_for_text("FLI2OZL")) << empty.screen();
  ASSERT_TRUE(empty.wait_for_quiet(200ms));
  empty.type("ann2");
  empty.keys({"Tab", "Tab"});
  empty.type("P");
  empty.keys({"Tab", "Tab", "Enter"});
  expect_exit_of(empty, 0);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"ANN2.FLI"});
}

TEST_F(ConverterE2E, Fli2ozlMissingAnimation) {
  need(kFli2ozl);
  start(kFli2ozl);
  wait_for_form("FLI2OZL");
  tmux.type("gone");
  tmux.keys({"Tab"});
  tmux.type("OUT");
  tmux.keys({"Tab", "Tab", "Tab", "Enter"});
  expect_exit(2);
  std::string s = tmux.screen_and_history();
  EXPECT_NE(s.find("File does not exist."), std::string::npos) << s;
  EXPECT_NE(s.find("GONE.FLI"), std::string::npos) << s;
  EXPECT_FALSE(dir.exists("OUT.ozl"));
}

}  // namespace
