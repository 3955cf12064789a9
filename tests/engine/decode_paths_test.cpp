// The decoders' fast paths against their checked ways: every sample animation
// and picture, and animations and pictures built here, decoded both ways with
// every frame, picture and palette compared; and how the way is chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/fast_paths.h"
#include "engine/pcx.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "tests/engine/engine_harness.h"
#include "tests/support/fli.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"

namespace {

using engine_fast::Paths;
using testing_support::le16;
namespace fli = testing_support::fli;

constexpr std::size_t kPixels = 64000;
using engine_test::PathsScope;

// Where two pictures first differ, for the failure message.
std::string first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  const auto d = std::mismatch(a.begin(), a.end(), b.begin());
  if (d.first == a.end()) return "none";
  return "byte " + std::to_string(d.first - a.begin()) + ": " + std::to_string(*d.first) + " against " +
         std::to_string(*d.second);
}

std::vector<std::string> files_in(const std::string& dir, const std::string& suffix = "") {
  std::vector<std::string> out;
  for (const std::string& name : testing_support::list_dir(dir)) {
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(dir + "/" + name);
    }
  }
  return out;
}

// --- How the way is chosen ---------------------------------------------------------

TEST(DecodePaths, OnlyOzScalarOneKeepsTheCheckedWays) {
  struct Case {
    const char* value;
    bool scalar;
  };
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", false}, {"10", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "not set" : c.value);
    EXPECT_EQ(engine_fast::scalar_forced_by(c.value), c.scalar);
  }
}

TEST(DecodePaths, TheEnvironmentIsReadOnceAndTheProcessorAsked) {
  // This process's environment chose the paths (the tests run once as they
  // are and once with OZ_SCALAR=1); changing it afterwards changes nothing.
  const char* value = std::getenv("OZ_SCALAR");
  const std::string was = value != nullptr ? value : "";
  const Paths chosen = engine_fast::scalar_forced_by(value) ? Paths::Scalar : Paths::Fast;
  EXPECT_EQ(engine_fast::paths(), chosen);
  ::setenv("OZ_SCALAR", chosen == Paths::Fast ? "1" : "0", 1);
  EXPECT_EQ(engine_fast::paths(), chosen);
  if (value != nullptr) {
    ::setenv("OZ_SCALAR", was.c_str(), 1);
  } else {
    ::unsetenv("OZ_SCALAR");
  }
#if defined(__x86_64__)
  const bool avx2 = __builtin_cpu_supports("avx2");
  const bool ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
#else
  const bool avx2 = false, ssse3 = false;
#endif
  EXPECT_EQ(engine_fast::use_avx2(), chosen == Paths::Fast && avx2);
  EXPECT_EQ(engine_fast::use_ssse3(), chosen == Paths::Fast && ssse3);
  {
    PathsScope scalar(Paths::Scalar);
    EXPECT_FALSE(engine_fast::use_avx2());
    EXPECT_FALSE(engine_fast::use_ssse3());
  }
  EXPECT_EQ(engine_fast::paths(), chosen);
}

// --- FLI ------------------------------------------------------------------------------

// One frame record's chunk data (as much as the player's frame buffer takes,
// and the file holds) and its chunk count.
struct FrameRecord {
  std::vector<std::uint8_t> data;  // exactly these bytes: a read past them is caught by the sanitizers
  std::uint16_t chunks = 0;
};

// The frame records of an FLI file, walked as the player walks them from the
// first one on, for as long as their headers are in the file.
std::vector<FrameRecord> frame_records(const std::string& file) {
  std::vector<FrameRecord> out;
  const auto* b = reinterpret_cast<const std::uint8_t*>(file.data());
  for (std::size_t at = 128; at + 16 <= file.size();) {
    const std::uint32_t size = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
    const std::size_t data = size < 16 ? 0 : size - 16;
    const std::size_t held = std::min<std::size_t>({data, 65535, file.size() - at - 16});
    out.push_back({std::vector<std::uint8_t>(b + at + 16, b + at + 16 + held),
                   static_cast<std::uint16_t>(b[at + 6] | b[at + 7] << 8)});
    at += 16 + std::min<std::size_t>(data, file.size() - at - 16);
  }
  return out;
}

// Every frame in turn onto one Page and one DAC, as the player builds each
// picture on the one before: the pictures and colours after each frame.
struct Played {
  std::vector<std::vector<std::uint8_t>> pages;
  std::vector<std::vector<std::uint8_t>> dacs;
};
Played play(const std::vector<FrameRecord>& frames, Paths paths) {
  PathsScope scope(paths);
  Played out;
  std::vector<std::uint8_t> page(kPixels, 0);
  std::array<std::uint8_t, 768> dac = host::vga_default_palette();
  for (const FrameRecord& f : frames) {
    engine_fli::decode_frame(f.data, f.chunks, page.data(), dac);
    out.pages.push_back(page);
    out.dacs.emplace_back(dac.begin(), dac.end());
  }
  return out;
}

