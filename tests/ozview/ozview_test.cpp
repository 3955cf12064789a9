// ozview without a terminal: what the converters wrote from the sample files
// comes back out as PNG files holding exactly the Page pixels the encoder read
// and the palette file's colours; --info agrees with the records' headers;
// damaged input ends with 65 and the offset after writing what came before it;
// the command line, the colours' sources, archive members and the viewer's keys.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "engine/pcx.h"
#include "platform/codepage.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "platform/output_file.h"
#include "platform/scancodes.h"
#include "tests/support/pcx.h"
#include "tests/support/player.h"
#include "tests/support/scratch.h"
#include "tools/converters/fli2ozl.h"
#include "tools/converters/pcx2ozs.h"
#include "tools/ozview/ozview.h"
#include "tools/ozview/png.h"
#include "tools/ozview/png_set.h"
#include "tools/ozview/view.h"

namespace {

using testing_support::le16;
using testing_support::ScratchDir;
using testing_support::test_data;

using Pixels = std::vector<std::uint8_t>;

// The code stays at -1 until the run returns, which no exit code checked here equals. A stream
// that was not captured leaves its string empty, so out and err mean something only under the
// matching Capture value.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Stands in for the terminal viewer as the last argument of ozview::run: it ignores the document
// and reports success, so no run in these tests waits for keys.
int no_view(const ozview::Document&) { return 0; }

// Runs the program; what it writes to stdout and stderr is captured unless told
// otherwise (capturing costs two temporary files a run).
enum class Capture { Both, Stdout, None };
// Runs the program inside the test process, so a crash in it ends the whole test binary rather
// than giving an exit code.
Outcome ozview_run(const std::vector<std::string>& args, Capture capture = Capture::Both) {
  std::vector<std::string> store = {"ozview"};
  store.insert(store.end(), args.begin(), args.end());
  // The pointers are taken only once store is complete, because a growing vector would move its
  // strings and leave them dangling. The closing null follows the argv convention and is not
  // counted in the argc passed below.
  std::vector<char*> argv;
  for (std::string& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  Outcome r;
  if (capture != Capture::None) testing::internal::CaptureStdout();
  if (capture == Capture::Both) testing::internal::CaptureStderr();
  r.code = ozview::run(static_cast<int>(store.size()), argv.data(), no_view);
  // Each capture that was started must be fetched again, since googletest allows only one open
  // capture per stream and the next run would fail to start its own.
  if (capture != Capture::None) r.out = testing::internal::GetCapturedStdout();
  if (capture == Capture::Both) r.err = testing::internal::GetCapturedStderr();
  return r;
}

using testing_support::contains;

// Pads the index to three digits: 7 gives "ANIM-007.png", while 1000 gives "ANIM-1000.png". The
// min keeps the unsigned subtraction from wrapping when the number has more than three digits.
std::string name3(const std::string& stem, std::size_t i) {
  std::string n = std::to_string(i);
  return stem + "-" + std::string(3 - std::min<std::size_t>(3, n.size()), '0') + n + ".png";
}

// --- What the encoder read ------------------------------------------------------

// A sprite as the encoder saw it: its box on the Page and the pixels inside.
struct Cut {
  int w = 0, h = 0;  // may be <= 0 (an empty box)
  Pixels pixels;     // w x h when both are positive
};

Cut cut(const Pixels& page, int x1, int y1, int x2, int y2, int width = 320) {
  Cut c{x2 - x1 + 1, y2 - y1 + 1, {}};
  if (c.w <= 0 || c.h <= 0) return c;
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) c.pixels.push_back(page[static_cast<std::size_t>(y * width + x)]);
  }
  return c;
}

// Holds the closure for the captureless lambda that is handed to HeadlessMachine::run, which
// cannot carry captures itself. The closures refer to locals of the function that set them, so
// each user assigns a new one just before its run and none may be called after that function
// returns.
std::function<void()>& body() {
  static std::function<void()> b;
  return b;
}

// The frames of an animation as the engine's player decodes them, cut to the
// union box of all of them: what fli2ozl's encoder reads, frame by frame.
std::vector<Cut> fli_cuts(const std::string& dir, const std::string& name) {
  // The box is taken over all the pictures before any is cut, so every cut has the same size and
  // position even where a single frame would need less.
  const testing_support::PlayedFrames played = testing_support::play_fli(dir, name);
  const testing_support::PixelBox b = testing_support::union_box(played.pictures);
  std::vector<Cut> cuts;
  for (const Pixels& f : played.pictures) cuts.push_back(cut(f, b.x1, b.y1, b.x2, b.y2));
  return cuts;
}

// The sheet as the engine loads it, walked as the sheet scan walks it: a drawn
// pixel is a frame's top-left corner, its edges run right and down to the first
// 0; the frame is erased, the box inside it is read and its opaque pixels erased.
// The sheet as pcx2ozs reads it: a 320x200 PCX through the engine's loader,
// another size at the size its header states.
std::vector<Cut> sheet_cuts(const std::string& dir, const std::string& name) {
  Pixels page;
  int width = 320, height = 200;
  const std::string file = testing_support::read_file(dir + "/" + name);
  const std::vector<std::uint8_t> bytes(file.begin(), file.end());
  if (const auto h = engine_pcx::read_header(bytes); h && !h->is_page_size()) {
    const engine_pcx::PictureResult r = engine_pcx::read_picture(bytes, 8192, 8192);
    EXPECT_TRUE(r.picture.has_value());
    if (!r.picture) return {};
    page = r.picture->pixels;
    width = r.picture->width;
    height = r.picture->height;
  } else {
    host::HeadlessMachine hm;
    hm.set_cwd(dir);
    body() = [&] {
      OZR_init();
      kt_loadpcx(kt_workpage1, name, 255);
      page.assign(kt_workpage1, kt_workpage1 + 64000);
    };
    EXPECT_EQ(hm.run([] { body()(); }), 0);
  }
  auto at = [&](int x, int y) -> std::uint8_t& { return page[static_cast<std::size_t>(y * width + x)]; };
  std::vector<Cut> cuts;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (at(x, y) == 0) continue;
      int xr = x + 1, yb = y + 1;
      while (xr < width && at(xr, y) != 0) ++xr;
      while (yb < height && at(x, yb) != 0) ++yb;
      for (int i = x; i < xr; ++i) at(i, y) = at(i, yb - 1) = 0;
      for (int j = y; j < yb; ++j) at(x, j) = at(xr - 1, j) = 0;
      cuts.push_back(cut(page, x + 1, y + 1, xr - 2, yb - 2, width));
      for (int j = y + 1; j <= yb - 2; ++j) {
        for (int i = x + 1; i <= xr - 2; ++i) at(i, j) = 0;
      }
    }
  }
  return cuts;
}

// Everything the converter will ask for is queued before it starts: the input name, the base name
// for both outputs, Return, then three key presses. The caller finds the results as base + ".ozl"
// and base + ".pal"; the converter's exit code is returned unchecked.
int run_fli2ozl(const std::string& dir, const std::string& fli, const std::string& base) {
  host::HeadlessMachine hm;
  hm.set_cwd(dir);
  hm.type(fli + "\t" + base + "\t" + base + "\t\t\r");
  for (int i = 0; i < 3; ++i) hm.key(' ');
  return hm.run(fli2ozl_main);
}

// Works like run_fli2ozl but needs two closing key presses instead of three. The sprites come out
// as base + number + ".OZS", the colours as base + ".pal".
int run_pcx2ozs(const std::string& dir, const std::string& pcx, const std::string& base) {
  host::HeadlessMachine hm;
  hm.set_cwd(dir);
  hm.type(pcx + "\t" + base + "\t" + base + "\t\t\r");
  for (int i = 0; i < 2; ++i) hm.key(' ');
  return hm.run(pcx2ozs_main);
}

// The palette file's colours as 8-bit ones.
std::vector<std::uint8_t> expanded(const std::string& pal) {
  // Copying the two top bits into the low ones maps the ends exactly: 63 gives 252 | 3 = 255 and 0
  // stays 0, while 32 gives 128 | 2 = 130. The mask drops bits 6 and 7 of the byte before that.
  std::vector<std::uint8_t> out;
  for (char c : pal) {
    const auto v = static_cast<std::uint8_t>(c & 0x3F);
    out.push_back(static_cast<std::uint8_t>((v << 2) | (v >> 4)));
  }
  return out;
}

// The standard VGA palette as a PNG of a sprite without a palette file holds it.
std::vector<std::uint8_t> vga_colours() {
  const auto p = ozview::vga_palette();
  return std::vector<std::uint8_t>(p.begin(), p.end());
}

// Compares one written file with the Page pixels and colours it was made from. The trace names the
// file in every failure, which matters when thousands are checked in a loop.
void expect_png(const std::string& path, const Cut& c, const std::vector<std::uint8_t>& palette) {
  SCOPED_TRACE(path);
  const ozview::PngImage img = ozview::read_png(path);
  // An assertion rather than an expectation, because the checks after it mean nothing on an image
  // that could not be read.
  ASSERT_GT(img.width, 0) << "not a readable PNG";
  EXPECT_EQ(img.colour_type, 3);
  EXPECT_EQ(img.bit_depth, 8);
  EXPECT_EQ(img.palette, palette);
  EXPECT_EQ(img.alpha, std::vector<std::uint8_t>{0});  // index 0 transparent, every other opaque
  // PNG has no pictures of zero width or height, so an empty box is expected as a single
  // transparent pixel.
  if (c.w <= 0 || c.h <= 0) {
    EXPECT_EQ(img.width, 1);
    EXPECT_EQ(img.pixels, Pixels{0});
    return;
  }
  EXPECT_EQ(img.width, c.w);
  EXPECT_EQ(img.height, c.h);
  // Compared inside EXPECT_TRUE so that a mismatch prints this one line and not both pixel
  // vectors.
  EXPECT_TRUE(img.pixels == c.pixels) << "the indices differ from the Page pixels";
}

