// The FLI player: frame counting and the loop through the ring frame, the chunk
// types, chunk padding and sizes, oversized frames, archive members, the frame
// period, files without frames, hostile files, and the sample animations against
// an independent decoder's pictures and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "engine/engine.h"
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

// --- MD5 (RFC 1321), for comparing pictures with the committed references ------

std::string md5_hex(const std::uint8_t* data, std::size_t n) {
  static const std::uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                            14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  std::vector<std::uint8_t> msg(data, data + n);
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  const std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
  for (int i = 0; i < 8; ++i) msg.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t off = 0; off < msg.size(); off += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t* p = &msg[off + 4 * static_cast<std::size_t>(i)];
      w[i] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      if (i < 16) f = (b & c) | (~b & d), g = i;
      else if (i < 32) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
      else if (i < 48) f = b ^ c ^ d, g = (3 * i + 5) % 16;
      else f = c ^ (b | ~d), g = (7 * i) % 16;
      std::uint32_t t = d;
      d = c;
      c = b;
      std::uint32_t x = a + f + k[i] + w[g];
      b = b + (x << r[i] | x >> (32 - r[i]));
      a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
  }
  std::string out;
  char hex[3];
  for (std::uint32_t v : h) {
    for (int i = 0; i < 4; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", (v >> (8 * i)) & 0xFF);
      out += hex;
    }
  }
  return out;
}