void expect_alike_both_ways(const std::string& file) {
  const std::vector<FrameRecord> frames = frame_records(file);
  const Played fast = play(frames, Paths::Fast);
  const Played checked = play(frames, Paths::Scalar);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame record " + std::to_string(i + 1));
    ASSERT_TRUE(fast.pages[i] == checked.pages[i]) << "first difference at " << first_difference(fast.pages[i], checked.pages[i]);
    ASSERT_TRUE(fast.dacs[i] == checked.dacs[i]) << "first difference at " << first_difference(fast.dacs[i], checked.dacs[i]);
  }
}

TEST(DecodePaths, EverySampleAnimationDecodesAlikeBothWays) {
  std::vector<std::string> paths = files_in(testing_support::test_data("fli"));
  const std::vector<std::string> hostile = files_in(testing_support::test_data("fli-hostile"));
  const std::vector<std::string> examples = files_in(testing_support::source_dir() + "/examples", ".FLI");
  paths.insert(paths.end(), hostile.begin(), hostile.end());
  paths.insert(paths.end(), examples.begin(), examples.end());
  EXPECT_GE(paths.size(), 11u);  // the four samples, the six hostile files, the example
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    expect_alike_both_ways(testing_support::read_file(path));
  }
}

// A line-delta chunk of `lines` lines from `first` on, its packets of every
// kind and size: close together and far apart, lines that run on into the next
// ones and past the Page's end. Long ones go the fast way.
std::string random_line_delta(std::mt19937& rng, int first, int lines, int most_packets) {
  auto upto = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n + 1)); };
  const int short_skip = upto(2) == 0 ? 2 : 20;  // packets close together, or further apart
  std::string d = le16(first) + le16(lines);
  for (int l = 0; l < lines; ++l) {
    const int packets = upto(most_packets);
    d.push_back(static_cast<char>(packets));
    for (int k = 0; k < packets; ++k) {
      d.push_back(static_cast<char>(rng() % 4 == 0 ? upto(255) : upto(short_skip)));
      const int n = rng() % 8 == 0 ? upto(127) : upto(30);
      if (rng() % 3 == 0) {
        d.push_back(static_cast<char>(-std::max(rng() % 16 == 0 ? 128 : n, 1)));  // a run
        d.push_back(static_cast<char>(rng()));
      } else {
        d.push_back(static_cast<char>(n));
        for (int i = 0; i < n; ++i) d.push_back(static_cast<char>(rng()));
      }
    }
  }
  return d;
}

// An animation of every chunk type, the line-delta chunks long and varied, the
// palette changing, some chunks' data cut short by the frame's end or the next
// chunk's header, and size fields that are too small, too large or padded.
std::string random_animation(std::mt19937& rng) {
  auto upto = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n + 1)); };
  std::vector<std::string> records;
  const int frames = 2 + upto(6);
  for (int f = 0; f <= frames; ++f) {
    std::vector<std::string> chunks;
    if (f == 0) {
      std::string pixels(kPixels, '\0');
      for (char& c : pixels) c = static_cast<char>(rng() % 7 == 0 ? rng() : 0x20 + rng() % 4);
      chunks.push_back(fli::chunk(16, pixels));
    }
    const int n = 1 + upto(3);
    for (int c = 0; c < n; ++c) {
      switch (upto(9)) {
        case 0: chunks.push_back(fli::palette_chunk(upto(63))); break;
        case 1: chunks.push_back(fli::chunk(13, "")); break;
        case 2: {  // byte run: 200 lines of a few packets
          std::string d;
          for (int y = 0; y < 200; ++y) {
            const int packets = upto(3);
            d.push_back(static_cast<char>(packets));
            for (int k = 0; k < packets; ++k) {
              const int size = upto(255) - 128;
              d.push_back(static_cast<char>(size));
              for (int i = 0; i < (size < 0 ? -size : 1); ++i) d.push_back(static_cast<char>(rng()));
            }
          }
          chunks.push_back(fli::chunk(15, d));
          break;
        }
        case 3: {  // a line-delta chunk whose data ends early: its size field still says the whole
          std::string d = random_line_delta(rng, upto(199), 1 + upto(60), 30);
          const std::string whole = fli::chunk(12, d);
          chunks.push_back(whole.substr(0, 6 + rng() % d.size()));
          break;
        }
        case 4: {  // a size field too small, or far beyond the frame
          std::string c12 = fli::chunk(12, random_line_delta(rng, upto(199), 1 + upto(40), 24));
          const std::string size = rng() % 2 ? testing_support::le32(upto(40)) : testing_support::le32(0x7FFFFFF0);
          chunks.push_back(size + c12.substr(4));
          break;
        }
        default: {
          const int first = rng() % 4 == 0 ? 180 + upto(25) : upto(150);
          const int most_packets[] = {3, 8, 16, 24, 60};
          chunks.push_back(fli::chunk(12, random_line_delta(rng, first, 1 + upto(rng() % 5 == 0 ? 3 : 80),
                                                            most_packets[upto(4)])) +
                           std::string(upto(2), '\0'));
        }
      }
    }
    records.push_back(fli::frame(chunks));
  }
  return fli::animation(frames, records);
}

