// Mode 13h as real pixels and as few-colour half blocks: the sixel and kitty
// encodings decode back to the frame, the terminal's answers are read right,
// and 8/16-colour terminals get the nearest of their colours.
#include "platform/terminal/pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal/graphics.h"

namespace {

namespace term = host::terminal;

// The encoders get no dimensions from the tests, just pointers, so these must match the frame size
// the encoders work with.
constexpr int kW = 320;
constexpr int kH = 200;

// A frame with a texture, a flat stripe (runs to repeat) and distinct DAC values.
struct Frame {
  // One palette index per pixel, row after row from the top left. The dac beside it holds 256
  // triples of red, green and blue, each component 0 to 63.
  std::vector<std::uint8_t> px = std::vector<std::uint8_t>(kW * kH, 0);
  std::array<std::uint8_t, 768> dac{};
  Frame() {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // The texture yields 0 to 250 and horizontal neighbours differ by 7 modulo 251, so at
        // scale 1 it has no runs. Indices 251 to 254 are never drawn.
        std::uint8_t c = static_cast<std::uint8_t>((x * 7 + y * 3) % 251);
        // Rows 50 to 60 fill the band of rows 54 to 59 completely and the bands on either side of
        // it partly.
        if (y >= 50 && y < 61) c = 200;              // flat across whole bands and a band edge
        if (x >= 100 && x < 104 && y < 20) c = 255;  // a narrow column over the first bands
        px[static_cast<std::size_t>(y * kW + x)] = c;
      }
    }
    for (int c = 0; c < 256; ++c) {
      // Red keeps the low six bits of the index and blue depends on the high six, so no two
      // registers share a triple and a mixed-up register shows.
      dac[static_cast<std::size_t>(c * 3)] = static_cast<std::uint8_t>(c & 63);
      dac[static_cast<std::size_t>(c * 3 + 1)] = static_cast<std::uint8_t>((c * 5 + 7) & 63);
      dac[static_cast<std::size_t>(c * 3 + 2)] = static_cast<std::uint8_t>(63 - (c >> 2));
    }
  }
  std::uint8_t at(int x, int y) const { return px[static_cast<std::size_t>(y * kW + x)]; }
};

// ---- A small sixel decoder, strict about what the encoder must produce ----

struct SixelImage {
  int width = 0, height = 0;
  std::vector<int> px;  // colour register per pixel, -1 never set
  // Components as they were sent, in percent and not in DAC units.
  std::array<std::array<int, 3>, 256> palette{};
  std::array<bool, 256> defined{};
  int band_breaks = 0;
  int repeats = 0;  // "!" runs seen
  // Empty as long as the data is well formed. A later fault may replace the text of an earlier
  // one, so tests compare it with "" and print it as a hint.
  std::string error;
};