TEST(FliMd5, KnownDigests) {
  EXPECT_EQ(md5_hex(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
  const std::string abc = "abc";
  EXPECT_EQ(md5_hex(reinterpret_cast<const std::uint8_t*>(abc.data()), 3), "900150983cd24fb0d6963f7d28e17f72");
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(md5_hex(reinterpret_cast<const std::uint8_t*>(fox.data()), fox.size()), "9e107d9d372bb6826bd81d3542a419d6");
}

// --- Builders of FLI bytes ---------------------------------------------------------

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// A chunk: size (the header included, plus pad bytes), type, data, pad. A size
// other than -1 is written as given.
std::string chunk(int type, const std::string& data, int pad = 0, std::int64_t size = -1) {
  std::int64_t real = 6 + static_cast<std::int64_t>(data.size()) + pad;
  return le32(size < 0 ? real : size) + le16(type) + data + std::string(static_cast<std::size_t>(pad), '\0');
}

// A frame record: size (header included), F1FAh, chunk count, 8 reserved bytes.
// count -1: the number of chunks given. size -1: the real size.
std::string frame(const std::vector<std::string>& chunks, int count = -1, std::int64_t size = -1) {
  std::string body;
  for (const std::string& c : chunks) body += c;
  std::int64_t real = 16 + static_cast<std::int64_t>(body.size());
  return le32(size < 0 ? real : size) + le16(0xF1FA) + le16(count < 0 ? static_cast<int>(chunks.size()) : count) +
         std::string(8, '\0') + body;
}

// The 128-byte file header and the frame records (frames + 1 of them, the ring frame last).
std::string animation(int frames, const std::vector<std::string>& records, int speed = 5) {
  std::string body;
  for (const std::string& r : records) body += r;
  std::string h = le32(128 + static_cast<std::int64_t>(body.size())) + le16(0xAF11) + le16(frames) + le16(320) +
                  le16(200) + le16(8) + le16(0) + le16(speed);
  h.resize(128, '\0');
  return h + body;
}

// Type 11: packets of (skip, count byte, 3 x count colour bytes).
struct PalettePacket {
  int skip;
  int count_byte;
  std::string rgb;
};
std::string color64(const std::vector<PalettePacket>& packets) {
  std::string d = le16(static_cast<int>(packets.size()));
  for (const PalettePacket& p : packets) d += bytes({p.skip, p.count_byte}) + p.rgb;
  return chunk(11, d);
}

// A packet of a line: skip (line delta only), size byte, data.
struct LinePacket {
  int skip;
  int size;  // signed
  std::string data;
};
std::string line_delta_data(int first, const std::vector<std::vector<LinePacket>>& lines) {
  std::string d = le16(first) + le16(static_cast<int>(lines.size()));
  for (const auto& line : lines) {
    d.push_back(static_cast<char>(line.size()));
    for (const LinePacket& p : line) d += bytes({p.skip, p.size & 0xFF}) + p.data;
  }
  return d;
}
std::string line_delta(int first, const std::vector<std::vector<LinePacket>>& lines, int pad = 0) {
  return chunk(12, line_delta_data(first, lines), pad);
}

// Type 15 over 200 lines; lines past those given have no packets.
std::string byte_run(const std::vector<std::vector<LinePacket>>& lines) {
  std::string d;
  for (int y = 0; y < 200; ++y) {
    if (static_cast<std::size_t>(y) < lines.size()) {
      const auto& line = lines[static_cast<std::size_t>(y)];
      d.push_back(static_cast<char>(line.size()));
      for (const LinePacket& p : line) d += bytes({p.size & 0xFF}) + p.data;
    } else {
      d.push_back('\0');
    }
  }
  return chunk(15, d);
}

std::string black() { return chunk(13, ""); }
std::string copy(const std::vector<std::uint8_t>& pixels) {
  return chunk(16, std::string(pixels.begin(), pixels.end()));
}

// A frame marked by one pixel: (0, 0) gets the colour id.
std::string marked_frame(int id) { return frame({line_delta(0, {{{0, 1, bytes({id})}}})}); }

std::vector<std::uint8_t> test_picture(int seed) {
  std::vector<std::uint8_t> p(kPixels);
  for (std::size_t i = 0; i < kPixels; ++i) p[i] = static_cast<std::uint8_t>((i * 7 + i / 320 * 13 + static_cast<std::size_t>(seed)) % 251 + 1);
  return p;
}

// --- Running the player ----------------------------------------------------------

struct Shot {
  std::uint16_t frame;
  bool end;
  std::uint16_t plays;
  std::vector<std::uint8_t> screen;
  Palette dac;
};

Shot shot() {
  Shot s{kt_fliframe, kt_fliend, kt_fliplays, std::vector<std::uint8_t>(kt_screen, kt_screen + kPixels), {}};
  std::copy(host::machine().dac.rgb.begin(), host::machine().dac.rgb.end(), s.dac.begin());
  return s;
}

struct Fli : EngineTest {
  // Every run is a fresh program on a machine just switched on: its heap holds
  // no work Pages from the run before.
  int run(std::function<void()> body) {
    hm.m.heap = host::Heap{};
    hm.m.vga.fill(0);
    hm.m.power_on(false);
    return EngineTest::run(std::move(body));
  }

  // Plays calls frames of the named animation after start-up; a shot after each.
  // before runs after start-up, before the animation is opened.
  std::vector<Shot> play(const std::string& name, int calls, const std::function<void()>& before = {},
                         int* code = nullptr) {
    std::vector<Shot> shots;
    int c = run([&] {
      OZR_init();
      if (before) before();
      kt_setfli(10, 1, 0);
      kt_openfli(name);
      for (int i = 0; i < calls; ++i) {
        kt_nextframe();
        shots.push_back(shot());
      }
    });
    if (code != nullptr) *code = c;
    else EXPECT_EQ(c, 0);
    if (static_cast<int>(shots.size()) != calls) ADD_FAILURE() << "the program ended after " << shots.size() << " frames";
    shots.resize(static_cast<std::size_t>(calls));
    return shots;
  }
};

// --- Frame counting and the loop -----------------------------------------------------

TEST_F(Fli, FrameNumbersEndFlagAndPlaysFollowTheRingFrameLoop) {
  struct Step {
    int frame;
    bool end;
    int plays;
    int marker;  // pixel (0, 0): frame id, 90 for the ring frame
  };
  struct Case {
    int frames;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {3,
       {{1, false, 0, 1}, {2, false, 0, 2}, {3, true, 1, 3}, {1, false, 1, 90}, {2, false, 1, 2}, {3, true, 2, 3},
        {1, false, 2, 90}, {2, false, 2, 2}}},
      // One frame: every call ends the animation; from the second on, the ring frame again and again.
      {1, {{1, true, 1, 1}, {1, true, 2, 90}, {1, true, 3, 90}, {1, true, 4, 90}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("frame count " + std::to_string(c.frames));
    std::vector<std::string> records;
    for (int i = 1; i <= c.frames; ++i) records.push_back(marked_frame(i));
    records.push_back(marked_frame(90));
    dir.write("LOOP.FLI", animation(c.frames, records));
    std::vector<Shot> shots = play("loop.fli", static_cast<int>(c.steps.size()));
    ASSERT_EQ(shots.size(), c.steps.size());
    for (std::size_t i = 0; i < shots.size(); ++i) {
      SCOPED_TRACE("call " + std::to_string(i + 1));
      EXPECT_EQ(shots[i].frame, c.steps[i].frame);
      EXPECT_EQ(shots[i].end, c.steps[i].end);
      EXPECT_EQ(shots[i].plays, c.steps[i].plays);
      EXPECT_EQ(shots[i].screen[0], c.steps[i].marker);
    }
  }
}

TEST_F(Fli, OpeningAgainStartsAfreshEvenAfterTheEnd) {
  dir.write("ONE.FLI", animation(1, {marked_frame(7), marked_frame(8)}));
  dir.write("TWO.FLI", animation(2, {marked_frame(21), marked_frame(22), marked_frame(23)}));
  std::vector<int> seen;
  ASSERT_EQ(run([&] {
              OZR_init();
              kt_setfli(10, 1, 0);
              kt_openfli("ONE.FLI");
              kt_nextframe();
              kt_nextframe();
              EXPECT_TRUE(kt_fliend);
              EXPECT_EQ(kt_fliplays, 2);
              kt_openfli("TWO.FLI");  // while ONE.FLI is still open
              EXPECT_EQ(kt_fliframe, 0);
              EXPECT_FALSE(kt_fliend);
              EXPECT_EQ(kt_fliplays, 0);
              EXPECT_EQ(engine_fli::frame_count(), 2);
              for (int i = 0; i < 4; ++i) {
                kt_nextframe();
                seen.push_back(kt_screen[0]);
              }
              kt_openfli("ONE.FLI");  // the same animation again from its first frame
              kt_nextframe();
              seen.push_back(kt_screen[0]);
            }),
            0);
  EXPECT_EQ(seen, (std::vector<int>{21, 22, 23, 22, 7}));
}

TEST_F(Fli, FramesOfSixteenBytesChangeNothingButCount) {
  // Frame 2 has a chunk count of 3 but no data; frame 3 must still be found.
  std::vector<std::uint8_t> pic = test_picture(3);
  dir.write("GAP.FLI", animation(3, {frame({color64({{0, 1, bytes({1, 2, 3})}}), copy(pic)}), frame({}, 3),
                                     marked_frame(44), frame({})}));
  std::vector<Shot> shots = play("GAP.FLI", 4);
  EXPECT_EQ(shots[1].frame, 2);
  EXPECT_EQ(shots[1].screen, shots[0].screen);
  EXPECT_EQ(shots[1].dac, shots[0].dac);
  EXPECT_EQ(shots[2].screen[0], 44);
  EXPECT_EQ(shots[2].screen[1], pic[1]);
  EXPECT_TRUE(shots[2].end);
  EXPECT_EQ(shots[3].screen, shots[2].screen);  // the empty ring frame
}

// --- Chunk types ------------------------------------------------------------------

TEST_F(Fli, PalettePacketsSkipWrapAndCountZeroMeans256) {
  std::string all;  // 256 colours of distinct values; the DAC keeps the low 6 bits
  for (int i = 0; i < 768; ++i) all.push_back(static_cast<char>((i * 5 + 3) & 0xFF));
  std::string twelve = bytes({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21});
  std::string thirty = std::string(30, '\x2A');
  const std::string f1 = frame({color64({{0, 0, all}})});
  // skip 5 count 2, skip 3 count 1: colours 5, 6 and 10. skip 240 (index 251) count 10:
  // colours 251..255 and, through the DAC's own wrap, 0..4; then the index is
  // (251 + 10) mod 256 = 5, and skip 0 count 1 sets colour 5 again.
  const std::string f2 = frame({color64({{5, 2, twelve.substr(0, 6)},
                                         {3, 1, twelve.substr(6, 3)},
                                         {240, 10, thirty},
                                         {0, 1, bytes({60, 61, 62})}})});
  dir.write("PAL.FLI", animation(2, {f1, f2, frame({})}));
  std::vector<Shot> shots = play("PAL.FLI", 2);
  Palette want{};
  for (int i = 0; i < 768; ++i) want[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(all[static_cast<std::size_t>(i)] & 0x3F);
  EXPECT_EQ(shots[0].dac, want);
  for (int i = 0; i < 3; ++i) want[6 * 3 + i] = static_cast<std::uint8_t>(13 + i);
  for (int i = 0; i < 3; ++i) want[10 * 3 + i] = static_cast<std::uint8_t>(16 + i);
  for (int c : {251, 252, 253, 254, 255, 0, 1, 2, 3, 4}) {
    for (int i = 0; i < 3; ++i) want[static_cast<std::size_t>(c * 3 + i)] = 0x2A;
  }
  for (int i = 0; i < 3; ++i) want[5 * 3 + i] = static_cast<std::uint8_t>(60 + i);
  EXPECT_EQ(shots[1].dac, want);
  EXPECT_EQ(std::count(shots[1].screen.begin(), shots[1].screen.end(), 0), static_cast<long>(kPixels));
}

TEST_F(Fli, LineDeltaSkipsCopiesFillsAndStepsByWholeLines) {
  std::vector<std::uint8_t> pic = test_picture(1);
  const std::string f1 = frame({copy(pic)});
  const std::string f2 = frame({line_delta(10, {
                                                   {{5, 3, bytes({101, 102, 103})}, {2, -4, bytes({9})}},
                                                   {},  // a line without packets
                                                   {{0, -128, bytes({7})}},  // size byte 80h: 128 pixels
                                                   // packets past the line's end run into the next line,
                                                   // and the next line still starts 320 bytes on
                                                   {{250, 100, std::string(100, '\x33')}},
                                                   {{1, 1, bytes({77})}},
                                               })});
  dir.write("LC.FLI", animation(2, {f1, f2, frame({})}));
  std::vector<Shot> shots = play("LC.FLI", 2);
  ASSERT_EQ(shots[0].screen, pic);
  std::vector<std::uint8_t> want = pic;
  auto at = [](int x, int y) { return static_cast<std::size_t>(y * 320 + x); };
  want[at(5, 10)] = 101, want[at(6, 10)] = 102, want[at(7, 10)] = 103;
  for (int x = 10; x < 14; ++x) want[at(x, 10)] = 9;
  for (int x = 0; x < 128; ++x) want[at(x, 12)] = 7;
  for (std::size_t i = 0; i < 100; ++i) want[at(250, 13) + i] = 0x33;  // into row 14
  want[at(1, 14)] = 77;
  EXPECT_EQ(shots[1].screen, want);
}

TEST_F(Fli, ByteRunFillsAndCopiesAlways200LinesAndCountsNoWidth) {
  std::vector<std::vector<LinePacket>> lines(200);
  lines[0] = {{0, 3, bytes({5})}, {0, -2, bytes({6, 8})}};
  lines[1] = {{0, 127, bytes({4})}, {0, 127, bytes({4})}, {0, 127, bytes({4})}};  // 381 pixels: into row 2
  lines[2] = {{0, 2, bytes({1})}};
  lines[199] = {{0, -3, bytes({31, 32, 33})}, {0, 127, bytes({3})}, {0, 127, bytes({3})}, {0, 127, bytes({3})}};
  std::vector<std::uint8_t> pic = test_picture(2);
  dir.write("BRUN.FLI", animation(1, {frame({copy(pic), byte_run(lines)}), frame({})}));
  std::vector<Shot> shots = play("BRUN.FLI", 1);
  std::vector<std::uint8_t> want = pic;
  want[0] = want[1] = want[2] = 5, want[3] = 6, want[4] = 8;
  for (std::size_t i = 0; i < 381; ++i) want[320 + i] = 4;
  want[640] = want[641] = 1;  // row 2 starts over at its own start
  want[199 * 320] = 31, want[199 * 320 + 1] = 32, want[199 * 320 + 2] = 33;
  for (std::size_t i = 199 * 320 + 3; i < kPixels; ++i) want[i] = 3;  // cut at the last pixel
  EXPECT_EQ(shots[0].screen, want);
}

TEST_F(Fli, BlackAndCopyChunksSetTheWholePage) {
  std::vector<std::uint8_t> pic = test_picture(4);
  dir.write("BC.FLI", animation(2, {frame({copy(pic)}), frame({black()}), frame({})}));
  std::vector<Shot> shots = play("BC.FLI", 2);
  EXPECT_EQ(shots[0].screen, pic);
  EXPECT_EQ(shots[1].screen, std::vector<std::uint8_t>(kPixels, 0));
}

// --- Chunk sizes, padding and unknown chunks ----------------------------------

TEST_F(Fli, ChunkSizeFindsTheNextChunkWhenItIsSaneElseTheDecodedLength) {
  const std::string colour = color64({{0, 1, bytes({40, 41, 42})}});
  const std::string lc = line_delta(0, {{{3, 1, bytes({66})}}});
  const std::string drawn = line_delta_data(0, {{{0, 1, bytes({55})}}});
  struct Case {
    const char* what;
    std::string first;  // chunks before the line delta and the palette
    int chunks;
  };
  const Case cases[] = {
      {"line delta padded by one byte", chunk(12, drawn, 1), 1},
      {"line delta padded by five bytes", chunk(12, drawn, 5), 1},
      {"size field 0: what the decoding consumed", chunk(12, drawn, 0, 0), 1},
      {"size field below the header", chunk(12, drawn, 0, 3), 1},
      // A size that ends inside the chunk's own data: the next header is past the
      // data decoded, not read from the middle of it.
      {"size field shorter than the data", chunk(12, drawn, 0, 8), 1},
      {"size field of the header alone", chunk(12, drawn, 0, 6), 1},
      {"size field beyond the frame", chunk(12, drawn, 0, 0x7FFFFFF0), 1},
      {"a 256-level palette chunk passed over", chunk(4, le16(1) + bytes({0, 0}) + std::string(768, '\x3F')) + chunk(12, drawn), 2},
      {"a postage stamp passed over with its padding", chunk(18, std::string(41, '\x12'), 1) + chunk(12, drawn), 2},
      {"a black chunk with padding", chunk(13, "", 2) + chunk(12, drawn), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("PAD.FLI", animation(1, {frame({c.first + lc + colour}, c.chunks + 2), frame({})}));
    std::vector<Shot> shots = play("PAD.FLI", 1);
    EXPECT_EQ(shots[0].screen[0], 55);
    EXPECT_EQ(shots[0].screen[3], 66);
    EXPECT_EQ(shots[0].dac[0], 40);
    EXPECT_EQ(shots[0].dac[2], 42);
    for (std::size_t i = 3; i < 768; ++i) {  // the 256-level palette did not reach the DAC
      ASSERT_EQ(shots[0].dac[i], host::vga_default_palette()[i]) << i;
    }
  }
}

TEST_F(Fli, FrameLargerThanTheBlockIsPassedOverBeyondIt) {
  // 64000 copy bytes, then 7000 bytes of padding chunk: 71022 bytes of chunk data.
  std::vector<std::uint8_t> pic = test_picture(5);
  const std::string big = frame({copy(pic), chunk(18, std::string(7000, '\x01'))});
  ASSERT_GT(big.size() - 16, 65535u);
  dir.write("BIG.FLI", animation(2, {big, marked_frame(99), frame({})}));
  std::vector<Shot> shots = play("BIG.FLI", 2);
  EXPECT_EQ(shots[0].screen, pic);
  EXPECT_EQ(shots[1].screen[0], 99);  // the second frame header was found
  EXPECT_EQ(shots[1].screen[1], pic[1]);
}

TEST_F(Fli, CutAtTheEndOfTheFileAndThePageNeverOutside) {
  // Runs and lines beyond the page, and chunk data that end before the decoding
  // does: whatever fits is drawn, nothing else.
  std::vector<std::uint8_t> pic = test_picture(6);
  const std::string beyond = frame({line_delta(199, {{{200, -128, bytes({8})}}, {{0, 5, "abcde"}}}),
                                    line_delta(65535, {{{0, -5, bytes({9})}}}),
                                    chunk(11, le16(1) + bytes({0, 2, 1, 2, 3, 4}))});  // 2 colours, 4 bytes
  dir.write("CUT.FLI", animation(2, {frame({copy(pic)}), beyond, frame({})}));
  std::vector<Shot> shots = play("CUT.FLI", 2);
  std::vector<std::uint8_t> want = pic;
  for (std::size_t i = 199 * 320 + 200; i < kPixels; ++i) want[i] = 8;
  EXPECT_EQ(shots[1].screen, want);
  EXPECT_EQ(shots[1].dac[0], 1);
  EXPECT_EQ(shots[1].dac[3], 4);
  EXPECT_EQ(shots[1].dac[4], shots[0].dac[4]);  // the fifth byte was not there
}

TEST_F(Fli, TruncatedFileLeavesError100PendingAndPlaysOn) {
  std::vector<std::uint8_t> pic = test_picture(7);
  std::string file = animation(2, {frame({copy(pic)}), marked_frame(12), frame({})});
  file.resize(128 + 16 + 6 + 30000);  // the copy chunk ends early
  dir.write("TRUNC.FLI", file);
  int pending = -1;
  std::vector<std::uint8_t> first;
  ASSERT_EQ(run([&] {
              OZR_init();
              kt_setfli(10, 1, 0);
              kt_openfli("TRUNC.FLI");
              kt_nextframe();
              pending = dos::pending_error();
              first.assign(kt_screen, kt_screen + kPixels);
              for (int i = 0; i < 20; ++i) kt_nextframe();
            }),
            0);
  EXPECT_EQ(pending, 100);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 30000, pic.begin()));
  EXPECT_EQ(std::count(first.begin() + 30000, first.end(), 0), static_cast<long>(kPixels - 30000));
}

// --- Period, archive, files without frames -----------------------------------------

TEST_F(Fli, PeriodFFFFhIsTakenFromTheFileOnceAndKept) {
  dir.write("S5.FLI", animation(1, {marked_frame(1), frame({})}, 5));
  dir.write("S7.FLI", animation(1, {marked_frame(1), frame({})}, 7));
  dir.write("S2000.FLI", animation(1, {marked_frame(1), frame({})}, 2000));
  std::vector<std::uint16_t> periods;
  std::vector<std::int32_t> due_offsets;
  ASSERT_EQ(run([&] {
              OZR_init();
              auto step = [&](const char* name) {
                kt_openfli(name);
                kt_nextframe();
                periods.push_back(engine_fli::period());
                due_offsets.push_back(engine_fli::due_time() - kt_timestamp);
              };
              kt_setfli(0xFFFF, 0x1234, 0x56);
              EXPECT_EQ(engine_fli::stored_value(), 0x1234);
              EXPECT_EQ(engine_fli::stored_flag(), 0x56);
              step("S5.FLI");   // 5 * 65
              step("S7.FLI");   // kept: not FFFFh any more
              kt_setfli(10, 0, 0);
              step("S7.FLI");
              kt_setfli(0xFFFF, 0, 0);
              step("S2000.FLI");  // 130000 kept to 16 bits: 64464, taken as signed for the due time
            }),
            0);
  EXPECT_EQ(periods, (std::vector<std::uint16_t>{325, 325, 10, 64464}));
  EXPECT_EQ(due_offsets, (std::vector<std::int32_t>{325, 325, 10, 64464 - 65536}));
}

TEST_F(Fli, AnimationInsideAnArchiveWrapsToItsOwnSecondFrame) {
  const std::string fli = animation(3, {frame({color64({{0, 1, bytes({1, 2, 3})}}), black()}), marked_frame(2),
                                        marked_frame(3), marked_frame(90)});
  const std::string junk(300, '\x5A');
  // Two entries (count, then 21 bytes each: name length, 12 name bytes, size, offset).
  auto entry = [](const std::string& name, std::size_t size, std::size_t offset) {
    std::string e = bytes({static_cast<int>(name.size())}) + name;
    e.resize(13, '\0');
    return e + le32(static_cast<std::int64_t>(size)) + le32(static_cast<std::int64_t>(offset));
  };
  const std::size_t data = 2 + 2 * 21;
  dir.write("GAME.WAD", le16(2) + entry("JUNK.DAT", junk.size(), data) +
                            entry("ANIM.FLI", fli.size(), data + junk.size()) + junk + fli + junk);
  dir.write("ANIM.FLI", animation(1, {marked_frame(200), frame({})}));  // never read with the archive in use
  std::vector<Shot> shots = play("anim.fli", 7, [] { kt_usewad("GAME.WAD"); });
  std::vector<int> markers;
  for (const Shot& s : shots) markers.push_back(s.screen[0]);
  EXPECT_EQ(markers, (std::vector<int>{0, 2, 3, 90, 2, 3, 90}));
  EXPECT_EQ(shots[4].frame, 2);
  EXPECT_EQ(shots[6].frame, 1);
  EXPECT_EQ(shots[6].plays, 2);
  EXPECT_EQ(shots[0].dac[2], 3);
}

TEST_F(Fli, NoFramesEndsTheProgramWithWrongFileType) {
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"frame count 0", animation(0, {marked_frame(1)})},
      {"an empty file", ""},
      {"seven bytes", std::string("\x10\x00\x00\x00\x11\xAF\x05", 7)},
  };
  dir.write("GOOD.FLI", animation(5, {marked_frame(1)}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("zero.fli", c.file);
    int code = run([&] {
      OZR_init();
      kt_setfli(10, 1, 0);
      kt_openfli("GOOD.FLI");  // a header with 5 frames read before: nothing of it carries over
      kt_openfli("zero.fli");
      ADD_FAILURE() << "kt_openfli returned";
    });
    EXPECT_EQ(code, 4);
    engine_test::expect_fatal_report(hm, "kt_openfli", 4, "Wrong file type.", "ZERO.FLI");
  }
}

TEST_F(Fli, MissingAnimationIsReportedByTheLookup) {
  int code = run([] {
    OZR_init();
    kt_openfli("nothere.fli");
  });
  EXPECT_EQ(code, 2);
  engine_test::expect_fatal_report(hm, "kt_checkfile", 2, "File does not exist.", "NOTHERE.FLI");
}

TEST_F(Fli, NextFrameWithoutAnAnimationDoesNothing) {
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> after;
  ASSERT_EQ(run([&] {
              OZR_init();
              kt_clearpage(kt_screen, 6);
              before.assign(kt_screen, kt_screen + kPixels);
              kt_nextframe();
              after.assign(kt_screen, kt_screen + kPixels);
              EXPECT_EQ(kt_fliframe, 0);
              EXPECT_EQ(dos::pending_error(), 0);
            }),
            0);
  EXPECT_EQ(before, after);
}

// --- The decoder with a DAC of its own ----------------------------------------------

// One frame's chunks decoded twice from the same Page and colours: through the
// machine's DAC ports, and into a copy of the DAC's components.
struct BothDacs {
  std::vector<std::uint8_t> machine_page, copy_page;
  Palette machine_dac{}, copy_dac{};
};
BothDacs decode_with_both_dacs(const std::vector<std::uint8_t>& frame_data, std::uint16_t count,
                               const std::vector<std::uint8_t>& page, const Palette& dac) {
  BothDacs out{page, page, {}, dac};
  host::HeadlessMachine m;
  host::MachineScope scope(m.m);
  std::copy(dac.begin(), dac.end(), m.m.dac.rgb.begin());
  engine_fli::decode_frame(frame_data, count, out.machine_page.data());
  std::copy(m.m.dac.rgb.begin(), m.m.dac.rgb.end(), out.machine_dac.begin());
  engine_fli::decode_frame(frame_data, count, out.copy_page.data(), out.copy_dac);
  return out;
}

std::vector<std::uint8_t> frame_data_of(const std::string& frame_record) {
  return std::vector<std::uint8_t>(frame_record.begin() + 16, frame_record.end());
}

TEST(FliDecoder, ADacCopyTakesTheColoursAsTheMachineDacDoes) {
  std::string all;  // values above 63: the DAC keeps the low 6 bits
  for (int i = 0; i < 768; ++i) all.push_back(static_cast<char>((i * 5 + 3) & 0xFF));
  std::string all_kept;
  for (char v : all) all_kept.push_back(static_cast<char>(v & 0x3F));
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::pair<int, std::string>> want;  // components from the first one given; the rest as before
  };
  const Case cases[] = {
      {"count 0 is all 256 colours", {color64({{0, 0, all}})}, {{0, all_kept}}},
      {"skips add to the colour index",
       {color64({{5, 2, bytes({1, 2, 3, 4, 5, 6})}, {3, 1, bytes({7, 8, 9})}})},
       {{15, bytes({1, 2, 3, 4, 5, 6})}, {30, bytes({7, 8, 9})}}},
      // Colour 254 on: its components and colour 255's, then colour 0's through the wrap.
      {"the components wrap from colour 255 to colour 0",
       {color64({{254, 3, bytes({61, 62, 63, 64, 65, 66, 67, 68, 69})}})},
       {{762, bytes({61, 62, 63, 0, 1, 2})}, {0, bytes({3, 4, 5})}}},
      {"the index wraps as a byte: 251 + 10 is colour 5",
       {color64({{251, 10, std::string(30, '\x2A')}, {0, 1, bytes({60, 61, 62})}})},
       {{753, std::string(15, '\x2A')}, {0, std::string(15, '\x2A') + bytes({60, 61, 62})}}},
      {"a packet cut short writes what is there", {chunk(11, le16(1) + bytes({1, 2, 40, 41, 42, 43}))},
       {{3, bytes({40, 41, 42, 43})}}},
      {"two palette chunks with a picture between",
       {color64({{0, 1, bytes({10, 11, 12})}}), line_delta(0, {{{0, 1, bytes({9})}}}),
        color64({{1, 1, bytes({20, 21, 22})}})},
       {{0, bytes({10, 11, 12, 20, 21, 22})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Palette before;
    before.fill(0x11);
    const std::string record = frame(c.chunks);
    const BothDacs got = decode_with_both_dacs(frame_data_of(record), static_cast<std::uint16_t>(c.chunks.size()),
                                               std::vector<std::uint8_t>(kPixels, 0), before);
    Palette want = before;
    for (const auto& [first, values] : c.want) {
      std::copy(values.begin(), values.end(), want.begin() + first);
    }
    EXPECT_EQ(got.copy_dac, want);
    EXPECT_EQ(got.machine_dac, want);
    EXPECT_EQ(got.copy_page, got.machine_page);
  }
}

// --- Hostile data ------------------------------------------------------------------

TEST_F(Fli, HostileFilesEndInBoundedTime) {
  const std::string dir_path = testing_support::test_data("fli-hostile");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_path)) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    ++files;
    const std::string data = testing_support::read_file(e.path().string());
    dir.write("HOSTILE.FLI", data);
    int calls = 0;
    int code = run([&] {
      OZR_init();
      kt_setfli(0xFFFF, 1, 0);
      kt_openfli("HOSTILE.FLI");
      const int limit = 3 * (engine_fli::frame_count() + 1);
      while (calls < limit) {
        kt_nextframe();
        ++calls;
      }
    });
    EXPECT_TRUE(code == 0 || code == 4) << code;
    // And every frame record the file holds, decoded from spans of exactly its
    // bytes into a Page of exactly 64000 (the sanitizers watch both ends).
    for (std::size_t at = 128; at + 16 <= data.size();) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(data.data() + at);
      const std::uint32_t size = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
      const std::size_t n = std::min<std::size_t>(size < 16 ? 0 : size - 16, data.size() - at - 16);
      std::vector<std::uint8_t> frame_data(p + 16, p + 16 + n);
      auto page = std::make_unique<std::uint8_t[]>(kPixels);
      host::HeadlessMachine m;
      host::MachineScope scope(m.m);
      engine_fli::decode_frame(frame_data, static_cast<std::uint16_t>(p[6] | p[7] << 8), page.get());
      if (size < 16) break;
      at += 16 + n;
    }
  }
  EXPECT_EQ(files, 6);
}

TEST(FliDecoder, RandomChunkDataStaysInsideFrameAndPage) {
  // Chunk headers of every type with random sizes and data, each frame decoded
  // twice: once with zero bytes around it, once with FFh bytes. The same
  // pictures and colours both times show that no byte outside the frame was
  // read; the guard bytes around the Page and the DAC, still whole, that none
  // outside them was written.
  constexpr std::size_t kGuard = 512;
  constexpr std::uint8_t kGuardByte = 0xA5;
  const int types[] = {11, 12, 13, 15, 16, 4, 7, 18};
  for (const engine_fast::Paths paths : engine_test::kBothWays) {
    SCOPED_TRACE(engine_test::name_of(paths));
    engine_test::PathsScope scope(paths);
    std::mt19937 rng(1234);
    std::vector<std::uint8_t> page_a(kGuard + kPixels + kGuard, kGuardByte);
    for (std::size_t i = kGuard; i < kGuard + kPixels; ++i) page_a[i] = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> page_b = page_a;
    std::vector<std::uint8_t> dac_a(kGuard + 768 + kGuard, kGuardByte);
    std::vector<std::uint8_t> dac_b = dac_a;
    for (int round = 0; round < 3000; ++round) {
      std::string body;
      const int chunks = 1 + static_cast<int>(rng() % 4);
      for (int c = 0; c < chunks; ++c) {
        std::string d(rng() % (round % 50 == 0 ? 70000 : 400), '\0');
        for (char& ch : d) ch = static_cast<char>(rng() & (round % 3 == 0 ? 0x0F : 0xFF));
        std::int64_t size = rng() % 3 == 0 ? static_cast<std::int64_t>(rng()) : -1;
        body += chunk(types[rng() % 8], d, 0, size);
      }
      body.resize(body.size() - rng() % std::min<std::size_t>(body.size(), 20));
      const auto count = static_cast<std::uint16_t>(rng() % 8);
      auto decode_between = [&](std::uint8_t around, std::vector<std::uint8_t>& page, std::vector<std::uint8_t>& dac) {
        std::vector<std::uint8_t> held(kGuard, around);
        held.insert(held.end(), body.begin(), body.end());
        held.insert(held.end(), kGuard, around);
        engine_fli::decode_frame(std::span<const std::uint8_t>(held.data() + kGuard, body.size()), count,
                                 page.data() + kGuard, std::span<std::uint8_t, 768>(dac.data() + kGuard, 768));
      };
      decode_between(0x00, page_a, dac_a);
      decode_between(0xFF, page_b, dac_b);
      SCOPED_TRACE("round " + std::to_string(round));
      ASSERT_TRUE(page_a == page_b) << "the bytes around the frame changed the picture";
      ASSERT_TRUE(dac_a == dac_b) << "the bytes around the frame changed the colours";
      for (const auto* guarded : {&page_a, &dac_a}) {
        ASSERT_TRUE(std::all_of(guarded->begin(), guarded->begin() + kGuard, [](std::uint8_t v) { return v == kGuardByte; }));
        ASSERT_TRUE(std::all_of(guarded->end() - kGuard, guarded->end(), [](std::uint8_t v) { return v == kGuardByte; }));
      }
    }
  }
}

// Line-delta data decoded by the rules written out plainly: whatever the packets
// say, every line starts 320 pixels after the previous one, writes past the
// Page's end are dropped, and a chunk cut short ends in the middle of a packet
// with what it still holds.
void plain_line_delta(std::vector<std::uint8_t>& page, const std::string& d) {
  std::size_t pos = 0;
  bool ok = true;
  auto next = [&]() -> int {
    if (!ok || pos >= d.size()) {
      ok = false;
      return 0;
    }
    return static_cast<std::uint8_t>(d[pos++]);
  };
  const int first = next() | next() << 8;
  const int lines = next() | next() << 8;
  for (int l = 0; l < lines && ok; ++l) {
    std::size_t at = static_cast<std::size_t>(first + l) * 320;
    const int packets = next();
    for (int k = 0; k < packets && ok; ++k) {
      at += static_cast<std::size_t>(next());
      const int size = static_cast<std::int8_t>(next());
      if (!ok) break;
      if (size >= 0) {
        for (int i = 0; i < size; ++i, ++at) {
          const int b = next();
          if (!ok) break;
          if (at < kPixels) page[at] = static_cast<std::uint8_t>(b);
        }
      } else {
        const int colour = next();
        if (!ok) break;
        for (int i = 0; i < -size; ++i, ++at) {
          if (at < kPixels) page[at] = static_cast<std::uint8_t>(colour);
        }
      }
    }
  }
}

// Bytes that end where a page no access is allowed to begins: a read or a
// write past their end faults, whatever does it (the sanitizers do not see
// into the decoder's hand-written loops).
class GuardedBytes {
 public:
  explicit GuardedBytes(std::size_t n) {
    const auto unit = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    span_ = (n + unit - 1) / unit * unit + unit;
    void* m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<std::uint8_t*>(m);
    mprotect(base_ + span_ - unit, unit, PROT_NONE);
    data_ = base_ + span_ - unit - n;
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() { munmap(base_, span_); }
  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t span_ = 0;
};

// Decodes line-delta data d as a frame's only chunk onto page and checks the
// result against the plain rules. The frame ends where memory ends, and so
// does the Page.
void expect_plain_line_delta(const std::string& d, std::vector<std::uint8_t> page) {
  std::vector<std::uint8_t> want = page;
  plain_line_delta(want, d);
  const std::string c = chunk(12, d);
  const GuardedBytes frame_data(c.size());
  std::copy(c.begin(), c.end(), frame_data.data());
  const GuardedBytes guarded_page(kPixels);
  std::copy(page.begin(), page.end(), guarded_page.data());
  engine_fli::decode_frame(std::span<const std::uint8_t>(frame_data.data(), c.size()), 1, guarded_page.data());
  std::copy(guarded_page.data(), guarded_page.data() + kPixels, page.begin());
  const auto diff = std::mismatch(page.begin(), page.end(), want.begin());
  ASSERT_TRUE(diff.first == page.end()) << "first wrong pixel " << (diff.first - page.begin());
}

// Chunks of hundreds of packets (most of them long enough for the fast way) of
// every kind and size, close together and far apart, lines that run into the
// next ones and past the Page's end, chunks cut short, on a Page of random
// pixels.
void long_line_delta_chunks_decode_by_the_plain_rules() {
  host::HeadlessMachine m;
  host::MachineScope scope(m.m);
  std::mt19937 rng(2024);
  auto upto = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n + 1)); };
  auto random_page = [&] {
    std::vector<std::uint8_t> page(kPixels);
    for (std::uint8_t& b : page) b = static_cast<std::uint8_t>(rng());
    return page;
  };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const int first = round % 4 == 0 ? 185 + upto(20) : upto(199);
    const int lines = 1 + upto(round % 5 == 0 ? 3 : 40);
    std::string d = le16(first) + le16(lines);
    for (int l = 0; l < lines; ++l) {
      const int packets = upto(round % 3 == 0 ? 60 : 24);
      d.push_back(static_cast<char>(packets));
      for (int k = 0; k < packets; ++k) {
        d.push_back(static_cast<char>(rng() % 4 == 0 ? upto(255) : upto(round % 2 == 0 ? 20 : 3)));
        const int n = rng() % 8 == 0 ? upto(127) : upto(20);
        if (rng() % 3 == 0) {
          d.push_back(static_cast<char>(-std::max(rng() % 16 == 0 ? 128 : n, 1)));  // a run
          d.push_back(static_cast<char>(rng()));
        } else {
          d.push_back(static_cast<char>(n));
          for (int i = 0; i < n; ++i) d.push_back(static_cast<char>(rng()));
        }
      }
    }
    if (round % 3 == 1) d.resize(rng() % d.size());
    expect_plain_line_delta(d, random_page());
  }
  // A chunk's last line a few runs, their input a little before the chunk's
  // end: the place where a copy would have its next packet lies past it.
  for (int left = 0; left < 300; ++left) {
    for (int runs = 1; runs <= 3; ++runs) {
      SCOPED_TRACE(testing::Message() << left << " bytes after " << runs << " runs");
      std::string d = le16(0) + le16(101);
      for (int l = 0; l < 100; ++l) d += bytes({2, 1, 40}) + std::string(40, 'a') + bytes({3, 255, 'b'});
      d.push_back(static_cast<char>(runs));
      for (int k = 0; k < runs; ++k) d += bytes({1, k == runs - 1 ? 255 : 129, 'c'});
      d += std::string(static_cast<std::size_t>(left), '\0');
      expect_plain_line_delta(d, random_page());
    }
  }
}

