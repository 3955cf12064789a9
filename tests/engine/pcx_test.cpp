// The PCX loader: the run-length code, the palette after the image data, the
// transparent colour, short files, archive members, hostile files, and the
// sample pictures against an independent decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/pcx.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "tests/engine/engine_harness.h"
#include "tests/support/scratch.h"

namespace {

namespace dos = host::dos;
using engine_test::EngineTest;
using testing_support::le16;
using testing_support::le32;

constexpr std::size_t kPixels = 64000;
constexpr std::uint8_t kCanary = 0xA5;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// A 128-byte header of a 320x200, 256-colour picture (the loader never reads it).
std::string header(int width = 320, int height = 200) {
  std::string h = bytes({0x0A, 5, 1, 8}) + le16(0) + le16(0) + le16(width - 1) + le16(height - 1);
  h.resize(65, '\0');
  h += bytes({1}) + le16(width);
  h.resize(128, '\0');
  return h;
}

// 768 palette bytes with distinct values, 0..255.
std::string test_palette() {
  std::string p;
  for (int i = 0; i < 768; ++i) p.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  return p;
}

// Run-length code for pixels: rows encoded separately, or as one stream whose
// runs cross the ends of rows.
std::string encode(const std::vector<std::uint8_t>& pixels, bool runs_cross_rows) {
  std::string out;
  std::size_t n = pixels.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t limit = runs_cross_rows ? n : (i / 320 + 1) * 320;
    std::size_t run = 1;
    while (i + run < limit && run < 63 && pixels[i + run] == pixels[i]) ++run;
    if (run > 1 || pixels[i] >= 0xC0) out.push_back(static_cast<char>(0xC0 + run));
    out.push_back(static_cast<char>(pixels[i]));
    i += run;
  }
  return out;
}

std::vector<std::uint8_t> test_picture() {
  std::vector<std::uint8_t> p(kPixels);
  for (std::size_t i = 0; i < kPixels; ++i) {
    std::size_t x = i % 320, y = i / 320;
    // Long horizontal runs that reach row ends, values above C0h, and some noise.
    p[i] = static_cast<std::uint8_t>(x > 250 ? 0xC0 + (y % 3) * 31 : (x / 40) * 17 + (y / 50) + ((x * y) % 97 == 0 ? 200 : 0));
  }
  return p;
}

// A loaded picture: the 64000 pixels, the palette and the I/O result left pending.
struct Loaded {
  std::vector<std::uint8_t> pixels;
  Palette palette{};
  int pending = -1;
  bool complete = false;  // kt_pcxcomplete afterwards
  bool slack_untouched = false;
};

// Loads name into a Page with 1536 bytes of slack behind it, filled with fill.
Loaded load(EngineTest& t, const std::string& name, std::uint8_t transparent = 255, std::uint8_t fill = 0,
            const std::string& wad = "") {
  Loaded out;
  std::vector<std::uint8_t> page(65536, kCanary);
  std::fill_n(page.begin(), kPixels, fill);
  int code = t.run([&] {
    if (!wad.empty()) kt_usewad(wad);
    kt_loadpcx(page.data(), name, transparent);
    out.pending = dos::pending_error();
    out.complete = kt_pcxcomplete;
    out.palette = kt_palette;
  });
  EXPECT_EQ(code, 0);
  out.pixels.assign(page.begin(), page.begin() + kPixels);
  out.slack_untouched = std::all_of(page.begin() + kPixels, page.end(), [](std::uint8_t b) { return b == kCanary; });
  return out;
}