// The grid: picture i at the given x, as tall as the tallest, 0 elsewhere.
void expect_grid(const std::string& path, const std::vector<Cut>& cuts) {
  const ozview::PngImage g = ozview::read_png(path);
  ASSERT_GT(g.width, 0);
  // The height starts at 1 and each cut counts for at least one row and column, in line with the
  // one-pixel picture an empty box becomes.
  int x = 0, height = 1;
  for (const Cut& c : cuts) height = std::max(height, std::max(c.h, 1));
  ASSERT_EQ(g.height, height);
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    SCOPED_TRACE("grid picture " + std::to_string(i));
    const Cut& c = cuts[i];
    const int w = std::max(c.w, 1);
    for (int y = 0; y < height; ++y) {
      for (int k = 0; k < w; ++k) {
        // Rows below a shorter picture and the one-pixel place of an empty box are both expected
        // to be 0; only inside the cut is a Page pixel looked up.
        const bool inside = c.w > 0 && c.h > 0 && y < c.h;
        const std::uint8_t want = inside ? c.pixels[static_cast<std::size_t>(y * c.w + k)] : 0;
        ASSERT_EQ(g.pixels[static_cast<std::size_t>(y * g.width + x + k)], want) << "at " << k << "," << y;
      }
    }
    // One column separates neighbours. A cut 3 wide followed by an empty one moves x from 0 to 4
    // and then to 6, and the grid is 5 wide, since no gap follows the last picture; that is the x
    // - 1 checked below.
    x += w + 1;
  }
  EXPECT_EQ(x - 1, g.width);
}

// --info's record lines: index offset width height collision data opaque.
std::vector<std::vector<long>> info_rows(const std::string& text) {
  // Picks the record lines out of the whole text without knowing the lines around them, so
  // headings and notes can change without breaking the callers.
  std::vector<std::vector<long>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::vector<long> v;
    long n = 0;
    while (l >> n) v.push_back(n);
    // A line counts only if it is exactly seven numbers. Reading stops at the first word without
    // reaching the end of the line, so eof tells "ran out of text" from "met something that is not
    // a number".
    if (v.size() == 7 && l.eof()) rows.push_back(v);
  }
  return rows;
}

// Reads a little-endian field as 0 to 65535. The casts are needed because char may be signed,
// which would spread the sign of a byte such as 0xFF over the result. Signed fields are cast to 16
// bits by the caller.
long field16(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8);
}

// Checks each row against the raw header fields of its record and against the pixels the encoder
// read. There must be at least as many cuts as records, because both are indexed together.
void expect_info(const std::string& file, const std::vector<std::string>& records, const std::vector<Cut>& cuts) {
  const Outcome r = ozview_run({"--info", file});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rows = info_rows(r.out);
  ASSERT_EQ(rows.size(), records.size()) << r.out;
  // The expected offset is the sum of the sizes of the records before, header included: after one
  // record of 36 bytes the next must be reported at 36.
  long offset = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const std::string& rec = records[i];
    const auto& v = rows[i];
    EXPECT_EQ(v[0], static_cast<long>(i));
    EXPECT_EQ(v[1], offset);
    // The header stores width and height less one. Read as signed, 0xFFFF is -1 and gives width 0,
    // where an unsigned reading would give 65536.
    EXPECT_EQ(v[2], static_cast<std::int16_t>(field16(rec, 8)) + 1);
    EXPECT_EQ(v[3], static_cast<std::int16_t>(field16(rec, 10)) + 1);
    EXPECT_EQ(v[4], field16(rec, 12));
    EXPECT_EQ(v[5], field16(rec, 14));
    EXPECT_EQ(v[6], std::count_if(cuts[i].pixels.begin(), cuts[i].pixels.end(), [](std::uint8_t p) { return p; }));
    offset += static_cast<long>(rec.size());
  }
}

// The records of a library, split by their data size fields.
std::vector<std::string> split_records(const std::string& lib) {
  // A record is a 27-byte header followed by as many bytes as its field at 14 says, so each record
  // is found only through the one before. The library must consist of complete records; a tail
  // shorter than a header is left out.
  std::vector<std::string> out;
  std::size_t at = 0;
  while (lib.size() - at >= 27) {
    const std::size_t n = 27 + static_cast<std::size_t>(field16(lib, at + 14));
    out.push_back(lib.substr(at, n));
    at += n;
  }
  return out;
}

// --- Round trips of what the converters wrote --------------------------------------