// Walks the data once with a single position: fixed header, raster size, then colour, repeat,
// movement and sixel commands until the closing ST. Callers must check error first, because after
// a fault the picture is incomplete.
SixelImage decode_sixel(const std::string& s) {
  SixelImage img;
  const std::string head = "\x1b[H\x1bP9;1;0q";
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // for the prefix.
  if (s.rfind(head, 0) != 0) {
    img.error = "no cursor home and DCS header";
    return img;
  }
  std::size_t pos = head.size();
  // Reads decimal digits and leaves pos on the first character after them. With no digit at all it
  // reports an error and returns 0.
  auto number = [&]() {
    int v = 0;
    bool any = false;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      v = v * 10 + (s[pos++] - '0');
      any = true;
    }
    if (!any) img.error = "number expected at " + std::to_string(pos);
    return v;
  };
  // Steps over one required character. On a mismatch pos stays put and an error already noted is
  // kept, so the first cause is not hidden by those that follow.
  auto expect = [&](char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
    } else if (img.error.empty()) {
      img.error = std::string("expected '") + c + "' at " + std::to_string(pos);
    }
  };
  // Raster attributes: the pixel aspect, then width and height. At scale 1 this part reads
  // "1;1;320;200 with the leading quote included.
  expect('"');
  int pan = number();
  expect(';');
  int pad = number();
  expect(';');
  img.width = number();
  expect(';');
  img.height = number();
  if (pan != 1 || pad != 1) img.error = "aspect not 1:1";
  // Width and height cannot be relied on after an error, so leave before they size the pixel
  // array.
  if (!img.error.empty()) return img;
  // A pixel the encoder forgets stays -1, which differs from each index 0 to 255 and so counts as
  // wrong in the frame comparison.
  img.px.assign(static_cast<std::size_t>(img.width * img.height), -1);
  // The selected colour survives both a carriage return and a change of band; x counts pixels,
  // band counts groups of six rows.
  int colour = -1, x = 0, band = 0;
  // Draws one six-pixel column count times and moves x along. The lowest bit is the top row: 'B' -
  // '?' is 3, which sets rows 0 and 1 of the band.
  auto plot = [&](char ch, int count) {
    if (ch < '?' || ch > '~') {
      img.error = "bad sixel at " + std::to_string(pos);
      return;
    }
    if (colour < 0 || !img.defined[static_cast<std::size_t>(colour)]) img.error = "no defined colour selected";
    const int bits = ch - '?';
    for (int n = 0; n < count; ++n, ++x) {
      for (int r = 0; r < 6; ++r) {
        // Clear bits are skipped before the bounds check, so the last band may reach below the
        // picture. With 200 rows it starts at row 198 and may set just its two lowest bits.
        if ((bits & (1 << r)) == 0) continue;
        const int y = band * 6 + r;
        if (x >= img.width || y >= img.height) {
          img.error = "pixel outside the raster";
          return;
        }
        int& p = img.px[static_cast<std::size_t>(y * img.width + x)];
        // The colours of a band must not overlap. Without this check a later colour could paint
        // over a wrong pixel and the picture would still compare equal.
        if (p >= 0) img.error = "pixel set twice";
        p = colour;
      }
    }
  };
  // The good way out is the return at the ESC below. Leaving the loop without an error means the
  // data ran out first.
  while (pos < s.size() && img.error.empty()) {
    const char ch = s[pos];
    if (ch == '\x1b') {
      // Comparing through npos takes in the whole rest of the string, so bytes after the
      // terminator fail as well.
      if (s.compare(pos, std::string::npos, "\x1b\\") != 0) img.error = "not ended by ST alone";
      return img;
    }
    ++pos;
    if (ch == '#') {
      int n = number();
      if (n > 255) img.error = "register out of range";
      // A semicolon after the register makes it a definition: #77;2;2;98;49 sets register 77 to 2,
      // 98 and 49 percent. Without one, as in #9, the register is just selected.
      if (pos < s.size() && s[pos] == ';') {
        ++pos;
        if (number() != 2) img.error = "not RGB";
        for (int k = 0; k < 3; ++k) {
          expect(';');
          img.palette[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)] = number();
        }
        img.defined[static_cast<std::size_t>(n)] = true;
      }
      // Reached by both forms, so a definition selects its register too.
      colour = n;
    } else if (ch == '!') {
      // The count comes before the sixel it repeats: !320~ is 320 full columns.
      int count = number();
      ++img.repeats;
      // Data ending after a count has no error yet; it gets the one for the missing ST below the
      // loop.
      if (pos >= s.size()) break;
      plot(s[pos++], count);
    } else if (ch == '$') {
      // Back to the left edge of the same band, so that another colour can fill the pixels still
      // unset.
      x = 0;
    } else if (ch == '-') {
      x = 0;
      ++band;
      ++img.band_breaks;
    } else {
      // Not a command, so step back and hand the character itself to plot, which rejects whatever
      // lies outside '?' to '~'.
      --pos;
      plot(s[pos++], 1);
    }
  }
  if (img.error.empty()) img.error = "no ST at the end";
  return img;
}