std::vector<std::uint8_t> run_of(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

using Pcx = EngineTest;

TEST_F(Pcx, StandardFileLoadsEveryPixelAndQuarterPalette) {
  const std::vector<std::uint8_t> picture = test_picture();
  std::string palette = test_palette();
  palette[0] = static_cast<char>(255);
  palette[1] = 3;
  for (bool cross : {false, true}) {
    SCOPED_TRACE(cross ? "runs cross rows" : "rows encoded separately");
    dir.write("PIC.PCX", header() + encode(picture, cross) + "\x0C" + palette);
    Loaded l = load(*this, "pic.pcx");
    EXPECT_EQ(l.pixels, picture);
    for (int i = 0; i < 768; ++i) {
      ASSERT_EQ(l.palette[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(palette[static_cast<std::size_t>(i)]) >> 2)
          << "component " << i;
    }
    EXPECT_EQ(l.palette[0], 63);
    EXPECT_EQ(l.palette[1], 0);
    EXPECT_EQ(l.pending, 0);
    EXPECT_TRUE(l.slack_untouched);
  }
}

TEST_F(Pcx, CountBytesAndLiterals) {
  // C1h 05h: one pixel of 5; C0h: a literal 192; FFh 07h: 63 pixels of 7; BFh: a literal.
  std::string code = bytes({0xC1, 0x05, 0xC0, 0xFF, 0x07, 0xBF});
  std::vector<std::uint8_t> rest = run_of(kPixels - 66, 0x21);
  std::string palette = test_palette();
  dir.write("CODES.PCX", header() + code + encode(rest, true) + "\x0C" + palette);
  Loaded l = load(*this, "CODES.PCX");
  EXPECT_EQ(l.pixels[0], 5);
  EXPECT_EQ(l.pixels[1], 192);
  EXPECT_EQ(std::count(l.pixels.begin() + 2, l.pixels.begin() + 65, 7), 63);
  EXPECT_EQ(l.pixels[65], 0xBF);
  EXPECT_EQ(l.pixels[66], 0x21);
  EXPECT_EQ(l.pixels[63999], 0x21);
  EXPECT_EQ(l.palette[767], static_cast<std::uint8_t>(palette[767]) >> 2);
}

TEST_F(Pcx, RunPastTheLastPixelIsCutAndTheNextByteIsTheMarker) {
  std::string code = encode(run_of(63990, 0x10), true) + bytes({0xFF, 0x09});  // 63 pixels, only 10 fit
  std::string palette = test_palette();
  dir.write("CUT.PCX", header() + code + "\x77" + palette + "trailing bytes");
  Loaded l = load(*this, "CUT.PCX");
  EXPECT_EQ(l.pixels[63989], 0x10);
  EXPECT_EQ(std::count(l.pixels.begin() + 63990, l.pixels.end(), 9), 10);
  EXPECT_TRUE(l.slack_untouched);
  for (int i = 0; i < 768; ++i) {
    ASSERT_EQ(l.palette[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(palette[static_cast<std::size_t>(i)]) >> 2);
  }
}

TEST_F(Pcx, PaletteIsReadOnFromTheImageDataNotFromTheEnd) {
  // A header claiming 640x480 is not looked at, and 900 bytes after the palette
  // (which a decoder counting back from the end would take) are ignored.
  std::vector<std::uint8_t> picture = test_picture();
  std::string palette = test_palette();
  std::string junk(900, '\x3F');
  dir.write("BIG.PCX", header(640, 480) + encode(picture, false) + "\x0C" + palette + junk);
  Loaded l = load(*this, "BIG.PCX");
  EXPECT_EQ(l.pixels, picture);
  EXPECT_EQ(l.palette[0], static_cast<std::uint8_t>(palette[0]) >> 2);
  EXPECT_EQ(l.palette[767], static_cast<std::uint8_t>(palette[767]) >> 2);
}

TEST_F(Pcx, TransparentColourKeepsThePageUnderneath) {
  std::vector<std::uint8_t> picture(kPixels);
  for (std::size_t i = 0; i < kPixels; ++i) picture[i] = static_cast<std::uint8_t>(i % 5 == 0 ? 0 : i % 7 == 0 ? 255 : 3 + i % 11);
  dir.write("OVER.PCX", header() + encode(picture, false) + "\x0C" + test_palette());
  for (std::uint8_t transparent : {std::uint8_t{0}, std::uint8_t{255}, std::uint8_t{3}}) {
    SCOPED_TRACE(int{transparent});
    Loaded l = load(*this, "OVER.PCX", transparent, 9);
    for (std::size_t i = 0; i < kPixels; ++i) {
      // 255 stores every pixel: colour 255 itself cannot be made transparent.
      std::uint8_t want = transparent != 255 && picture[i] == transparent ? 9 : picture[i];
      ASSERT_EQ(l.pixels[i], want) << "pixel " << i;
    }
  }
}

TEST_F(Pcx, ShortFileLeavesError100PendingUntilTheNextCheckedOperation) {
  std::string file = header() + bytes({0xC5, 0x2A, 0x11, 0x12});
  file.resize(600, '\x01');
  dir.write("SHORT.PCX", file);
  Loaded l = load(*this, "SHORT.PCX");
  EXPECT_EQ(l.pending, 100);
  EXPECT_EQ(std::count(l.pixels.begin(), l.pixels.begin() + 5, 0x2A), 5);
  EXPECT_EQ(l.pixels[5], 0x11);
  EXPECT_TRUE(l.slack_untouched);

  // The program goes on; its next checked operation ends it with the report.
  bool went_on = false;
  EXPECT_EQ(run([&] {
              kt_loadpcx(kt_screen, "SHORT.PCX", 255);
              went_on = true;
              dos::check_io();
              ADD_FAILURE() << "check_io returned";
            }),
            100);
  EXPECT_TRUE(went_on);
  EXPECT_NE(hm.screen_text().find("Runtime error 100: disk read error."), std::string::npos);
}

// The loader tells whether every byte it took came from the file: a file that
// ends anywhere before the last palette byte does not, one that ends right
// there does (also when that is the end of a read block, after which the
// loader's refill comes back empty without anything more being taken).
TEST_F(Pcx, TheLoaderTellsWhetherTheFileWasReadWhole) {
  const std::string whole = header() + encode(test_picture(), false) + "\x0C" + test_palette();
  // A picture whose last palette byte is the last byte of a read block: n
  // literal pixels, then runs of 63.
  std::string aligned;
  for (std::size_t n = 0; n < 2000 && aligned.empty(); ++n) {
    std::string data(n, '\x05');
    for (std::size_t left = kPixels - n; left > 0; left -= std::min<std::size_t>(left, 63)) {
      data += bytes({0xC0 + static_cast<int>(std::min<std::size_t>(left, 63)), 7});
    }
    if ((128 + data.size() + 769) % 1024 == 0) aligned = header() + data + "\x0C" + test_palette();
  }
  ASSERT_FALSE(aligned.empty());
  struct Case {
    const char* name;
    std::string file;
    bool complete;
  } cases[] = {
      {"whole", whole, true},
      {"with bytes after the palette", whole + "more", true},
      {"palette ends a read block", aligned, true},
      {"that one without its last byte", aligned.substr(0, aligned.size() - 1), false},
      {"last palette byte missing", whole.substr(0, whole.size() - 1), false},
      {"no palette", whole.substr(0, whole.size() - 769), false},
      {"cut in the image data, past the first block", whole.substr(0, 5000), false},
      {"cut at a block's end", whole.substr(0, 2048), false},
      {"shorter than the first block", whole.substr(0, 700), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("PIC.PCX", c.file);
    Loaded l = load(*this, "PIC.PCX");
    EXPECT_EQ(l.complete, c.complete);
    EXPECT_TRUE(l.slack_untouched);
  }
}

TEST_F(Pcx, MissingFileEndsWithError2) {
  EXPECT_EQ(run([] { kt_loadpcx(kt_screen, "nothere.pcx", 255); }), 2);
  engine_test::expect_fatal_report(hm, "kt_checkfile", 2, "File does not exist.", "NOTHERE.PCX");
}

TEST_F(Pcx, LoadWritesItsLogLine) {
  dir.write("LOG.PCX", header() + encode(run_of(kPixels, 1), true) + "\x0C" + test_palette());
  ASSERT_EQ(run([] {
              kt_showlog = true;
              kt_titlescreen();
              kt_loadpcx(kt_screen, "log.pcx", 255);
            }),
            0);
  EXPECT_EQ(engine_test::rtrim(engine_test::cells(hm, 2, 1, 64)),
            "kt_loadpcx    Loading graphics" + std::string(19, ' ') + "log.pcx");
}

// Archive members: the loader reads through the lookup and counts the member's
// size down, so it stops at the member's end.
std::string wad_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string dir = le16(static_cast<int>(members.size()));
  std::string data;
  std::int64_t offset = 2 + 21 * static_cast<std::int64_t>(members.size());
  for (const auto& [name, body] : members) {
    std::string field = name;
    field.resize(12, '\0');
    dir += std::string(1, static_cast<char>(name.size())) + field + le32(static_cast<std::int64_t>(body.size())) +
           le32(offset);
    offset += static_cast<std::int64_t>(body.size());
    data += body;
  }
  return dir + data;
}

TEST_F(Pcx, ArchiveMemberLoadsLikeTheLooseFile) {
  const std::string sheet = testing_support::read_file(testing_support::test_data("pcx/mysha.pcx"));
  dir.write("MYSHA.PCX", sheet);
  dir.write("GAME.WAD", wad_of({{"FIRST.BIN", std::string(3000, '\xFF')}, {"MYSHA.PCX", sheet},
                                {"LAST.BIN", std::string(5000, '\xC7')}}));
  Loaded loose = load(*this, "mysha.pcx");
  ASSERT_EQ(loose.pending, 0);
  ::unlink(dir.file("MYSHA.PCX").c_str());  // the archive's copy is the only one now
  Loaded member = load(*this, "mysha.pcx", 255, 0, "GAME.WAD");
  EXPECT_EQ(member.pending, 0);
  EXPECT_EQ(member.pixels, loose.pixels);
  EXPECT_EQ(member.palette, loose.palette);
}

TEST_F(Pcx, ShortArchiveMemberReadsOnIntoTheNextOne) {
  // A 138-byte member: the first 1024-byte read runs on into the next member
  // without an error, and nothing more is read after it.
  std::string first = header() + bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  std::string next(2000, '\x21');
  dir.write("GAME.WAD", wad_of({{"SMALL.PCX", first}, {"NEXT.BIN", next}}));
  Loaded l = load(*this, "small.pcx", 255, 0, "GAME.WAD");
  EXPECT_EQ(l.pending, 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(l.pixels[static_cast<std::size_t>(i)], i + 1);
  EXPECT_EQ(l.pixels[10], 0x21);
  EXPECT_TRUE(l.slack_untouched);
}

TEST_F(Pcx, HostileMemberSizeNearTheBottomOfTheRangeReadsNothingMore) {
  // A size field of -2147483539: taking the first block's 1024 bytes from it must
  // not wrap round into a huge count that reads on through the archive.
  std::string entry = std::string(1, '\x05') + "A.PCX" + std::string(7, '\0');
  entry += bytes({0x6D, 0x00, 0x00, 0x80}) + bytes({23, 0, 0, 0});
  std::string member = header() + std::string(1500, '\x07');
  dir.write("EVIL.WAD", bytes({1, 0}) + entry + member + std::string(4000, '\x33'));
  Loaded l = load(*this, "a.pcx", 255, 0, "EVIL.WAD");
  EXPECT_EQ(l.pixels[0], 7);
  EXPECT_EQ(l.pixels[1024 - 128 - 1], 7);
  // Nothing is read after the first block (the member has more 07h bytes): the
  // buffer is decoded again from its start, the header's first byte 0Ah.
  EXPECT_EQ(l.pixels[1024 - 128], 0x0A);
  EXPECT_TRUE(l.slack_untouched);
}

// A byte-at-a-time decoder over the whole file, for files long enough that no
// read comes up short: the loader must agree with it wherever a code falls
// relative to its 1024-byte blocks.
Loaded model_decode(const std::string& file, std::uint8_t transparent, std::uint8_t fill) {
  Loaded out;
  out.pixels.assign(kPixels, fill);
  std::size_t p = 128;
  auto take = [&] { return static_cast<std::uint8_t>(file.at(p++)); };
  std::size_t i = 0;
  while (i < kPixels) {
    std::size_t n = 1;
    std::uint8_t b = take();
    if (b > 0xC0) {
      n = b - 0xC0u;
      b = take();
    }
    for (std::size_t k = 0; k < n && i < kPixels; ++k, ++i) {
      if (transparent == 255 || b != transparent) out.pixels[i] = b;
    }
  }
  take();
  for (std::uint8_t& c : out.palette) c = static_cast<std::uint8_t>(take() >> 2);
  return out;
}

TEST_F(Pcx, RandomStreamsDecodeLikeAByteAtATimeModel) {
  std::mt19937 rng(77);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::string file = header();
    // Mostly literals with count bytes mixed in, so that count bytes land on
    // every position of the blocks, the last one included.
    while (file.size() < 100000) {
      auto r = static_cast<std::uint32_t>(rng());
      file.push_back(static_cast<char>(r % 4 == 0 ? 0xC0 + (r >> 8) % 64 : (r >> 8) % 0xC1));
    }
    std::uint8_t transparent = round % 3 == 0 ? 255 : static_cast<std::uint8_t>(rng() % 256);
    dir.write("RND.PCX", file);
    Loaded want = model_decode(file, transparent, 0x0D);
    Loaded got = load(*this, "RND.PCX", transparent, 0x0D);
    EXPECT_EQ(got.pending, 0);
    EXPECT_EQ(got.pixels, want.pixels);
    EXPECT_EQ(got.palette, want.palette);
  }
}

// Files of any content and length: the loader stays inside its buffer and the Page.
TEST_F(Pcx, HostileFilesStayInsideBufferAndPage) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"EMPTY.PCX", ""},
      {"RUNS.PCX", std::string(5000, '\xFF')},
      {"ONE.PCX", std::string(1, '\xFF')},
      {"HEADER.PCX", header()},
      {"EXACT.PCX", std::string(1024, '\xFE')},
      {"PLUS1.PCX", std::string(1025, '\xC1')},
  };
  std::mt19937 rng(1234);
  for (int n : {129, 1023, 1500, 70000}) {
    std::string r(static_cast<std::size_t>(n), '\0');
    for (char& c : r) c = static_cast<char>(rng() & 0xFF);
    files.emplace_back("RND" + std::to_string(n) + ".PCX", r);
  }
  files.emplace_back("PLANET.PCX", testing_support::read_file(testing_support::test_data("pcx/planet.pcx")));
  files.emplace_back("ODD.PCX", testing_support::read_file(testing_support::test_data("pcx/odd_stride.pcx")));
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    dir.write(name, content);
    Loaded l = load(*this, name);
    EXPECT_TRUE(l.slack_untouched);
    EXPECT_EQ(l.pending, content.size() < 1024 ? 100 : 0);
    // And into a Page that ends right after its 64000 bytes (a sanitizer build
    // sees any write past it).
    auto exact = std::make_unique<std::uint8_t[]>(kPixels);
    EXPECT_EQ(run([&] { kt_loadpcx(exact.get(), name, 255); }), 0);
  }
}