TEST(FliDecoder, LongLineDeltaChunksDecodeByThePlainRules) {
  for (const engine_fast::Paths paths : engine_test::kBothWays) {
    SCOPED_TRACE(engine_test::name_of(paths));
    engine_test::PathsScope scope(paths);
    long_line_delta_chunks_decode_by_the_plain_rules();
  }
}

// --- The sample animations against the reference pictures ------------------------

struct Reference {
  std::vector<std::string> pixels;   // per frame, the ring frame last
  std::vector<std::string> palette;
};

Reference read_reference(const std::string& name) {
  Reference r;
  std::ifstream in(testing_support::source_dir() + "/tests/engine/data/" + name + ".ref");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    int n = 0;
    std::string px, pal;
    s >> n >> px >> pal;
    EXPECT_EQ(n, static_cast<int>(r.pixels.size()) + 1);
    r.pixels.push_back(px);
    r.palette.push_back(pal);
  }
  return r;
}

TEST_F(Fli, SampleAnimationsDecodeLikeTheReferenceThroughTwoLoops) {
  // The data README's digests: frame 1, the last frame, and frame 1's colours.
  struct Sample {
    std::string name;
    int frames;
    const char* first;
    const char* last;
    const char* first_palette;
  };
  const Sample samples[] = {
      {"a.fli", 384, "fad72fbd746f60b5a39578f67d448599", "b08fd9a6b2492a33661baf134c1fbeaf",
       "8cc36ba909d52b0ca6767965e8600ff5"},
      {"ANN2.FLI", 19, "67275c823831c46fe5de904600ad4e30", "24aecd42c054a377fad1c73e3bc70e02",
       "85ace52f0acfbf80dabcbc54723b1893"},
      {"BBALL.FLI", 16, "3d9b0e25fc237eba15eae8ec2f37fbbb", "cf7cf997851fba0edbb0524841ce37bd",
       "953908b1ff25767e0a816d50c00a3df1"},
      {"MERCURY.FLI", 30, "a6859fc1337d65e4581e09af8718b96a", "e13291a8590d92c86eab4fb7c60dc70f",
       "000a85c482d639bd489cff2d1f5352b9"},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    const Reference ref = read_reference(s.name);
    ASSERT_EQ(ref.pixels.size(), static_cast<std::size_t>(s.frames + 1));
    EXPECT_EQ(ref.pixels[0], s.first);
    EXPECT_EQ(ref.pixels[static_cast<std::size_t>(s.frames - 1)], s.last);
    EXPECT_EQ(ref.pixels[static_cast<std::size_t>(s.frames)], s.first);  // the ring frame
    EXPECT_EQ(ref.palette[0], s.first_palette);

    dir.write(s.name, testing_support::read_file(testing_support::test_data("fli/" + s.name)));
    std::vector<std::string> px, pal;
    std::vector<int> numbers;
    int plays_at_end = -1;
    const int calls = 2 * s.frames + 1;  // two loops: the ring frame, then frames 2..N again
    ASSERT_EQ(run([&] {
                OZR_init();
                kt_setfli(10, 1, 0);
                kt_openfli(s.name);
                EXPECT_EQ(engine_fli::frame_count(), s.frames);
                for (int i = 0; i < calls; ++i) {
                  kt_nextframe();
                  px.push_back(md5_hex(kt_screen, kPixels));
                  pal.push_back(md5_hex(host::machine().dac.rgb.data(), 768));
                  numbers.push_back(kt_fliframe);
                }
                plays_at_end = kt_fliplays;
                EXPECT_EQ(dos::pending_error(), 0);
              }),
              0);
    for (int i = 0; i < calls; ++i) {
      // Call i + 1 shows reference frame i (the ring frame at i = N), then 2.. again.
      const std::size_t r = static_cast<std::size_t>(i <= s.frames ? i : i - s.frames);
      SCOPED_TRACE("call " + std::to_string(i + 1));
      ASSERT_EQ(px[static_cast<std::size_t>(i)], ref.pixels[r]);
      ASSERT_EQ(pal[static_cast<std::size_t>(i)], ref.palette[r]);
      EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i < s.frames ? i + 1 : (i - s.frames) % s.frames + 1);
    }
    EXPECT_EQ(plays_at_end, 2);
  }
}

}  // namespace