TEST(Sixel, DecodesBackToTheFrameAtEveryScale) {
  Frame f;
  // The heights 200, 400 and 600 leave 2, 4 and 0 rows over after whole bands of six, so both
  // partial and exact last bands are covered.
  for (int scale : {1, 2, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const std::string data = term::encode_sixel(f.px.data(), f.dac.data(), scale);
    SixelImage img = decode_sixel(data);
    ASSERT_EQ(img.error, "") << data.substr(0, 80);
    ASSERT_EQ(img.width, kW * scale);
    ASSERT_EQ(img.height, kH * scale);
    // Bands of six rows; no line feed after the last one (it would scroll at the bottom).
    EXPECT_EQ(img.band_breaks, (kH * scale + 5) / 6 - 1);
    // The flat stripe alone is long enough that an encoder without repeats would be noticed.
    EXPECT_GT(img.repeats, 0);
    int wrong = 0;
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        // Each frame pixel becomes a square of scale by scale: at scale 2, pixel 5,3 comes from
        // 2,1. The right side of && runs for mismatches only, so wrong counts them all while just
        // the first five are printed.
        if (img.px[static_cast<std::size_t>(y * img.width + x)] != f.at(x / scale, y / scale) && wrong++ < 5) {
          ADD_FAILURE() << "pixel " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Sixel, PaletteIsTheDacInPercent) {
  Frame f;
  // Percentages are rounded to the nearest: 32 * 100 / 63 is 50.8 and gives 51, where cutting off
  // would give 50.
  f.dac[0] = 0, f.dac[1] = 63, f.dac[2] = 32;      // 0, 100, 51
  f.dac[3 * 77] = 1, f.dac[3 * 77 + 1] = 62, f.dac[3 * 77 + 2] = 31;  // 2, 98, 49
  SixelImage img = decode_sixel(term::encode_sixel(f.px.data(), f.dac.data(), 1));
  ASSERT_EQ(img.error, "");
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // The encoder must define all 256 registers, including 251 to 254, which the frame never uses.
    ASSERT_TRUE(img.defined[static_cast<std::size_t>(c)]);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(img.palette[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)],
                term::dac_to_percent(f.dac[static_cast<std::size_t>(c * 3 + k)]));
    }
  }
  // The loop above takes its expected values from dac_to_percent; these fixed numbers would catch
  // a mistake in that function itself.
  EXPECT_EQ(img.palette[0], (std::array<int, 3>{0, 100, 51}));
  EXPECT_EQ(img.palette[77], (std::array<int, 3>{2, 98, 49}));
}

TEST(Sixel, FlatPictureIsOneRepeatPerBand) {
  // Searches the encoded text directly, because the decoder would accept the same picture split
  // into many shorter runs.
  std::vector<std::uint8_t> flat(kW * kH, 9);
  std::array<std::uint8_t, 768> dac{};
  const std::string data = term::encode_sixel(flat.data(), dac.data(), 1);
  // 33 whole bands of "~" (all six bits) and a last one of two rows ("B" = 3 + '?').
  std::size_t full = 0;
  // The colour is selected anew in each band, so every whole band shows up as this same string.
  // Rows 0 to 197 make 33 of them.
  for (std::size_t p = data.find("#9!320~"); p != std::string::npos; p = data.find("#9!320~", p + 1)) ++full;
  EXPECT_EQ(full, 33u);
  // ST follows the last run directly, so there is no band break after it.
  EXPECT_NE(data.find("#9!320B\x1b\\"), std::string::npos);
}

TEST(Sixel, ScaleFitsTheTerminalWithARowToSpare) {
  // Sizes are in cells, then pixels per cell. One row is kept free: 60 rows of 20 leave 59 * 20 =
  // 1180, and 1180 / 200 gives 5 while 2000 / 320 gives 6, so 5 wins. With cells of 4x8 there are
  // just 192 rows of pixels, yet the scale stays 1.
  struct Case {
    int cols, rows, cw, ch, scale;
  } cases[] = {
      {80, 25, 0, 0, 1},     // cell size unknown: 1:1
      {80, 25, 10, 20, 2},   // 800x480 free: 2 (3 would be 960 wide)
      {200, 60, 10, 20, 5},  // 2000x1180: the height decides
      {80, 25, 4, 8, 1},     // nothing larger fits; never below 1
      {80, 26, 8, 16, 2},    // 640x400 exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " cells of " + std::to_string(c.cw) +
                 "x" + std::to_string(c.ch));
    EXPECT_EQ(term::sixel_scale(c.cols, c.rows, c.cw, c.ch), c.scale);
  }
}

// ---- Kitty ----