// --- The decoder over a file in memory -------------------------------------------

// decode_image over file from byte 128 into a Page filled with fill.
struct InMemory {
  engine_pcx::Decoded d;
  std::vector<std::uint8_t> pixels;
};
InMemory decode_in_memory(const std::string& file, std::uint8_t fill, std::size_t from = 128) {
  InMemory out;
  out.pixels.assign(kPixels, fill);
  const std::vector<std::uint8_t> bytes_of_file(file.begin(), file.end());  // exact size: an overread is caught
  out.d = engine_pcx::decode_image(bytes_of_file, from, std::span<std::uint8_t, 64000>(out.pixels.data(), kPixels));
  return out;
}

TEST(PcxInMemory, PixelsWrittenAndEndOfTheImageData) {
  const std::string picture = encode(test_picture(), false);
  const std::string cut_run = encode(run_of(63990, 0x10), true) + bytes({0xFF, 0x09});
  struct Case {
    const char* what;
    std::string file;
    std::size_t from;
    std::size_t pixels;
    std::size_t end;
    std::vector<std::uint8_t> start;  // the Page's first pixels afterwards
  };
  const Case cases[] = {
      {"a whole picture and its palette", header() + picture + "\x0C" + test_palette(), 128, kPixels,
       128 + picture.size(), {}},
      {"a run past the last pixel is cut, its colour read", header() + cut_run + "\x0C", 128, kPixels,
       128 + cut_run.size(), {}},
      {"C0h is a literal, C1h a run of one", header() + bytes({0xC0, 0xC1, 0xC5, 0xC3, 7}), 128, 5, 133,
       {0xC0, 0xC5, 7, 7, 7, 0xEE}},
      {"the file ends with a count byte: read, its run not", header() + bytes({1, 2, 0xC4}), 128, 2, 131,
       {1, 2, 0xEE}},
      {"the file ends with a count byte alone", header() + bytes({0xFF}), 128, 0, 129, {0xEE}},
      {"nothing after the header", header(), 128, 0, 128, {0xEE}},
      {"from past the end of the file", header(), 200, 0, 200, {0xEE}},
      {"from anywhere", bytes({0xC2, 3, 0xC2, 4}), 2, 2, 4, {4, 4, 0xEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InMemory got = decode_in_memory(c.file, 0xEE, c.from);
    EXPECT_EQ(got.d.pixels, c.pixels);
    EXPECT_EQ(got.d.end, c.end);
    for (std::size_t i = 0; i < c.start.size(); ++i) EXPECT_EQ(got.pixels[i], c.start[i]) << "pixel " << i;
    // Nothing written from the last pixel decoded on.
    EXPECT_EQ(std::count(got.pixels.begin() + static_cast<std::ptrdiff_t>(c.pixels), got.pixels.end(), 0xEE),
              static_cast<long>(kPixels - c.pixels));
  }
}

// The loader and the decoder over the file in memory are one decoder: where
// the file holds the whole picture they give the same pixels, and a file cut
// anywhere in its image data gives the loader's pixels up to the cut and
// leaves the rest of the Page alone.
TEST_F(Pcx, InMemoryDecoderAgreesWithTheLoaderWhereverTheDataEnds) {
  std::mt19937 rng(99);
  std::vector<std::string> files;
  files.push_back(testing_support::read_file(testing_support::test_data("pcx/mysha.pcx")));
  files.push_back(header() + encode(test_picture(), true) + "\x0C" + test_palette());
  // Runs of 17 (the furthest a store reaches past a run's pixels) between
  // codes of two bytes for one pixel (C1h and a colour above C0h, the fewest
  // pixels for the bytes): wherever the file ends, the pixels past the last
  // one decoded are as they were.
  std::vector<std::uint8_t> dear(kPixels);
  for (std::size_t i = 0; i < kPixels; ++i) dear[i] = static_cast<std::uint8_t>(i % 80 < 17 ? 7 : 0xC5 + i % 2);
  files.push_back(header() + encode(dear, true) + "\x0C" + test_palette());
  for (int round = 0; round < 4; ++round) {
    std::string file = header();
    while (file.size() < 90000) {
      auto r = static_cast<std::uint32_t>(rng());
      file.push_back(static_cast<char>(r % 3 == 0 ? 0xC0 + (r >> 8) % 64 : (r >> 8) % 0xC1));
    }
    files.push_back(file);
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE("file " + std::to_string(f));
    dir.write("WHOLE.PCX", files[f]);
    const Loaded loaded = load(*this, "WHOLE.PCX", 255, 0x5C);
    const InMemory whole = decode_in_memory(files[f], 0x5C);
    ASSERT_EQ(whole.d.pixels, kPixels);
    EXPECT_EQ(whole.pixels, loaded.pixels);
    ASSERT_LT(whole.d.end, files[f].size());
    for (int k = 0; k < 340; ++k) {  // anywhere, and everywhere in the last 300 bytes
      const std::size_t cut = k < 40 ? 128 + rng() % (whole.d.end - 128) : whole.d.end - (k - 39);
      SCOPED_TRACE("cut after byte " + std::to_string(cut));
      const InMemory part = decode_in_memory(files[f].substr(0, cut), 0x5C);
      EXPECT_LT(part.d.pixels, kPixels);
      EXPECT_EQ(part.d.end, cut);
      const auto n = static_cast<std::ptrdiff_t>(part.d.pixels);
      ASSERT_TRUE(std::equal(part.pixels.begin(), part.pixels.begin() + n, loaded.pixels.begin()));
      ASSERT_EQ(std::count(part.pixels.begin() + n, part.pixels.end(), 0x5C), static_cast<long>(kPixels) - n);
    }
  }
}

// --- The sample pictures against an independent decoder ------------------------

bool pil_available() { return std::system("/usr/bin/python3 -c 'import PIL.Image' >/dev/null 2>&1") == 0; }

// Pixels (64000 bytes) and the 8-bit palette (768 bytes) as PIL decodes the file.
bool pil_reference(const std::string& pcx, const std::string& out) {
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "assert im.mode == 'P' and im.size == (320, 200), (im.mode, im.size)\n"
      "pal = bytes(im.getpalette()[:768])\n"
      "assert len(pal) == 768\n"
      "open(sys.argv[2], 'wb').write(im.tobytes() + pal)\n";
  const std::string script_path = out + ".py";
  testing_support::write_file(script_path, script);
  const std::string cmd = "/usr/bin/python3 '" + script_path + "' '" + pcx + "' '" + out + "'";
  return std::system(cmd.c_str()) == 0;
}

TEST_F(Pcx, SamplePicturesMatchPil) {
  if (!pil_available()) GTEST_SKIP() << "Python's PIL is not importable (Debian package python3-pil): skipped";
  testing_support::ScratchDir ref;
  for (const char* sample : {"mysha.pcx", "allegro.pcx"}) {
    SCOPED_TRACE(sample);
    const std::string path = testing_support::test_data(std::string("pcx/") + sample);
    const std::string out = ref.file(std::string(sample) + ".ref");
    ASSERT_TRUE(pil_reference(path, out));
    const std::string want = testing_support::read_file(out);
    ASSERT_EQ(want.size(), kPixels + 768);
    dir.write(sample, testing_support::read_file(path));
    Loaded l = load(*this, sample);
    EXPECT_EQ(l.pending, 0);
    std::size_t pixel_mismatches = 0;
    for (std::size_t i = 0; i < kPixels; ++i) {
      if (l.pixels[i] != static_cast<std::uint8_t>(want[i])) ++pixel_mismatches;
    }
    EXPECT_EQ(pixel_mismatches, 0u);
    for (std::size_t i = 0; i < 768; ++i) {
      ASSERT_EQ(l.palette[i], static_cast<std::uint8_t>(want[kPixels + i]) >> 2) << "component " << i;
    }
  }
}

}  // namespace