TEST(OzviewRoundTrip, EveryFrameOfALibraryFromTheSampleAnimations) {
  // Each sample goes through the converter and then through ozview. The expected pixels come from
  // the engine's player instead of the library, so the same mistake in writing and reading a
  // record cannot cancel out.
  for (const char* sample : {"ANN2.FLI", "BBALL.FLI"}) {
    SCOPED_TRACE(sample);
    ScratchDir dir;
    dir.write(sample, testing_support::read_file(test_data(std::string("fli/") + sample)));
    ASSERT_EQ(run_fli2ozl(dir.path(), sample, "ANIM"), 0);
    const std::vector<Cut> cuts = fli_cuts(dir.path(), sample);
    const std::string lib = dir.read("ANIM.ozl");
    const std::vector<std::string> records = split_records(lib);
    ASSERT_EQ(records.size(), cuts.size());

    // The palette file of the same stem is found beside the library.
    ScratchDir out;
    // The output goes to a directory of its own, so that its listing can be compared with the
    // exact number of files expected: one per frame and the grid.
    const Outcome r = ozview_run({"--png", out.path(), "--grid", dir.file("ANIM.ozl")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const auto palette = expanded(dir.read("ANIM.pal"));
    for (std::size_t i = 0; i < cuts.size(); ++i) expect_png(out.file(name3("ANIM", i)), cuts[i], palette);
    // The name after the last frame must not exist: with 12 frames, numbered 000 to 011, that is
    // 012.
    EXPECT_FALSE(out.exists(name3("ANIM", cuts.size())));
    expect_grid(out.file("ANIM-grid.png"), cuts);
    EXPECT_EQ(out.list().size(), cuts.size() + 1) << "no temporary file is left behind";
    expect_info(dir.file("ANIM.ozl"), records, cuts);
  }
}

// Scratch directories in memory while it lives, where the machine has a memory
// file system: a sample sheet gives thousands of sprite files, and the converter
// syncs every one it writes.
class ScratchInMemory {
 public:
  // Must be constructed before the scratch directories it is meant for, as it only changes TMPDIR
  // for what is created later.
  ScratchInMemory() {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    // Copied into a string, because the text getenv returned may no longer be valid after the
    // setenv below.
    if (had_) old_ = old;
    if (access("/dev/shm", W_OK | X_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  }
  // An unset TMPDIR and an empty one are different, so had_ decides between setting the old value
  // and removing the variable.
  ~ScratchInMemory() {
    if (had_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(OzviewRoundTrip, EverySpriteFileCutFromTheSampleSheets) {
  const ScratchInMemory in_memory;
  int sheets_with_sprites = 0;
  for (const std::string sample : {"examples/SHEET.PCX", "pcx/allegro.pcx", "pcx/planet.pcx", "pcx/odd_stride.pcx"}) {
    SCOPED_TRACE(sample);
    ScratchDir dir;
    const std::string path = sample.starts_with("examples/") ? testing_support::source_dir() + "/" + sample
                                                             : test_data(sample);
    dir.write("SHEET.PCX", testing_support::read_file(path));
    const int code = run_pcx2ozs(dir.path(), "SHEET.PCX", "SP");
    if (code == 10) continue;  // a sprite too large for a record: nothing to look at
    ASSERT_EQ(code, 0);
    const std::vector<Cut> cuts = sheet_cuts(dir.path(), "SHEET.PCX");
    ASSERT_FALSE(cuts.empty());
    ++sheets_with_sprites;
    const auto palette = expanded(dir.read("SP.pal"));
    std::vector<std::string> records;
    ScratchDir out;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      SCOPED_TRACE("sprite " + std::to_string(i));
      const std::string name = "SP" + std::to_string(i) + ".OZS";
      ASSERT_TRUE(dir.exists(name));
      const Outcome r = ozview_run({"-p", dir.file("SP.pal"), "--png", out.path(), dir.file(name)}, Capture::None);
      ASSERT_EQ(r.code, 0) << testing::PrintToString(dir.read(name));
      expect_png(out.file("SP" + std::to_string(i) + ".png"), cuts[i], palette);
      records.push_back(dir.read(name));
      const Outcome info = ozview_run({"-p", dir.file("SP.pal"), "--info", dir.file(name)}, Capture::Stdout);
      const auto rows = info_rows(info.out);
      ASSERT_EQ(rows.size(), 1u) << info.out;
      EXPECT_EQ(rows[0][2], cuts[i].w);
      EXPECT_EQ(rows[0][3], cuts[i].h);
      EXPECT_EQ(rows[0][4], field16(records.back(), 12));
      EXPECT_EQ(rows[0][5], field16(records.back(), 14));
    }
    EXPECT_FALSE(dir.exists("SP" + std::to_string(cuts.size()) + ".OZS"));
    EXPECT_EQ(out.list().size(), cuts.size()) << "one file per sprite and no temporary file left";
  }
  EXPECT_GE(sheets_with_sprites, 1);
}

// --- Damaged input ----------------------------------------------------------------

std::string bytes(std::initializer_list<int> list) {
  // Takes ints so that values such as 0xFF can be listed directly; in a list of char they would be
  // rejected as narrowing where char is signed.
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// A record from its fields and data.
std::string record(int w1, int h1, int collision, const std::string& data, int data_size = -1) {
  // Builds the header in file order: 8 bytes of kind text, width and height less one at 8 and 10,
  // collision size at 12, data size at 14 and 11 zero bytes up to 27. A negative data_size means
  // the true length of data; any other value is written as it stands.
  std::string r = bytes({3, 'O', 'Z', 'R', 3, 's', 'p', 'r'}) + le16(w1) + le16(h1) + le16(collision) +
                  le16(data_size >= 0 ? data_size : static_cast<int>(data.size())) + std::string(11, '\0');
  return r + data;
}
// A good 1x1 record of colour 5, with and without collision data.
const std::string kGood = record(0, 0, 0, bytes({0, 0, 1, 0, 5, 0xFF, 0xFF, 0xFE, 0xFF}));
// Four zero words of collision data come before the same pixels as in kGood, so the data is 8 + 9
// = 17 bytes and the record 44. The pixel part reads: skip 0, a run of 1, colour 5, 0xFFFF ends
// the row, 0xFFFE ends the sprite.
const std::string kGoodCollision =
    record(0, 0, 8, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 5, 0xFF, 0xFF, 0xFE, 0xFF}));

TEST(OzviewDamage, ExitsWith65NamingTheOffsetAndKeepsWhatCameBefore) {
  const std::string two = kGood + kGoodCollision;  // 36 + 44 bytes
  struct Case {
    const char* what;
    std::string file;
    std::size_t offset;
    int written;  // PNG files written before the damage
  };
  const Case cases[] = {
      {"empty file", "", 0, 0},
      {"another kind of file", "hello, world", 0, 0},
      {"header cut short", kGood.substr(0, 20), 20, 0},
      {"data cut short", kGood.substr(0, 30), 30, 0},
      {"second record cut short", two.substr(0, 70), 70, 1},
      {"garbage after a record", kGood + "xxxxxxxxxx", 36, 1},
      {"wrong kind text", kGood.substr(0, 5) + "SPR" + kGood.substr(8), 5, 0},
      {"wider than the largest sheet", record(8192, 0, 0, bytes({0xFF, 0xFF, 0xFE, 0xFF})), 8, 0},
      {"taller than the largest sheet", record(0, 8192, 0, bytes({0xFE, 0xFF})), 10, 0},
      {"taller than a Page, more rows than its data can end", record(0, 8000, 0, bytes({0xFF, 0xFF, 0xFE, 0xFF})), 14, 0},
      {"collision size not the box's", record(0, 0, 12, kGoodCollision.substr(27)), 12, 0},
      {"collision entry outside the box", record(0, 0, 8, bytes({1, 0}) + kGoodCollision.substr(29)), 27, 0},
      {"run past the row's end", record(0, 0, 0, bytes({0, 0, 2, 0, 5, 5, 0xFF, 0xFF, 0xFE, 0xFF})), 27, 0},
      {"skip past the row's end", record(1, 0, 0, bytes({2, 0, 1, 0, 5, 0xFF, 0xFF, 0xFE, 0xFF})), 27, 0},
      {"run of no pixels", record(0, 0, 0, bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFE, 0xFF})), 27, 0},
      {"sprite ends before its rows", record(0, 1, 0, bytes({0xFF, 0xFF, 0xFE, 0xFF})), 29, 0},
      {"no end-of-sprite marker", record(0, 0, 0, bytes({0xFF, 0xFF, 0xFF, 0xFF})), 29, 0},
      {"colours run past the data", record(0, 0, 0, bytes({0, 0, 1, 0})), 31, 0},
      {"bytes after the end marker", record(0, 0, 0, bytes({0xFF, 0xFF, 0xFE, 0xFF, 0})), 31, 0},
      {"PCX cut inside its header", bytes({10, 5, 1, 8}) + std::string(50, '\0'), 54, 0},
      {"PCX image data cut short", bytes({10, 5, 1, 8}) + std::string(124, '\0') + bytes({0xFF, 1}), 130, 1},
      {"FLI frame past the end", le16(0) + le16(0) + le16(0xAF11) + le16(2) + std::string(120, '\0') +
                                     le16(20) + le16(0) + std::string(12, '\0') + "abcd" + le16(1000) + le16(0) +
                                     std::string(12, '\0'),
       164, 1},
      {"FLI without frames", std::string(4, '\0') + le16(0xAF11) + std::string(122, '\0'), 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("BAD.OZL", c.file);
    ScratchDir out;
    const Outcome r = ozview_run({"--png", out.path(), dir.file("BAD.OZL")});
    EXPECT_EQ(r.code, 65) << r.err;
    EXPECT_TRUE(contains(r.err, dir.file("BAD.OZL") + ": at byte " + std::to_string(c.offset) + ":")) << r.err;
    EXPECT_EQ(out.list().size(), static_cast<std::size_t>(c.written));
    const Outcome info = ozview_run({"--info", dir.file("BAD.OZL")});
    EXPECT_EQ(info.code, 65);
  }
}

TEST(OzviewDamage, HostileSampleAnimationsEndOrPlayWithinTheirBytes) {
  // Fuzzed files with chunks that claim gigabytes: read to their end without a fault.
  for (const char* f : {"02r00.fli", "02r01.fli", "03r00.fli", "04r00.fli", "05r00.fli",
                        "timeout-9139147ce93e20eb14088fe238e541443ffd64b3.fli"}) {
    SCOPED_TRACE(f);
    // Either result is accepted, since some of these files may play to their end. What the test
    // rules out is a crash, a hang or any other exit code.
    const Outcome r = ozview_run({"--info", test_data(std::string("fli-hostile/") + f)});
    EXPECT_TRUE(r.code == 0 || r.code == 65) << r.code;
    if (r.code == 65) {
      EXPECT_TRUE(contains(r.err, ": at byte ")) << r.err;
    }
  }
}

// Runs ozview --png OUT FILE in a child process that `at_file` may end once
// file `file` of the set is complete (before any is put in place); with
// `named`, every file has a hidden name until then, as on a file system
// without unnamed files. The child's wait status.
int png_run_in_child(const std::string& out, const std::string& file, bool named,
                     const std::function<void(std::size_t file)>& at_file) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::vector<std::string> store = {"ozview", "--png", out, file};
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    host::output_seams().no_unnamed_files = named;
    ozview::RunSeams seams;
    seams.png_written = at_file;
    _exit(ozview::run(4, argv.data(), no_view, seams));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(OzviewDamage, AnInterruptedRunLeavesNoTemporaryFileAndNoPartOfItsOutput) {
  // 40 records; an older file has the first one's name, so its replacement has
  // a hidden name until it is put in place, while the others have none (or,
  // where the file system makes no unnamed files, hidden names too). The run
  // is ended by a signal it sends itself once a given file is complete.
  std::string lib;
  for (int i = 0; i < 40; ++i) lib += i % 2 == 0 ? kGood : kGoodCollision;
  struct Case {
    const char* what;
    int signal;
    std::size_t after_file;
    bool named;
  };
  const Case cases[] = {
      {"Ctrl+C once the replacement is written", SIGINT, 0, false},
      {"Ctrl+C once a file under a hidden name is written", SIGINT, 1, true},
      {"the terminal gone midway", SIGHUP, 20, false},
      {"the terminal gone midway, hidden names", SIGHUP, 20, true},
      {"kill once every file is written and none is in place", SIGTERM, 39, false},
      {"kill once every file is written under a hidden name", SIGTERM, 39, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir, out;
    dir.write("BIG.ozl", lib);
    out.write("BIG-000.png", "an older file");
    const int status = png_run_in_child(out.path(), dir.file("BIG.ozl"), c.named, [&](std::size_t file) {
      if (file != c.after_file) return;
      // The hidden files are there to be taken away, the unnamed ones are not
      // in the folder at all (exit 99 tells otherwise).
      if (c.named ? out.list().size() < c.after_file + 2 : out.list().size() != 2) _exit(99);
      kill(getpid(), c.signal);  // to the process, as a terminal or kill sends it
      sleep(30);
      _exit(98);  // the signal did not end the run
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run was not ended by the signal; exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(out.list(), std::vector<std::string>{"BIG-000.png"});
    EXPECT_EQ(out.read("BIG-000.png"), "an older file");
  }
}

TEST(OzviewDamage, AKilledRunLeavesNothingTheNextRunKeeps) {
  // SIGKILL cannot be caught: unnamed files go with the process; hidden names
  // carry the writer's process id, and the next run into the folder removes
  // those whose writer is gone. Either way the old files stand until then.
  std::string lib;
  for (int i = 0; i < 12; ++i) lib += kGood;
  struct Case {
    const char* what;
    bool named;     // every file under a hidden name
    bool replaces;  // an older file has one's name (its replacement has a hidden name)
  } cases[] = {{"new names, unnamed files", false, false},
               {"a replacement under a hidden name", false, true},
               {"every file under a hidden name", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir, out;
    dir.write("K.ozl", lib);
    if (c.replaces) out.write("K-003.png", "an older file");
    const int status = png_run_in_child(out.path(), dir.file("K.ozl"), c.named, [&](std::size_t file) {
      if (file == 6) kill(getpid(), SIGKILL);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    const std::vector<std::string> left = out.list();
    // Files 0 to 6 are complete by then; later ones may be made or not.
    if (c.named) {
      EXPECT_GE(left.size(), 7u + c.replaces) << testing::PrintToString(left);
    } else {
      EXPECT_EQ(left.size(), c.replaces ? 2u : 0u) << testing::PrintToString(left);
    }
    if (c.replaces) {
      EXPECT_EQ(out.read("K-003.png"), "an older file");
    }
    // The next run, in a process of its own as a user's next run is.
    const int again = png_run_in_child(out.path(), dir.file("K.ozl"), false, {});
    ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << again;
    std::vector<std::string> want;
    for (std::size_t i = 0; i < 12; ++i) want.push_back(name3("K", i));
    EXPECT_EQ(out.list(), want);
  }
}

TEST(OzviewDamage, ARunOverEarlierOutputReplacesEachFileWhole) {
  // Three 1x1 records of colour 5; the second run takes other colours, so every
  // file it leaves must be its own.
  ScratchDir dir, out;
  dir.write("LIB.ozl", kGood + kGoodCollision + kGood);
  std::string first(768, '\0'), second(768, '\0');
  for (int i = 0; i < 768; ++i) {
    first[static_cast<std::size_t>(i)] = static_cast<char>(i % 64);
    second[static_cast<std::size_t>(i)] = static_cast<char>(63 - i % 64);
  }
  dir.write("FIRST.PAL", first);
  dir.write("SECOND.PAL", second);
  const Cut one{1, 1, {5}};
  const std::vector<std::string> names = {"LIB-000.png", "LIB-001.png", "LIB-002.png"};
  ASSERT_EQ(ozview_run({"-p", dir.file("FIRST.PAL"), "--png", out.path(), dir.file("LIB.ozl")}).code, 0);
  // A second name of an old file keeps the old contents.
  ASSERT_EQ(::link(out.file("LIB-001.png").c_str(), out.file("kept.png").c_str()), 0);
  const std::string old_one = out.read("LIB-001.png");
  ASSERT_EQ(ozview_run({"-p", dir.file("SECOND.PAL"), "--png", out.path(), dir.file("LIB.ozl")}).code, 0);
  std::vector<std::string> want = names;
  want.push_back("kept.png");
  EXPECT_EQ(out.list(), want) << "no temporary file left, no old file under another name";
  for (const std::string& n : names) expect_png(out.file(n), one, expanded(second));
  EXPECT_EQ(out.read("kept.png"), old_one);

  // A directory in the way of one: the set fails as a whole, before anything
  // is put in place: the directory stays with what it holds, the old files
  // of the other names stay as they were, and no temporary file is left.
  ScratchDir blocked;
  ASSERT_EQ(::mkdir(blocked.file("LIB-001.png").c_str(), 0755), 0);
  blocked.write("LIB-001.png/inside", "kept");
  blocked.write("LIB-002.png", "an older file");
  const Outcome r = ozview_run({"--png", blocked.path(), dir.file("LIB.ozl")});
  EXPECT_EQ(r.code, 73) << r.err;
  EXPECT_TRUE(contains(r.err, blocked.file("LIB-001.png") + ": Is a directory")) << r.err;
  EXPECT_EQ(blocked.read("LIB-001.png/inside"), "kept");
  EXPECT_EQ(blocked.list(), (std::vector<std::string>{"LIB-001.png", "LIB-002.png"}));
  EXPECT_EQ(blocked.read("LIB-002.png"), "an older file");
}

TEST(OzviewDamage, AFailureAtAnyStepOfTheSetLeavesTheOldSetByteForByte) {
  // An earlier run's four files, two of them to be replaced and two new names
  // (the library has four records now): a step of any file that fails, the
  // making, the writing, the completing or the placing in the middle of the
  // commit, leaves the old files as they were and none of the run's.
  ScratchDir dir;
  dir.write("LIB.ozl", kGood + kGoodCollision + kGood + kGoodCollision);
  struct Case {
    host::OutputStep step;
    const char* what;
    int error;
    int code;
  } cases[] = {{host::OutputStep::Create, "making a file", EACCES, 73},
               {host::OutputStep::Write, "writing one", ENOSPC, 74},
               {host::OutputStep::Complete, "completing one", EIO, 74},
               {host::OutputStep::Place, "placing one in the commit", EIO, 74}};
  for (const Case& c : cases) {
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(std::string(c.what) + ", file " + std::to_string(k + 1) + " of 4");
      ScratchDir out;
      out.write("LIB-000.png", "old 0");
      out.write("LIB-002.png", "old 2");
      std::atomic<int> seen{0};
      host::output_seams().step = [&](host::OutputStep step, const std::string&) {
        return step == c.step && seen.fetch_add(1) == k ? c.error : 0;
      };
      const Outcome r = ozview_run({"--png", out.path(), dir.file("LIB.ozl")});
      host::output_seams().step = nullptr;
      EXPECT_EQ(r.code, c.code) << r.err;
      EXPECT_TRUE(contains(r.err, std::strerror(c.error))) << r.err;
      EXPECT_EQ(out.list(), (std::vector<std::string>{"LIB-000.png", "LIB-002.png"}));
      EXPECT_EQ(out.read("LIB-000.png"), "old 0");
      EXPECT_EQ(out.read("LIB-002.png"), "old 2");
    }
  }
}

TEST(OzviewDamage, EveryPngFileHasANewFilesPermissionsWhateverItReplaced) {
  // A PNG file is a view of its input, made anew on every run: the mode the
  // file mode mask leaves, not that of an older file of its name.
  ScratchDir dir, out;
  dir.write("LIB.ozl", kGood + kGoodCollision + kGood);
  out.write("LIB-001.png", "private");
  out.write("LIB-002.png", "runnable");
  ASSERT_EQ(::chmod(out.file("LIB-001.png").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(out.file("LIB-002.png").c_str(), 0755), 0);
  const mode_t before = ::umask(027);
  const Outcome r = ozview_run({"--png", out.path(), dir.file("LIB.ozl")});
  ::umask(before);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : {"LIB-000.png", "LIB-001.png", "LIB-002.png"}) {
    SCOPED_TRACE(name);
    struct stat st{};
    ASSERT_EQ(::stat(out.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ozview::read_png(out.file(name)).width, 1);
  }
}

TEST(OzviewDamage, MoreFilesThanTheProcessMayHoldOpenAreAllWritten) {
  // Files without a name are held open until all are complete; past what the
  // process may have open they take a hidden name at once. Either way the same
  // files, and nothing else, are left.
  std::string lib;
  for (int i = 0; i < 150; ++i) lib += i % 2 == 0 ? kGood : kGoodCollision;
  ScratchDir dir, wide, narrow;
  dir.write("MANY.ozl", lib);
  // This run under the normal limit gives the reference that the restricted run has to match byte
  // for byte.
  ASSERT_EQ(ozview_run({"--png", wide.path(), dir.file("MANY.ozl")}).code, 0);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit tight = before;
  // Only the soft limit is lowered. The hard one stays, so the process may raise its limit again
  // afterwards. With 150 pictures and 100 descriptors they cannot all be held open at once.
  tight.rlim_cur = 100;  // room for 50 held open
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const Outcome r = ozview_run({"--png", narrow.path(), dir.file("MANY.ozl")});
  // Restored before the result is checked, because a failing assertion leaves the test at once and
  // would keep the low limit for the tests after it.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> names = wide.list();
  ASSERT_EQ(names.size(), 150u);
  EXPECT_EQ(narrow.list(), names);
  for (const std::string& n : names) EXPECT_EQ(narrow.read(n), wide.read(n)) << n;
}

TEST(OzviewDamage, AFullDiskLeavesTheOldFilesAndNothingElse) {
  // A 64 KiB file system: the first files fit, the rest do not; whether a file
  // had no name yet or a hidden one, none of the run's files is left.
  if (geteuid() != 0) GTEST_SKIP() << "not root: no file system of our own to fill";
  ScratchDir dir;
  const std::string disk = dir.file("DISK");
  ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=755") != 0) {
    GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
  }
  // Declared after dir and therefore destroyed before it, so the file system is detached before
  // the scratch directory goes. This also holds when an assertion leaves early, and MNT_DETACH
  // works even while something in it is still open.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  // 40 records of 200x200 pixels that do not compress: several MiB of PNG files.
  std::string data;
  for (int y = 0; y < 200; ++y) {
    data += le16(0) + le16(200);
    // Mixing x, y and their product keeps neighbouring rows from repeating, so compression cannot
    // shrink the pictures enough to fit. The values stay in 1 to 255, so every pixel is opaque.
    for (int x = 0; x < 200; ++x) data.push_back(static_cast<char>(1 + (x * 131 + y * 71 + (x * y) % 97) % 255));
    data += le16(0xFFFF);
  }
  data += le16(0xFFFE);
  std::string lib;
  for (int i = 0; i < 40; ++i) lib += record(199, 199, 0, data);
  dir.write("BIG.ozl", lib);
  // Carries the name of the second picture, so the failing run has an earlier file in its way that
  // it must leave alone.
  testing_support::write_file(disk + "/BIG-001.png", "an older file");
  const Outcome r = ozview_run({"--png", disk, dir.file("BIG.ozl")});
  EXPECT_EQ(r.code, 74) << r.err;
  EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
  EXPECT_EQ(testing_support::list_dir(disk), std::vector<std::string>{"BIG-001.png"});
  EXPECT_EQ(testing_support::read_file(disk + "/BIG-001.png"), "an older file");
}

// --- The command line ------------------------------------------------------------------

TEST(OzviewCommandLine, UsageErrorsExit64WithNothingOnStdout) {
  ScratchDir dir;
  dir.write("A.OZS", kGood);
  const std::string a = dir.file("A.OZS");
  // Besides missing arguments and unknown options, these cover combinations: two inputs, --grid
  // without --png, --info together with --png, and an empty member name.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {a, a},
      {"--grid", a},
      {"--info", "--png", dir.path(), a},
      {"--frobnicate", a},
      {"-x", a},
      {"-p"},
      {"--png"},
      {"-m", "", a},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& s : args) shown += s + " ";
    SCOPED_TRACE(shown);
    const Outcome r = ozview_run(args);
    EXPECT_EQ(r.code, 64);
    // Usage goes to stderr when it answers an error and, as the next test shows, to stdout when it
    // was asked for with --help.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "Usage: ozview")) << r.err;
  }
}

TEST(OzviewCommandLine, HelpVersionAndMissingInputs) {
  Outcome r = ozview_run({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(contains(r.out, "Usage: ozview"));
  EXPECT_TRUE(contains(r.out, "--png"));
  EXPECT_EQ(r.err, "");
  r = ozview_run({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "ozview 1.0.0\n");

  ScratchDir dir;
  dir.write("A.OZS", kGood);
  r = ozview_run({"--info", dir.file("NONE.OZS")});
  EXPECT_EQ(r.code, 66);
  EXPECT_TRUE(contains(r.err, dir.file("NONE.OZS")));
  dir.write("taken", "a file where a folder would go");
  r = ozview_run({"--png", dir.file("taken/out"), dir.file("A.OZS")});
  EXPECT_EQ(r.code, 73);
  EXPECT_TRUE(contains(r.err, dir.file("taken/out") + ": cannot make the folder: Not a directory")) << r.err;
  r = ozview_run({"-p", dir.file("NONE.pal"), "--info", dir.file("A.OZS")});
  EXPECT_EQ(r.code, 66);
  dir.write("SHORT.pal", std::string(767, '\1'));
  r = ozview_run({"-p", dir.file("SHORT.pal"), "--info", dir.file("A.OZS")});
  EXPECT_EQ(r.code, 65);
  EXPECT_TRUE(contains(r.err, "768"));
}

// --- Colours -----------------------------------------------------------------------------

TEST(OzviewColours, PaletteOptionThenSameStemBesideThenTheVgaPalette) {
  ScratchDir dir, elsewhere;
  dir.write("HERO.OZS", kGood);
  std::string beside(768, '\0'), given(768, '\0');
  for (int i = 0; i < 768; ++i) {
    beside[static_cast<std::size_t>(i)] = static_cast<char>(i % 64);
    given[static_cast<std::size_t>(i)] = static_cast<char>(63 - i % 64);
  }
  elsewhere.write("GIVEN.PAL", given);
  const std::vector<std::uint8_t> vga = vga_colours();
  const Cut one{1, 1, {5}};
  struct Case {
    const char* what;
    bool with_beside;
    bool with_option;
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {{"nothing: mode 13h's colours", false, false, vga},
                        {"same stem beside, any case", true, false, expanded(beside)},
                        {"the option wins", true, true, expanded(given)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.with_beside) dir.write("hero.PAL", beside);
    ScratchDir out;
    std::vector<std::string> args;
    if (c.with_option) args = {"-p", elsewhere.file("GIVEN.PAL")};
    args.insert(args.end(), {"--png", out.path(), dir.file("HERO.OZS")});
    ASSERT_EQ(ozview_run(args).code, 0);
    expect_png(out.file("HERO.png"), one, c.want);
  }
  // 6 bits to 8: both ends exact, the top bits copied into the low ones.
  std::array<std::uint8_t, 768> dac{};
  dac[0] = 0, dac[1] = 1, dac[2] = 32, dac[3] = 63, dac[4] = 0x7F;  // a stray top bit is the DAC's: dropped
  const auto p = ozview::from_6bit(dac);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 4);
  EXPECT_EQ(p[2], 130);
  EXPECT_EQ(p[3], 255);
  EXPECT_EQ(p[4], 255);
}

TEST(OzviewColours, PcxKeepsItsEightBitColoursExactly) {
  testing_support::Sheet s;
  s.fill(10, 10, 12, 11, 7);
  ScratchDir dir;
  dir.write("PIC.PCX", s.pcx());
  ScratchDir out;
  ASSERT_EQ(ozview_run({"--png", out.path(), dir.file("PIC.PCX")}).code, 0);
  const ozview::PngImage img = ozview::read_png(out.file("PIC.png"));
  ASSERT_EQ(img.width, 320);
  // The colours of a PCX file are 8-bit already. Taking them through the 6-bit form would lose
  // their two low bits, so they must arrive unchanged.
  EXPECT_EQ(img.palette, std::vector<std::uint8_t>(s.palette.begin(), s.palette.end()));
  EXPECT_TRUE(img.pixels == s.pixels);
}

TEST(OzviewColours, EachFliFrameWithTheColoursThePlayerLeftInTheDac) {
  for (const char* sample : {"ANN2.FLI", "BBALL.FLI"}) {
    SCOPED_TRACE(sample);
    std::vector<Pixels> frames;
    std::vector<std::vector<std::uint8_t>> dacs;
    host::HeadlessMachine hm;
    hm.set_cwd(testing_support::source_dir() + "/tests/data/fli");
    // Frames and colours are collected in step while the engine plays, so entry i of both vectors
    // belongs to the same frame.
    body() = [&] {
      OZR_init();
      kt_graphicsmode();  // the player starts from the colours of mode 13h, as in fli2ozl
      kt_setfli(10, 1, 0);
      kt_openfli(sample);
      do {
        kt_nextframe();
        // Copied at once, since the next frame is drawn over the same screen. The DAC is read
        // after every frame as well, because a frame may change colours that later ones keep.
        frames.emplace_back(kt_screen, kt_screen + 64000);
        Palette dac{};
        kt_readpalette(dac);
        dacs.push_back(expanded(std::string(dac.begin(), dac.end())));
      } while (!kt_fliend);
    };
    ASSERT_EQ(hm.run([] { body()(); }), 0);
    ScratchDir out;
    ASSERT_EQ(ozview_run({"--png", out.path(), test_data(std::string("fli/") + sample)}).code, 0);
    const std::string stem = std::string(sample).substr(0, std::string(sample).find('.'));
    ASSERT_EQ(out.list().size(), frames.size());
    // A viewed animation keeps the full 320x200 picture, unlike the library made from it, whose
    // records are cut to the union box.
    for (std::size_t i = 0; i < frames.size(); ++i) expect_png(out.file(name3(stem, i)), Cut{320, 200, frames[i]}, dacs[i]);
  }
}

// --- Archive members ---------------------------------------------------------------------

std::string archive(const std::vector<std::pair<std::string, std::string>>& members) {
  // Lays out a 16-bit member count, one 21-byte entry per member and then the contents in the same
  // order. An entry is a length byte, the name filled up to 12 characters, the size and the
  // offset, so names may have at most 12 characters.
  std::string dir = le16(static_cast<int>(members.size())), data;
  // The contents start right after the directory: with three members that is 2 + 63 = 65. A first
  // member of 4 bytes then puts the second at 69.
  std::int64_t offset = 2 + 21 * static_cast<std::int64_t>(members.size());
  for (const auto& [name, bytes] : members) {
    std::string entry(1, static_cast<char>(name.size()));
    entry += name;
    entry.resize(13, '\0');
    entry += testing_support::le32(static_cast<std::int64_t>(bytes.size())) + testing_support::le32(offset);
    dir += entry;
    data += bytes;
    offset += static_cast<std::int64_t>(bytes.size());
  }
  return dir + data;
}

TEST(OzviewArchive, MemberThroughTheEngineLookupWithItsPaletteBeside) {
  std::string pal(768, '\0');
  for (int i = 0; i < 768; ++i) pal[static_cast<std::size_t>(i)] = static_cast<char>((i * 7) % 64);
  ScratchDir dir;
  dir.write("GAME.WAD", archive({{"README", "text"}, {"HERO.OZL", kGood + kGoodCollision}, {"HERO.PAL", pal}}));
  ScratchDir out;
  // The member is asked for in lower case though the archive stores it in upper case. The output
  // names take the spelling of the request, hence hero-000.png below.
  Outcome r = ozview_run({"-m", "hero.ozl", "--png", out.path(), dir.file("GAME.WAD")});
  ASSERT_EQ(r.code, 0) << r.err;
  expect_png(out.file("hero-000.png"), Cut{1, 1, {5}}, expanded(pal));
  expect_png(out.file("hero-001.png"), Cut{1, 1, {5}}, expanded(pal));
  r = ozview_run({"--info", "-m", "HERO.OZL", dir.file("GAME.WAD")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(info_rows(r.out).size(), 2u) << r.out;
  EXPECT_TRUE(contains(r.out, "HERO.PAL")) << r.out;
  r = ozview_run({"--info", "-m", "NONE.OZL", dir.file("GAME.WAD")});
  EXPECT_EQ(r.code, 66);
  EXPECT_TRUE(contains(r.err, "NONE.OZL")) << r.err;
  // The offset in the message counts from the start of the member: README begins at byte 65 of the
  // archive, yet the damage is reported at byte 0.
  r = ozview_run({"--info", "-m", "README", dir.file("GAME.WAD")});
  EXPECT_EQ(r.code, 65);
  EXPECT_TRUE(contains(r.err, "(README): at byte 0:")) << r.err;
}

// A palette file whose colours tell it apart: colour c is (c + k) mod 64 in
// every component.
std::string palette_file(int k) {
  std::string pal(768, '\0');
  for (int i = 0; i < 768; ++i) pal[static_cast<std::size_t>(i)] = static_cast<char>((i / 3 + k) % 64);
  return pal;
}

TEST(OzviewColours, ASpriteFindsItsPaletteByStemBaseOrTheOnlyOneBeside) {
  struct Case {
    const char* what;
    std::vector<std::string> beside;  // palette files beside the sprite (a "/" at the end: a folder)
    std::string sprite;
    std::string chosen;  // "" for the standard VGA palette
    std::string info;    // what --info says after "colours from "
  };
  const std::vector<Case> cases = {
      {"its own stem first", {"SPR3.pal", "SPR.pal", "SHEET.pal"}, "SPR3.OZS", "SPR3.pal", "DIR/SPR3.pal\n"},
      {"its own stem in any case", {"spr3.PAL", "SHEET.pal"}, "SPR3.OZS", "spr3.PAL", "DIR/spr3.PAL\n"},
      {"the exact spelling before another case", {"SPR3.PAL", "SPR3.pal"}, "SPR3.OZS", "SPR3.pal", "DIR/SPR3.pal\n"},
      {"the base without the sprite number", {"SPR.pal", "SHEET.pal"}, "SPR3.OZS", "SPR.pal",
       "DIR/SPR.pal (the sprites' base without the number)\n"},
      {"the base of a number of three digits", {"spr.pal", "OTHER.pal"}, "SPR103.OZS", "spr.pal",
       "DIR/spr.pal (the sprites' base without the number)\n"},
      {"the only palette file there", {"SHEET.pal"}, "SPR3.OZS", "SHEET.pal",
       "DIR/SHEET.pal (the only palette file there)\n"},
      {"a library's own", {"ANIM.pal", "SHEET.pal"}, "ANIM.ozl", "ANIM.pal", "DIR/ANIM.pal\n"},
      {"several others: none of them", {"A.pal", "B.pal"}, "SPR3.OZS", "",
       "the standard VGA palette (2 palette files there, none of them SPR3.pal or SPR.pal: give -p)\n"},
      {"several others, no number to drop", {"A.pal", "B.pal"}, "HERO.OZS", "",
       "the standard VGA palette (2 palette files there, none of them HERO.pal: give -p)\n"},
      {"a folder is no palette file", {"ONLY.pal/"}, "SPR3.OZS", "", "the standard VGA palette\n"},
      {"nothing beside it", {}, "SPR3.OZS", "", "the standard VGA palette\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir, out;
    dir.write(c.sprite, kGood);
    for (std::size_t i = 0; i < c.beside.size(); ++i) {
      const std::string& name = c.beside[i];
      if (name.back() == '/') {
        ASSERT_EQ(::mkdir(dir.file(name).c_str(), 0755), 0);
      } else {
        dir.write(name, palette_file(static_cast<int>(i) + 1));
      }
    }
    const Outcome info = ozview_run({"--info", dir.file(c.sprite)});
    ASSERT_EQ(info.code, 0) << info.err;
    std::string want = c.info;
    if (want.rfind("DIR/", 0) == 0) want.replace(0, 3, dir.path());
    EXPECT_TRUE(contains(info.out, "colours from " + want)) << info.out;
    ASSERT_EQ(ozview_run({"--png", out.path(), dir.file(c.sprite)}).code, 0);
    const auto at = std::find(c.beside.begin(), c.beside.end(), c.chosen);
    const std::vector<std::uint8_t> colours =
        c.chosen.empty() ? vga_colours() : expanded(palette_file(static_cast<int>(at - c.beside.begin()) + 1));
    const std::string png = out.list().at(0);
    expect_png(out.file(png), Cut{1, 1, {5}}, colours);
  }
  // An archive's member looks among the archive's members the same way, a
  // name stored in lower case (which the builder never writes) included.
  ScratchDir dir;
  dir.write("GAME.WAD", archive({{"SPR3.OZS", kGood}, {"SHEET.PAL", palette_file(9)}}));
  Outcome r = ozview_run({"--info", "-m", "SPR3.OZS", dir.file("GAME.WAD")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "colours from " + dir.file("GAME.WAD") + "(SHEET.PAL) (the only palette file there)\n"))
      << r.out;
  dir.write("LOWER.WAD", archive({{"SPR3.OZS", kGood}, {"spr.pal", palette_file(9)}}));
  r = ozview_run({"--info", "-m", "SPR3.OZS", dir.file("LOWER.WAD")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "(spr.pal) (the sprites' base without the number)\n")) << r.out;
}

TEST(OzviewPng, TheFolderIsMadeAsMkdirPMakesIt) {
  ScratchDir dir;
  dir.write("A.OZS", kGood);
  dir.write("file", "a file where a folder would go");
  struct Case {
    const char* what;
    std::string folder;
    int code;
  } cases[] = {{"one level", "out", 0},
               {"three levels and a slash", "deep/er/out/", 0},
               {"a folder that is there", ".", 0},
               {"a file in the way", "file", 73},
               {"a file in the way above", "file/out", 73}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = ozview_run({"--png", dir.file(c.folder), dir.file("A.OZS")});
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(ozview::read_png(dir.file(c.folder) + "/A.png").width, 1);
    } else {
      EXPECT_TRUE(contains(r.err, "cannot make the folder: Not a directory")) << r.err;
    }
  }
  EXPECT_EQ(testing_support::read_file(dir.file("file")), "a file where a folder would go");
}

TEST(OzviewPng, TwoInputsOfOneStemNeverTakeEachOthersFiles) {
  // Runs into one folder, in turn: a run whose files would replace those made
  // from another input is refused before it writes anything.
  ScratchDir top;
  ASSERT_EQ(::mkdir(top.file("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(top.file("b").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(top.file("a/sub").c_str(), 0755), 0);
  const std::string fli = testing_support::read_file(test_data("fli/ANN2.FLI"));
  std::string lib;
  for (int i = 0; i < 19; ++i) lib += kGood;  // as many records as the animation has frames
  top.write("a/ANN2.ozl", lib);
  top.write("a/ANN2.FLI", fli);
  top.write("a/HERO.OZS", kGood);
  top.write("b/HERO.OZS", kGoodCollision);
  top.write("a/GAME.WAD", archive({{"ANN2.OZL", lib}}));
  ASSERT_EQ(::symlink("ANN2.ozl", top.file("a/LINK.ozl").c_str()), 0);
  using Run = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<Run> runs;
    int last_code;   // the others succeed
    std::string had;  // the refusal names the earlier input so
  };
  const std::vector<Case> cases = {
      {"the same file again", {{"a/ANN2.ozl"}, {"a/ANN2.ozl"}}, 0, ""},
      {"the same file by another path", {{"a/ANN2.ozl"}, {"a/sub/../ANN2.ozl"}}, 0, ""},
      {"the same file through a link", {{"a/ANN2.ozl"}, {"a/LINK.ozl"}}, 0, ""},
      {"a library, then the animation of its stem", {{"a/ANN2.ozl"}, {"a/ANN2.FLI"}}, 73, "../a/ANN2.ozl"},
      {"the animation, then the library", {{"a/ANN2.FLI"}, {"a/ANN2.ozl"}}, 73, "../a/ANN2.FLI"},
      {"sprite files of one name in two folders", {{"a/HERO.OZS"}, {"b/HERO.OZS"}}, 73, "../a/HERO.OZS"},
      {"an archive's member, then a loose file", {{"-m", "ANN2.OZL", "a/GAME.WAD"}, {"a/ANN2.ozl"}}, 73,
       "../a/GAME.WAD(ANN2.OZL)"},
      {"an archive's member again, named in another case", {{"-m", "ANN2.OZL", "a/GAME.WAD"}, {"-m", "ANN2.ozl", "a/GAME.WAD"}},
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = top.file("out");
    std::filesystem::remove_all(out);
    std::vector<std::string> before;
    std::vector<std::string> bytes_before;
    for (std::size_t k = 0; k < c.runs.size(); ++k) {
      std::vector<std::string> args = {"--png", out};
      for (const std::string& a : c.runs[k]) args.push_back(a.find('/') != std::string::npos ? top.file(a) : a);
      if (k + 1 == c.runs.size()) {
        before = testing_support::list_dir(out);
        for (const std::string& n : before) bytes_before.push_back(testing_support::read_file(out + "/" + n));
      }
      const Outcome r = ozview_run(args);
      const int want = k + 1 == c.runs.size() ? c.last_code : 0;
      ASSERT_EQ(r.code, want) << r.err;
      if (want == 73) {
        EXPECT_TRUE(contains(r.err, "made from " + c.had + " (as seen from " + out + "), not from ")) << r.err;
        EXPECT_TRUE(contains(r.err, "nothing written")) << r.err;
      }
    }
    if (c.last_code != 0) {
      ASSERT_EQ(testing_support::list_dir(out), before) << "nothing written";
      for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(testing_support::read_file(out + "/" + before[i]), bytes_before[i]) << before[i];
      }
    }
  }
  // The record is relative to the folder: the input and the folder moved
  // together are still one input.
  std::filesystem::remove_all(top.file("out"));
  ASSERT_EQ(ozview_run({"--png", top.file("out"), top.file("a/HERO.OZS")}).code, 0);
  EXPECT_EQ(ozview::recorded_source(top.file("out/HERO.png")), "../a/HERO.OZS");
  ASSERT_EQ(::mkdir(top.file("moved").c_str(), 0755), 0);
  ASSERT_EQ(::rename(top.file("a").c_str(), top.file("moved/a").c_str()), 0);
  ASSERT_EQ(::rename(top.file("out").c_str(), top.file("moved/out").c_str()), 0);
  EXPECT_EQ(ozview_run({"--png", top.file("moved/out"), top.file("moved/a/HERO.OZS")}).code, 0);
}

TEST(OzviewPng, ALinkInTheFolderIsReplacedNotFollowed) {
  // A link named as a PNG file goes, and a plain file takes its name: what it
  // named, inside the folder or out of it, stays as it was.
  struct Case {
    const char* what;
    const char* to;
  } cases[] = {{"a file outside the folder", "../outside.png"},
               {"a file beside it", "other.png"},
               {"nothing", "nowhere.png"},
               {"a folder", "sub"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir top;
    top.write("HERO.OZS", kGood);
    top.write("outside.png", "not to be written");
    ASSERT_EQ(::mkdir(top.file("out").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(top.file("out/sub").c_str(), 0755), 0);
    top.write("out/other.png", "not to be written");
    ASSERT_EQ(::symlink(c.to, top.file("out/HERO.png").c_str()), 0);
    const Outcome r = ozview_run({"--png", top.file("out"), top.file("HERO.OZS")});
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st{};
    ASSERT_EQ(::lstat(top.file("out/HERO.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    expect_png(top.file("out/HERO.png"), Cut{1, 1, {5}}, vga_colours());
    EXPECT_EQ(top.read("outside.png"), "not to be written");
    EXPECT_EQ(top.read("out/other.png"), "not to be written");
    EXPECT_EQ(testing_support::list_dir(top.file("out")), (std::vector<std::string>{"HERO.png", "other.png", "sub"}));
  }
}

// An archive from its entries: name, size and offset as given, then `data`.
std::string raw_archive(const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>& entries,
                        const std::string& data) {
  std::string dir = le16(static_cast<int>(entries.size()));
  for (const auto& [name, size, offset] : entries) {
    std::string entry(1, static_cast<char>(name.size()));
    entry += name;
    entry.resize(13, '\0');
    dir += entry + testing_support::le32(size) + testing_support::le32(offset);
  }
  return dir + data;
}

TEST(OzviewArchive, InfoListsTheMembersAndTheirKinds) {
  testing_support::Sheet sheet;
  sheet.fill(3, 3, 9, 9, 4);
  const std::string fli = testing_support::read_file(test_data("fli/ANN2.FLI"));
  ScratchDir dir;
  dir.write("GAME.WAD", archive({{"HERO.OZS", kGood},
                                 {"ANIM.OZL", kGood + kGoodCollision},
                                 {"PIC.PCX", sheet.pcx()},
                                 {"ANN2.FLI", fli},
                                 {"HERO.PAL", palette_file(3)},
                                 {"LEVEL1.MAP", "LEVEL 1\n"},
                                 {"INNER.WAD", archive({{"A.TXT", "a"}})},
                                 {"BAD.OZL", kGood + kGood.substr(0, 20)},
                                 {"\x82" "0.OZS", kGood},
                                 {"HERO.OZS", kGoodCollision}}));
  const Outcome r = ozview_run({"--info", dir.file("GAME.WAD")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), dir.file("GAME.WAD") + ": WAD archive, 10 members, " +
                                                   std::to_string(dir.read("GAME.WAD").size()) + " bytes");
  struct Line {
    std::string name, kind;
  };
  const Line lines[] = {{"HERO.OZS", "sprite file"},
                        {"ANIM.OZL", "sprite library, 2 records"},
                        {"PIC.PCX", "PCX picture"},
                        {"ANN2.FLI", "FLI animation, 19 frames"},
                        {"HERO.PAL", "palette"},
                        {"LEVEL1.MAP", "other"},
                        {"INNER.WAD", "WAD archive"},
                        {"BAD.OZL", "sprite library, 1 record, damaged at byte 56"},
                        {"\u00e90.OZS", "sprite file"},  // the code page's letter in UTF-8, as -x writes it
                        {"HERO.OZS", "sprite file; shadowed: the lookup finds the first of this name"}};
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);  // the column heads
  for (const Line& l : lines) {
    SCOPED_TRACE(l.name);
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.rfind(l.name, 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - l.kind.size()), l.kind) << line;
  }
  EXPECT_FALSE(std::getline(in, line)) << line;
  // Nothing to show or write without a member.
  const Outcome png = ozview_run({"--png", dir.file("out"), dir.file("GAME.WAD")});
  EXPECT_EQ(png.code, 65);
  EXPECT_TRUE(contains(png.err, "a WAD archive: name a member with -m")) << png.err;
}

TEST(OzviewArchive, BytesNoMemberCoversAndDamagedEntriesExit65) {
  // Two members of 4 and 3 bytes after a directory of 2 entries (44 bytes).
  const std::string data = "abcdXYZ";
  struct Case {
    const char* what;
    std::string file;
    int code;
    std::string message;  // after "GAME.WAD: "
  };
  const std::vector<Case> cases = {
      {"sound", raw_archive({{"A.TXT", 4, 44}, {"B.TXT", 3, 48}}, data), 0, ""},
      {"members in another order, still covering all", raw_archive({{"B.TXT", 3, 48}, {"A.TXT", 4, 44}}, data), 0,
       ""},
      {"bytes after the last member", raw_archive({{"A.TXT", 4, 44}, {"B.TXT", 3, 48}}, data + "junk"), 65,
       "at byte 51: bytes 51 to 54 (4) are in no member"},
      {"a gap between members", raw_archive({{"A.TXT", 2, 44}, {"B.TXT", 3, 48}}, data), 65,
       "at byte 46: bytes 46 to 47 (2) are in no member"},
      // As zarnpack -l says of it: the archive builder never lays two members over one byte.
      {"two members over the same bytes", raw_archive({{"A.TXT", 5, 44}, {"B.TXT", 3, 48}}, data), 65,
       "at byte 48: bytes 48 to 48 (1) are in two members (entries 1 and 2)"},
      {"an empty archive", le16(0), 0, ""},
      {"a name length past 12", raw_archive({{"A.TXT", 4, 44}, {"ABCDEFGHIJKLM", 3, 48}}, data), 65,
       "at byte 23: entry 2: name length 13"},
      {"a negative size", raw_archive({{"A.TXT", 4, 44}, {"B.TXT", -3, 48}}, data), 65,
       "at byte 36: entry 2: negative size -3"},
      {"an offset inside the directory", raw_archive({{"A.TXT", 4, 44}, {"B.TXT", 3, 20}}, data), 65,
       "at byte 40: entry 2: offset 20 lies before the data"},
      {"a member past the end", raw_archive({{"A.TXT", 4, 44}, {"B.TXT", 30, 48}}, data), 65,
       "at byte 36: entry 2: ends at byte 78, past the end of the file (51 bytes)"},
      {"zeros are no archive", std::string(4096, '\0'), 65, "at byte 0: not a sprite file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("GAME.WAD", c.file);
    const Outcome r = ozview_run({"--info", dir.file("GAME.WAD")});
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(contains(r.err, dir.file("GAME.WAD") + ": " + c.message)) << r.err;
    }
  }
}

TEST(OzviewArchive, MemberLookupAgreesWithTheEngine) {
  // The names as typed (UTF-8); the archive's names are in the code page.
  ScratchDir dir;
  dir.write("GAME.WAD", archive({{"HERO.OZS", kGood}, {"\x82" "0.OZS", kGood}, {"A1", kGood}}));
  for (const std::string name : {"HERO.OZS", "hero.ozs", "Hero.Ozs", "HERO", "HERO.OZ", "HERO.OZSX", "\u00e90.OZS",
                                 "\u00c90.OZS", "a1", "A1 ", "./HERO.OZS"}) {
    SCOPED_TRACE(name);
    const Outcome r = ozview_run({"--info", "-m", name, dir.file("GAME.WAD")});
    host::HeadlessMachine hm;
    hm.set_cwd(dir.path());
    const std::string key = host::utf8_to_codepage(name, 437).value_or(name);
    body() = [&] {
      kt_usewad("GAME.WAD");
      host::dos::File f;
      (void)kt_searchinwad(f, key);
    };
    const int engine = hm.run([] { body()(); });
    EXPECT_EQ(r.code == 0, engine == 0) << r.err << " engine: " << engine;
    EXPECT_TRUE(r.code == 0 || r.code == 66) << r.err;
  }
}

// --- What --info says ---------------------------------------------------------------

TEST(OzviewInfo, TheRingFrameAsTheFileLeavesIt) {
  // A frame of one black chunk: 16 + 6 bytes; the file header gives 1 or 2 frames.
  const std::string frame = testing_support::le32(22) + le16(0) + le16(1) + std::string(8, '\0') +
                            testing_support::le32(6) + le16(13);
  auto fli = [](int frames) { return std::string(4, '\0') + le16(0xAF11) + le16(frames) + std::string(120, '\0'); };
  struct Case {
    const char* what;
    std::string file;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"whole", fli(1) + frame + frame, 0, "frames 1 (and the ring frame)"},
      {"cut inside its header", fli(1) + frame + frame.substr(0, 10), 0,
       "frames 1 (the ring frame cut short: it starts at byte 150, the file ends at 160)"},
      {"cut inside its data", fli(1) + frame + frame.substr(0, 20), 0,
       "frames 1 (the ring frame cut short: it starts at byte 150, the file ends at 170)"},
      {"not there", fli(1) + frame, 0, "frames 1 (no ring frame: the file ends after frame 1, at byte 150)"},
      {"the frames before it damaged", fli(2) + frame + frame.substr(0, 10), 65, "frames 2 (the ring frame not reached)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir, out;
    dir.write("A.FLI", c.file);
    const Outcome r = ozview_run({"--info", dir.file("A.FLI")});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(contains(r.out, "\n" + c.says + ", speed 0")) << r.out;
    // The ring frame is never a picture of its own.
    EXPECT_EQ(ozview_run({"--png", out.path(), dir.file("A.FLI")}).code, c.code);
    EXPECT_EQ(out.list().size(), 1u);
  }
}

// --- The viewer, apart from the terminal ---------------------------------------------

TEST(OzviewViewer, KeysMoveBetweenRecordsAndToggle) {
  const std::string lib = kGood + kGoodCollision + kGood;
  ozview::Document doc;
  doc.name = "X.ozl";
  doc.contents = ozview::read_sprites(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(lib.data()), lib.size()));
  ASSERT_EQ(doc.contents.pictures.size(), 3u);
  doc.palette = ozview::vga_palette();
  using host::scan::kRight, host::scan::kLeft, host::scan::kHome, host::scan::kEnd;
  struct Step {
    ozview::ViewKey key;
    std::size_t index;
    ozview::Action action;
  };
  const Step steps[] = {
      {{kLeft, true}, 0, ozview::Action::Redraw},  {{kRight, true}, 1, ozview::Action::Redraw},
      {{kRight, true}, 2, ozview::Action::Redraw}, {{kRight, true}, 2, ozview::Action::Redraw},
      {{kHome, true}, 0, ozview::Action::Redraw},  {{kEnd, true}, 2, ozview::Action::Redraw},
      {{'x', false}, 2, ozview::Action::None},     {{'q', false}, 2, ozview::Action::Quit},
      {{host::ascii::kEsc, false}, 2, ozview::Action::Quit},
  };
  ozview::ViewState s;
  for (const Step& st : steps) {
    SCOPED_TRACE(std::to_string(st.key.code));
    EXPECT_EQ(ozview::apply_key(s, doc, st.key), st.action);
    EXPECT_EQ(s.index, st.index);
  }
  EXPECT_TRUE(contains(ozview::status_line(doc, s, 200), "record 2 of 3")) << ozview::status_line(doc, s, 200);
  s.index = 1;
  EXPECT_TRUE(contains(ozview::status_line(doc, s, 200), "1x1  17 bytes  collision data"));
  EXPECT_TRUE(contains(ozview::status_line(doc, ozview::ViewState{}, 200), "no collision data"));
  ozview::apply_key(s, doc, {' ', false});
  EXPECT_TRUE(s.playing);
  ozview::apply_key(s, doc, {kLeft, true});
  EXPECT_FALSE(s.playing) << "moving by hand stops playing";
  ozview::apply_key(s, doc, {'b', false});
  EXPECT_EQ(s.background, ozview::Background::Black);
  for (int i = 0; i < 4; ++i) ozview::apply_key(s, doc, {'b', false});  // white, magenta, colour 0, back
  EXPECT_EQ(s.background, ozview::Background::Checkerboard);
  EXPECT_EQ(ozview::play_interval_ms(doc), 100);
}

TEST(OzviewViewer, TheRecordIsCentredScaledByAWholeFactorOnItsBackground) {
  // 2x1: colour 5 then transparent.
  const std::string rec = record(1, 0, 12, le16(0) + le16(0) + le16(0) + le16(0) + le16(0) + le16(0) +
                                                bytes({0, 0, 1, 0, 5, 0xFF, 0xFF, 0xFE, 0xFF}));
  ozview::Document doc;
  doc.name = "Y.OZS";
  doc.contents =
      ozview::read_sprites(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(rec.data()), rec.size()));
  ASSERT_FALSE(doc.contents.damage) << doc.contents.damage->what;
  doc.palette = ozview::vga_palette();
  const auto& pal = doc.palette;
  // Each colour takes three entries, so colour 5 is at 15 to 17.
  const ozview::Rgb five{pal[15], pal[16], pal[17]};
  struct Case {
    int aw, ah, scale;
  };
  // The scale is the smaller whole quotient of the two directions for a 2x1 picture: 21x7 allows
  // 10 across but 7 down, so 7, and 3x3 allows only 1 across.
  for (const Case& c : {Case{20, 10, 10}, Case{21, 7, 7}, Case{3, 3, 1}}) {
    SCOPED_TRACE(std::to_string(c.aw) + "x" + std::to_string(c.ah));
    ozview::ViewState s;
    s.background = ozview::Background::White;
    const auto area = ozview::compose(doc, s, c.aw, c.ah);
    // Halving rounds down, so spare columns that cannot be shared evenly leave one more on the
    // right: 21 - 14 = 7 gives x0 = 3.
    const int x0 = (c.aw - 2 * c.scale) / 2, y0 = (c.ah - c.scale) / 2;
    auto at = [&](int x, int y) { return area[static_cast<std::size_t>(y * c.aw + x)]; };
    EXPECT_EQ(at(x0, y0), five);
    EXPECT_EQ(at(x0 + c.scale - 1, y0 + c.scale - 1), five);
    EXPECT_EQ(at(x0 + c.scale, y0), (ozview::Rgb{255, 255, 255})) << "colour 0 shows the background";
    // In two of the cases the picture starts at column 0, and there is no pixel to its left to
    // look at.
    if (x0 > 0) {
      EXPECT_NE(at(x0 - 1, y0), five);
    }
  }
  // Far too small an area: shrunk by a whole factor, never drawn outside it.
  EXPECT_EQ(ozview::fit(320, 200, 100, 100).down, 4);
  // The factor up is bound by the smaller side, 48 rows here, though 80 columns would allow more.
  EXPECT_EQ(ozview::fit(1, 1, 80, 48).up, 48);
}

}  // namespace

namespace {

TEST(OzviewViewer, SixelPicturesInBandsOfSixRowsWithAtMost256Registers) {
  const ozview::Rgb red{255, 0, 0}, blue{0, 0, 255};
  struct Case {
    const char* what;
    std::vector<ozview::Rgb> pixels;
    int w, h;
    std::string body;  // after the raster attributes
  };
  // Colours are given in percent, so 255 becomes 100. A picture character is 63 plus one bit per
  // row: "?" is empty, "@" only the top row, "~" all six. "$" goes back to the start of the band,
  // "-" opens the next, and "!5" repeats five times, so 7 rows need a full band and one more row.
  const Case cases[] = {
      {"two colours side by side", {red, blue}, 2, 1, "#0;2;100;0;0#1;2;0;0;100#0@$#1?@"},
      {"a run and a second band", std::vector<ozview::Rgb>(35, red), 5, 7, "#0;2;100;0;0#0!5~-#0!5@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ozview::sixel(c.pixels, c.w, c.h),
              "\x1bP9;1;0q\"1;1;" + std::to_string(c.w) + ";" + std::to_string(c.h) + c.body + "\x1b\\");
  }
  std::vector<ozview::Rgb> many;
  // The red value wraps after 255, but by then green has reached 128, so all 300 colours are
  // distinct and more than the 256 registers can hold.
  for (int i = 0; i < 300; ++i) many.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2), 7});
  const std::string s = ozview::sixel(many, 300, 1);
  const std::regex definition("#[0-9]+;2;[0-9]+;[0-9]+;[0-9]+");
  // Counts the colour definitions only: a register that is merely selected is not followed by
  // ";2;" and three numbers.
  EXPECT_EQ(std::distance(std::sregex_iterator(s.begin(), s.end(), definition), std::sregex_iterator()), 256);
}

}  // namespace