std::vector<std::uint8_t> unbase64(const std::string& s, bool& ok) {
  // Six-bit value of a base64 character, or -1. '=' also gives -1, since the loop below handles
  // padding by its position.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  // An empty string is valid and decodes to nothing; a length that is no multiple of 4 skips the
  // loop.
  ok = s.size() % 4 == 0;
  for (std::size_t i = 0; ok && i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + static_cast<std::size_t>(k)];
      // Padding counts only as the third or fourth character of the last group. Once it has begun,
      // an ordinary character such as the A in "Zg=A" is refused.
      if (c == '=' && i + 4 == s.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        v[k] = value(c);
        if (v[k] < 0 || pad > 0) ok = false;
      }
    }
    if (!ok) break;
    // Four six-bit values make 24 bits, hence three bytes, less one for each padding character. In
    // "Zg==" Z is 25 and g is 32, so the top byte is 25 * 4 + 2 = 102, an 'f'.
    std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                      (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

TEST(Kitty, Base64MatchesTheStandardVectors) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // The length is passed explicitly, so the zero byte in the last case is encoded too. That case
    // also has bytes above 127, which would go wrong if treated as signed.
    EXPECT_EQ(term::base64(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size()), c.out);
  }
}

TEST(Kitty, ChunkedTransmissionCarriesTheRgbFrame) {
  Frame f;
  const int id = 4711;
  const std::string data = term::encode_kitty(f.px.data(), f.dac.data(), 64, 20, id);
  ASSERT_EQ(data.rfind("\x1b[H", 0), 0u) << "placed at the top-left cell";
  // ESC _ G <keys> ; <payload> ESC \, back to back.
  std::vector<std::pair<std::string, std::string>> chunks;
  // Starts behind the three bytes of the cursor home and then marks the end of the last
  // well-formed chunk. A malformed chunk or stray bytes stop the loop early, and the comparison
  // with the data size fails.
  std::size_t covered = 3;
  while (covered < data.size()) {
    if (data.compare(covered, 3, "\x1b_G") != 0) break;
    const std::size_t semi = data.find(';', covered);
    const std::size_t st = data.find("\x1b\\", covered);
    // A semicolon found beyond the terminator would belong to a later chunk.
    if (semi == std::string::npos || st == std::string::npos || semi > st) break;
    chunks.emplace_back(data.substr(covered + 3, semi - covered - 3), data.substr(semi + 1, st - semi - 1));
    covered = st + 2;
  }
  EXPECT_EQ(covered, data.size());
  // 320 * 200 * 3 is 192000 bytes, a multiple of 3, so the payload is 256000 characters without
  // padding.
  const std::size_t payload_size = (kW * kH * 3 + 2) / 3 * 4;
  ASSERT_EQ(chunks.size(), (payload_size + term::kKittyChunkBytes - 1) / term::kKittyChunkBytes);
  // The first chunk alone describes the picture: s and v are its pixels, c and r the cells passed
  // above, i the id. Its m=1 announces more chunks; the rest carry just q and m.
  EXPECT_EQ(chunks.front().first,
            "a=T,f=24,s=320,v=200,i=4711,p=1,c=64,r=20,C=1,q=2,m=1");
  std::string payload;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    const bool last = i + 1 == chunks.size();
    if (i > 0) {
      EXPECT_EQ(chunks[i].first, last ? "q=2,m=0" : "q=2,m=1");
    }
    EXPECT_LE(chunks[i].second.size(), term::kKittyChunkBytes);
    // Chunks before the last must be full, since a short one in the middle could still add up to
    // the right picture.
    if (!last) {
      EXPECT_EQ(chunks[i].second.size(), term::kKittyChunkBytes);
    }
    payload += chunks[i].second;
  }
  bool ok = false;
  std::vector<std::uint8_t> rgb = unbase64(payload, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(rgb.size(), static_cast<std::size_t>(kW * kH * 3));
  // 997 is three rows and 37 pixels, so the samples move across the columns instead of staying in
  // one.
  for (int i = 0; i < kW * kH; i += 997) {  // a spread of pixels, each colour component
    const std::uint8_t c = f.px[static_cast<std::size_t>(i)];
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(rgb[static_cast<std::size_t>(i * 3 + k)], term::dac_to_8bit(f.dac[c * 3u + static_cast<unsigned>(k)]))
          << "pixel " << i << " component " << k;
    }
  }
  // Deletion must name the same id as the transmission. It has no payload and therefore no
  // semicolon.
  EXPECT_EQ(term::kitty_delete(id), "\x1b_Ga=d,d=I,i=4711,q=2\x1b\\");
}