TEST(DecodePaths, BuiltAnimationsDecodeAlikeBothWays) {
  {
    SCOPED_TRACE("three partial frames");
    expect_alike_both_ways(fli::partial_animation());
  }
  std::mt19937 rng(4711);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("random animation " + std::to_string(round));
    expect_alike_both_ways(random_animation(rng));
  }
}

// --- PCX ------------------------------------------------------------------------------

// A picture as the loader makes it, and as the decoder over the file in memory does.
struct Picture {
  std::vector<std::uint8_t> loaded;
  Palette palette{};
  bool complete = false;
  int pending = -1;
  engine_pcx::Decoded decoded;
  std::vector<std::uint8_t> in_memory;
};

using DecodePathsPcx = engine_test::EngineTest;

Picture decode_pcx(engine_test::EngineTest& t, const std::string& file, std::uint8_t transparent, Paths paths) {
  PathsScope scope(paths);
  Picture out;
  t.dir.write("PIC.PCX", file);
  out.loaded.assign(kPixels, 0x3D);  // what a transparent pixel leaves
  EXPECT_EQ(t.run([&] {
              kt_loadpcx(out.loaded.data(), "PIC.PCX", transparent);
              out.palette = kt_palette;
              out.complete = kt_pcxcomplete;
              out.pending = host::dos::pending_error();
            }),
            0);
  out.in_memory.assign(kPixels, 0x3D);
  const std::vector<std::uint8_t> bytes(file.begin(), file.end());
  out.decoded = engine_pcx::decode_image(bytes, 128, std::span<std::uint8_t, 64000>(out.in_memory.data(), kPixels));
  return out;
}

void expect_alike_both_ways(engine_test::EngineTest& t, const std::string& file) {
  for (const std::uint8_t transparent : {std::uint8_t{255}, std::uint8_t{0}}) {
    SCOPED_TRACE("transparent colour " + std::to_string(transparent));
    const Picture fast = decode_pcx(t, file, transparent, Paths::Fast);
    const Picture checked = decode_pcx(t, file, transparent, Paths::Scalar);
    EXPECT_TRUE(fast.loaded == checked.loaded) << "first difference at " << first_difference(fast.loaded, checked.loaded);
    EXPECT_EQ(fast.palette, checked.palette);
    EXPECT_EQ(fast.complete, checked.complete);
    EXPECT_EQ(fast.pending, checked.pending);
    EXPECT_EQ(fast.decoded.pixels, checked.decoded.pixels);
    EXPECT_EQ(fast.decoded.end, checked.decoded.end);
    EXPECT_TRUE(fast.in_memory == checked.in_memory)
        << "first difference at " << first_difference(fast.in_memory, checked.in_memory);
  }
}

TEST_F(DecodePathsPcx, EverySamplePictureDecodesAlikeBothWays) {
  std::vector<std::string> paths = files_in(testing_support::test_data("pcx"));
  paths.push_back(testing_support::source_dir() + "/examples/SHEET.PCX");
  EXPECT_GE(paths.size(), 5u);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string file = testing_support::read_file(path);
    expect_alike_both_ways(*this, file);
    // Cut short: in its first block, at a block's end, and anywhere in the image data.
    for (const std::size_t cut : {std::size_t{700}, std::size_t{2048}, file.size() / 3, file.size() - 769}) {
      SCOPED_TRACE("cut after byte " + std::to_string(cut));
      expect_alike_both_ways(*this, file.substr(0, std::min(cut, file.size())));
    }
  }
}

TEST_F(DecodePathsPcx, BuiltPicturesDecodeAlikeBothWays) {
  std::mt19937 rng(815);
  std::vector<std::string> files;
  {  // a sprite sheet: outlines, filled boxes and a photo-like patch
    testing_support::Sheet sheet;
    sheet.frame(10, 10, 60, 40, 255);
    sheet.fill(11, 11, 59, 39, 0xC7);
    sheet.frame(100, 20, 101, 21, 3);
    for (int y = 120; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) sheet.set(x, y, static_cast<std::uint8_t>(rng() % 5 == 0 ? rng() : 0xC0 + rng() % 3));
    }
    files.push_back(sheet.pcx());
  }
  // Streams of any mix of codes, count bytes on every place of the blocks and
  // the windows; runs that cross rows and pass the last pixel.
  for (int round = 0; round < 12; ++round) {
    std::string file = testing_support::Sheet().pcx().substr(0, 128);
    const unsigned counts = 2 + round % 5;
    while (file.size() < 90000) {
      const auto r = static_cast<std::uint32_t>(rng());
      file.push_back(static_cast<char>(r % counts == 0 ? 0xC0 + (r >> 8) % 64 : (r >> 8) % 0xC1));
    }
    files.push_back(file.substr(0, 128 + rng() % (file.size() - 128)));
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE("picture " + std::to_string(f));
    expect_alike_both_ways(*this, files[f]);
  }
}

}  // namespace