TEST(Kitty, ChosenFromTheEnvironmentUnlessAMultiplexerIsBetween) {
  // A null pointer stands for an unset variable, and an empty window value counts the same. Either
  // a multiplexer's TERM or a set tmux value is enough to rule kitty out, even with xterm-kitty as
  // TERM.
  struct Case {
    const char* term;
    const char* window;
    const char* tmux;
    bool kitty;
  } cases[] = {
      {"xterm-kitty", nullptr, nullptr, true},
      {"xterm-256color", "3", nullptr, true},  // TERM changed by the user, still the kitty window
      {"xterm-256color", nullptr, nullptr, false},
      {"xterm-256color", "", nullptr, false},
      {"tmux-256color", "3", nullptr, false},  // tmux inside a kitty window: the variable is inherited
      {"screen", "3", nullptr, false},
      {"xterm-kitty", "3", "/tmp/tmux-1000/default,1,0", false},
      {nullptr, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so unset variables get a substitute in
    // the trace.
    SCOPED_TRACE(std::string(c.term ? c.term : "(no TERM)") + " / " + (c.window ? c.window : "-") + " / " +
                 (c.tmux ? "tmux" : "-"));
    EXPECT_EQ(term::kitty_environment(c.term, c.window, c.tmux), c.kitty);
  }
}

// ---- What the terminal answers ----

TEST(TerminalReport, DeviceAttributesAndSizes) {
  // answered needs a complete primary attributes reply, sixel an attribute of exactly 4 in it.
  // other holds the bytes that are to be treated as keys, in order; size reports are taken out of
  // it even when malformed.
  struct Case {
    std::string bytes;
    bool answered, sixel;
    std::string other;
    // Width comes first here, but the reports send height first: 4;600;800 is an area of 800x600
    // and 6;24;10 a cell of 10x24.
    int area_w = 0, area_h = 0, cell_w = 0, cell_h = 0;
  } cases[] = {
      {"\x1b[?62;4;6;22c", true, true, ""},
      {"\x1b[?4c", true, true, ""},
      {"\x1b[?62;4;c", true, true, ""},
      {"\x1b[?1;2c", true, false, ""},  // tmux
      {"\x1b[?6c", true, false, ""},    // the Linux console
      {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", true, false, ""},
      {"\x1b[?14;44;40c", true, false, ""},  // 14 and 44 are not 4
      {"\x1b[?c", true, false, ""},
      {"\x1b[?99999999999999999999;4c", true, true, ""},
      {"", false, false, ""},                 // no answer
      {"\x1b[?62;4", false, false, ""},       // cut off: nothing of it is a key
      {"\x1b", false, false, ""},
      {"\x1b[>1;10;0c", false, false, "\x1b[>1;10;0c"},  // secondary attributes are no answer
      {"\x1b[62;4c", false, false, "\x1b[62;4c"},        // no '?'
      {"x\x1b[Ay\x1b[?1;2c", true, false, "x\x1b[Ay"},  // keys typed meanwhile stay in order
      {"\x1b[4;600;800t\x1b[6;24;10t\x1b[?62;4c", true, true, "", 800, 600, 10, 24},
      {"\x1b[4;0;800t\x1b[6;24t\x1b[?1c", true, false, ""},  // malformed sizes are ignored
      {"q\x1b\x1b[?4c", true, true, "q\x1b"},
      {"\x1b[\x01?4c", false, false, "\x1b[\x01?4c"},  // broken: the bytes stay keys
  };
  for (const Case& c : cases) {
    std::string shown;
    for (char ch : c.bytes) shown += (ch == '\x1b') ? std::string("ESC") : std::string(1, ch);
    SCOPED_TRACE(shown);
    term::TerminalReport r = term::parse_terminal_report(c.bytes);
    EXPECT_EQ(r.answered, c.answered);
    EXPECT_EQ(r.sixel, c.sixel);
    EXPECT_EQ(r.other, c.other);
    EXPECT_EQ(r.area_width, c.area_w);
    EXPECT_EQ(r.area_height, c.area_h);
    EXPECT_EQ(r.cell_width, c.cell_w);
    EXPECT_EQ(r.cell_height, c.cell_h);
  }
}

TEST(TerminalReport, CellSizeFromTheBestSourceThereIs) {
  term::TerminalReport cell, area, none;
  cell.cell_width = 9, cell.cell_height = 18;
  // This area alone would give cells of 12x40, so the expected 9x18 shows that a reported cell
  // size takes precedence.
  cell.area_width = 1000, cell.area_height = 1000;
  area.area_width = 800, area.area_height = 500;
  // Without a reported cell the area is divided by 80x25: 800 / 80 and 500 / 25 give 10x20.
  // Failing that, the pixel size passed in is used: 640x400 gives 8x16. A width of 40 gives 0 per
  // column, and then both results are 0.
  struct Case {
    const term::TerminalReport* report;
    int xpixel, ypixel, w, h;
  } cases[] = {{&cell, 640, 400, 9, 18}, {&area, 640, 400, 10, 20}, {&none, 640, 400, 8, 16}, {&none, 0, 0, 0, 0},
               {&none, 40, 400, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // Starting at -1 shows that an unknown size is really written as 0 and not just left alone.
    int w = -1, h = -1;
    term::cell_size(*c.report, 80, 25, c.xpixel, c.ypixel, w, h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

// ---- 8 and 16 colours ----

TEST(FewColours, NearestAnsiColour) {
  // Sixteen colours add 8 to 15 without giving up 0 to 7: 170,0,0 is 1 in both, while 255,40,40
  // moves from 1 to 9.
  struct Case {
    term::Rgb c;
    int eight, sixteen;
  } cases[] = {
      {{0, 0, 0}, 0, 0},       {{255, 255, 255}, 7, 15}, {{170, 0, 0}, 1, 1},       {{255, 40, 40}, 1, 9},
      {{0, 160, 0}, 2, 2},     {{240, 240, 60}, 3, 11},  {{0, 0, 200}, 4, 4},       {{60, 60, 230}, 4, 12},
      {{170, 0, 170}, 5, 5},   {{0, 180, 180}, 6, 6},    {{100, 100, 100}, 7, 8},   {{40, 40, 40}, 0, 0},
      {{170, 170, 170}, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.c[0]) + "," + std::to_string(c.c[1]) + "," + std::to_string(c.c[2]));
    EXPECT_EQ(term::nearest_ansi(c.c, 8), c.eight);
    EXPECT_EQ(term::nearest_ansi(c.c, 16), c.sixteen);
  }
}

TEST(FewColours, HalfBlocksUseOnlyTheTerminalsColours) {
  // Left half bright red over a dark blue lower half: every cell has both.
  term::ScaledPicture pic;
  // One cell shows two pixels, one above the other, so 4x4 pixels become two rows of four cells.
  pic.width = 4;
  pic.height = 4;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Even rows are red and odd rows blue, so in each cell the upper pixel is the foreground and
      // the lower one the background.
      pic.pixels.push_back(y % 2 == 0 ? term::Rgb{255, 60, 60} : term::Rgb{0, 0, 160});
    }
  }
  struct Case {
    term::PictureColours colours;
    std::string fg, bg;
  } cases[] = {{term::PictureColours::Eight, "\x1b[31m", "\x1b[44m"},
               {term::PictureColours::Sixteen, "\x1b[91m", "\x1b[44m"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fg);
    const std::string out = term::render_picture(pic, c.colours);
    std::string expected;
    // Positions count from 1. The colours are expected once per row because neighbouring cells do
    // not change them, and the reset once after the last row.
    for (int row = 1; row <= 2; ++row) {
      expected += "\x1b[" + std::to_string(row) + ";1H" + c.fg + c.bg + "\u2580\u2580\u2580\u2580";
    }
    EXPECT_EQ(out, expected + "\x1b[0m");
  }
}

}  // namespace
