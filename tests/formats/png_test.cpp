// Still PNG input: indexed pictures of every bit depth keep their indices and
// palette; grey and truecolour ones of 8 and 16 bits, with alpha or a tRNS key,
// come back as indices whose palette gives every pixel's colour; a truecolour
// copy of an indexed sheet maps back to its indices through the sheet's
// palette; sequences of PNGs; limits; damaged and truncated files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/colour_map.h"
#include "formats/png.h"
#include "tests/formats/checks.h"
#include "tests/formats/make_images.h"

namespace {

using formats::DecodeOptions;
using formats::ErrorKind;
using formats::IndexedFrames;
using formats::Rgb;
using test_images::Bytes;
using test_images::PngColour;
using test_images::PngSpec;

// Builds PNG files in memory, decodes them and compares indices, palette and errors with what the
// construction implies. A test fills a PngSpec, by hand or through indexed(), make_png turns it
// into bytes, and decode() or decode_sequence() returns a Result whose error is read only when
// ok() is false. Damage is made afterwards by editing those bytes, so a test knows where the fault
// lies. entry() reads one colour out of the flat palette, three bytes an entry: entry 2 is bytes
// 6, 7 and 8.
Rgb entry(const formats::Rgb8Palette& p, int i) {
  const auto at = static_cast<std::size_t>(3 * i);
  return {p[at], p[at + 1], p[at + 2]};
}

// Distinct colours: no two entries alike, none black.
std::vector<Rgb> distinct_palette(int n) {
  // Red alone keeps the entries apart: 255 - i differs for each i below 256, so n must not pass
  // 256, while green and blue wrap round. Red reaches 0 only at i = 255, where green is 1786 mod
  // 256 = 250, so black never appears.
  std::vector<Rgb> p;
  for (int i = 0; i < n; ++i) {
    p.push_back(Rgb{static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7 + 1),
                    static_cast<std::uint8_t>(i * 13 + 5)});
  }
  return p;
}

PngSpec indexed(int width, int height, int depth, std::vector<std::uint16_t> indices, int entries) {
  PngSpec s;
  s.colour = PngColour::Indexed;
  s.bit_depth = depth;
  s.width = width;
  s.height = height;
  s.samples = std::move(indices);
  s.palette = distinct_palette(entries);
  return s;
}

formats::Result<IndexedFrames> decode(const Bytes& b, const DecodeOptions& o = {}) { return formats::png::decode(b, o); }

TEST(Png, IndexedPicturesKeepTheirIndicesAtEveryDepth) {
  // Below 8 bits several pixels share a byte: rows of 13 take 2, 4 and 7 bytes at depths 1, 2 and
  // 4. Interlacing splits the picture into passes, each with its own row length to unpack.
  for (const int depth : {1, 2, 4, 8}) {
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE("depth " + std::to_string(depth) + (interlaced ? ", interlaced" : ""));
      // 13 pixels a row: the last byte of a packed row is partly filled.
      const int w = 13, h = 9, top = (1 << depth) - 1;
      std::vector<std::uint16_t> px;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) px.push_back(static_cast<std::uint16_t>((x * 7 + y * 3 + x * y) % (top + 1)));
      }
      PngSpec s = indexed(w, h, depth, px, top + 1);
      s.interlaced = interlaced;
      const Bytes file = test_images::make_png(s);
      const auto r = decode(file);
      ASSERT_TRUE(r.ok()) << r.error().what;
      const IndexedFrames& f = r.value();
      EXPECT_TRUE(f.indexed);
      EXPECT_EQ(f.width, w);
      EXPECT_EQ(f.height, h);
      EXPECT_EQ(f.data_end, file.size());
      ASSERT_EQ(f.frames.size(), 1u);
      EXPECT_EQ(f.frames[0].pixels, Bytes(px.begin(), px.end()));
      EXPECT_EQ(f.palette_entries, static_cast<int>(s.palette.size()));
      // The palette has 256 entries whatever the file holds. At depth 2, entries 0 to 3 must be
      // the file's colours and 4 to 255 black, which distinct_palette() never produces.
      for (int i = 0; i < 256; ++i) {
        const Rgb want = i < f.palette_entries ? s.palette[static_cast<std::size_t>(i)] : Rgb{0, 0, 0};
        EXPECT_EQ(entry(f.palette, i), want) << "entry " << i;
      }
    }
  }
}

TEST(Png, PaletteEntriesTheFileLeavesOutAreBlackAndTrnsIsNoted) {
  // Three entries for a 4-bit picture whose pixels use index 9 (libpng writes
  // no such file: its PLTE is cut afterwards); tRNS for the first three.
  PngSpec s = indexed(4, 1, 4, {0, 2, 9, 1}, 16);
  s.trns_alpha = {0, 128, 255};
  test_images::Chunks chunks = test_images::split_chunks(test_images::make_png(s));
  for (auto& [type, data] : chunks) {
    if (type == "PLTE") data.resize(9);
  }
  const auto r = decode(test_images::join_chunks(chunks));
  ASSERT_TRUE(r.ok()) << r.error().what;
  const IndexedFrames& f = r.value();
  EXPECT_EQ(f.frames[0].pixels, (Bytes{0, 2, 9, 1}));  // index 0 stays the transparent colour, 9 is kept
  EXPECT_EQ(f.palette_entries, 3);
  EXPECT_EQ(entry(f.palette, 9), (Rgb{0, 0, 0}));
  EXPECT_EQ(f.entry_alpha[0], 0);
  EXPECT_EQ(f.entry_alpha[1], 128);
  EXPECT_EQ(f.entry_alpha[2], 255);
  EXPECT_EQ(f.entry_alpha[3], 255);
}

// Grey and truecolour: each pixel's colour, as 8-bit RGBA, must come back
// through the built palette; transparent ones are index 0.
TEST(Png, GreyAndTruecolourAreMappedExactly) {
  struct Case {
    const char* name;
    PngColour colour;
    int depth;
    // Channels are interleaved pixel by pixel, so four pixels take 4 values for grey, 8 with
    // alpha, 12 for RGB and 16 for RGBA.
    std::vector<std::uint16_t> samples;  // 4 x 1 pixels
    std::vector<std::uint32_t> rgba;     // what they show, 0xRRGGBBAA
  };
  // Grey below 8 bits is stretched to the full range: a 2-bit 1 becomes 1 * 85 = 0x55, a 4-bit 8
  // becomes 8 * 17 = 0x88. Alpha of 16 bits is cut to its high byte too, so 0x00FF is transparent
  // and 0xFF00 opaque.
  const std::vector<Case> cases = {
      {"grey 1", PngColour::Grey, 1, {0, 1, 1, 0}, {0x000000FF, 0xFFFFFFFF, 0xFFFFFFFF, 0x000000FF}},
      {"grey 2", PngColour::Grey, 2, {3, 1, 2, 0}, {0xFFFFFFFF, 0x555555FF, 0xAAAAAAFF, 0x000000FF}},
      {"grey 4", PngColour::Grey, 4, {15, 1, 8, 1}, {0xFFFFFFFF, 0x111111FF, 0x888888FF, 0x111111FF}},
      {"grey 8", PngColour::Grey, 8, {7, 200, 7, 9}, {0x070707FF, 0xC8C8C8FF, 0x070707FF, 0x090909FF}},
      // 16 bits give their high byte: 0x12FF and 0x1200 are one colour.
      {"grey 16", PngColour::Grey, 16, {0x12FF, 0x1200, 0xFF00, 0x0180}, {0x121212FF, 0x121212FF, 0xFFFFFFFF, 0x010101FF}},
      {"grey+alpha 8", PngColour::GreyAlpha, 8, {5, 255, 9, 0, 6, 255, 5, 255},
       {0x050505FF, 0x00000000, 0x060606FF, 0x050505FF}},
      {"grey+alpha 16", PngColour::GreyAlpha, 16, {0x0500, 0xFFFF, 0x0900, 0x00FF, 0x06AA, 0xFF00, 0x05FF, 0xFFFF},
       {0x050505FF, 0x00000000, 0x060606FF, 0x050505FF}},
      {"rgb 8", PngColour::Rgb, 8, {1, 2, 3, 4, 5, 6, 1, 2, 3, 250, 0, 9},
       {0x010203FF, 0x040506FF, 0x010203FF, 0xFA0009FF}},
      {"rgb 16", PngColour::Rgb, 16, {0x0100, 0x0201, 0x03FF, 0x04AA, 0x0500, 0x0600, 0x01FF, 0x0200, 0x0300, 0xFA00, 0x0000, 0x0999},
       {0x010203FF, 0x040506FF, 0x010203FF, 0xFA0009FF}},
      {"rgba 8", PngColour::Rgba, 8, {1, 2, 3, 255, 9, 9, 9, 0, 4, 5, 6, 255, 1, 2, 3, 255},
       {0x010203FF, 0x00000000, 0x040506FF, 0x010203FF}},
      {"rgba 16", PngColour::Rgba, 16, {0x0100, 0x0200, 0x0300, 0xFFFF, 0x0900, 0x0900, 0x0900, 0x00FF,
                                        0x0455, 0x0555, 0x0655, 0xFF00, 0x0100, 0x0200, 0x0300, 0xFFFF},
       {0x010203FF, 0x00000000, 0x040506FF, 0x010203FF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngSpec s;
    s.colour = c.colour;
    s.bit_depth = c.depth;
    s.width = 4;
    s.height = 1;
    s.samples = c.samples;
    const auto r = decode(test_images::make_png(s));
    ASSERT_TRUE(r.ok()) << r.error().what;
    const IndexedFrames& f = r.value();
    EXPECT_FALSE(f.indexed);
    ASSERT_EQ(f.frames.at(0).pixels.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint32_t want = c.rgba[i];
      const std::uint8_t index = f.frames[0].pixels[i];
      if ((want & 0xFF) == 0) {
        EXPECT_EQ(index, 0) << "pixel " << i;
        continue;
      }
      ASSERT_LT(index, f.palette_entries) << "pixel " << i;
      const Rgb got = entry(f.palette, index);
      // The casts keep the low byte of each shift: 0xFA0009FF gives 0xFA, then 0xFA00 cut to 0x00,
      // then 0xFA0009 cut to 0x09.
      EXPECT_EQ(got, (Rgb{static_cast<std::uint8_t>(want >> 24), static_cast<std::uint8_t>(want >> 16),
                          static_cast<std::uint8_t>(want >> 8)}))
          << "pixel " << i;
    }
    // Without alpha, the top-left pixel is the background: index 0.
    const bool alpha = c.colour == PngColour::GreyAlpha || c.colour == PngColour::Rgba;
    // With an alpha channel, index 0 is kept for transparent pixels, so an opaque first pixel must
    // get another number. An alpha case added to the table therefore has to start with an opaque
    // pixel.
    EXPECT_EQ(f.frames[0].pixels[0] == 0, !alpha);
  }
}

// Colours are numbered from 1 in the order they first appear, and pixels equal to the key get 0:
// grey 40, 50, 50, 60 with key 50 gives 1, 0, 0, 2. The exact numbers are compared, so a different
// numbering order fails here.
TEST(Png, ATrnsColourKeyIsTransparent) {
  struct Case {
    const char* name;
    PngColour colour;
    int depth;
    std::vector<std::uint16_t> samples;
    std::array<std::uint16_t, 3> key;
    Bytes indices;
  };
  // 0x3200 and 0x3201 share the high byte 0x32. Comparing with the key after the cut to 8 bits
  // would hide the first three pixels; comparing before it hides only the second.
  const std::vector<Case> cases = {
      // With a key, the top-left pixel is a colour like any other.
      {"grey 8", PngColour::Grey, 8, {40, 50, 50, 60}, {50, 0, 0}, {1, 0, 0, 2}},
      {"grey 16, compared in 16 bits", PngColour::Grey, 16, {0x3200, 0x3201, 0x3200, 0x1000}, {0x3201, 0, 0}, {1, 0, 1, 2}},
      {"rgb 8", PngColour::Rgb, 8, {1, 2, 3, 4, 5, 6, 4, 5, 6, 1, 2, 3}, {4, 5, 6}, {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngSpec s;
    s.colour = c.colour;
    s.bit_depth = c.depth;
    s.width = 4;
    s.height = 1;
    s.samples = c.samples;
    s.trns_key = c.key;
    const auto r = decode(test_images::make_png(s));
    ASSERT_TRUE(r.ok()) << r.error().what;
    EXPECT_EQ(r.value().frames.at(0).pixels, c.indices);
  }
}

// The sheet saved as truecolour maps back to the indexed sheet's own indices
// through the sheet's palette, also when the palette holds a colour twice.
TEST(Png, TruecolourCopyWithTheSheetsPaletteGivesTheSheetsIndices) {
  std::vector<Rgb> pal = distinct_palette(256);
  pal[77] = pal[12];  // the lowest index holding a colour wins: 77 is never used
  std::vector<std::uint16_t> indices, rgb;
  // 37 is odd, so i * 37 mod 256 takes each value once in the first 256 of the 280 pixels. Each
  // palette entry except 77 is thus looked up at least once.
  for (int i = 0; i < 40 * 7; ++i) {
    std::uint16_t v = static_cast<std::uint16_t>((i * 37) % 256);
    if (v == 77) v = 12;
    indices.push_back(v);
    for (const std::uint8_t c : {pal[v].r, pal[v].g, pal[v].b}) rgb.push_back(c);
  }
  PngSpec copy;
  copy.colour = PngColour::Rgb;
  copy.width = 40;
  copy.height = 7;
  copy.samples = rgb;
  DecodeOptions o;
  // With a palette given, colours are looked up in it instead of being numbered as they appear.
  // The loop below fills it three bytes an entry.
  o.colours.use_palette.emplace();
  for (std::size_t i = 0; i < 256; ++i) {
    o.colours.use_palette->colours[3 * i] = pal[i].r;
    o.colours.use_palette->colours[3 * i + 1] = pal[i].g;
    o.colours.use_palette->colours[3 * i + 2] = pal[i].b;
  }
  const auto r = decode(test_images::make_png(copy), o);
  ASSERT_TRUE(r.ok()) << r.error().what;
  EXPECT_EQ(r.value().frames.at(0).pixels, Bytes(indices.begin(), indices.end()));
  EXPECT_EQ(r.value().palette, o.colours.use_palette->colours);

  // One pixel of a colour the palette lacks is named.
  copy.samples[3 * (40 * 5 + 31) + 1] ^= 1;
  // Pixel (31,5) is number 5 * 40 + 31 = 231, so the changed sample is its green. The new colour
  // matches no entry, because only 12 and 77 have the same red, and they are the same colour.
  const auto bad = decode(test_images::make_png(copy), o);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ErrorKind::Colours);
  // 231 * 37 mod 256 = 99, and entry 99 is (156, 182, 12). Green 182 becomes 183, so the message
  // must name 9CB70C.
  const std::size_t v = indices[40 * 5 + 31];
  EXPECT_EQ(bad.error().what, "pixel (31,5) has the colour " +
                                  formats::hex_colour({pal[v].r, static_cast<std::uint8_t>(pal[v].g ^ 1), pal[v].b}) +
                                  ", which is not in the palette");
}

TEST(Png, TooManyColoursAndPartialAlphaAreRefusedNamingThePixel) {
  // 16x17 RGB: the background, then 256 other colours; the last is one too many.
  PngSpec many;
  many.colour = PngColour::Rgb;
  many.width = 16;
  many.height = 17;
  // For i = 0 to 255 only red changes: the first colour is the background at index 0, the other
  // 255 take indices 1 to 255. At i = 256 red is 0 again and blue becomes 200, which is 0009C8 at
  // column 0 of row 16.
  for (int i = 0; i < 16 * 17; ++i) {
    many.samples.insert(many.samples.end(), {static_cast<std::uint16_t>(i % 256), 9, static_cast<std::uint16_t>(i / 256 * 200)});
  }
  PngSpec partial;
  partial.colour = PngColour::Rgba;
  partial.width = 2;
  partial.height = 2;
  // The alphas are 255, 0, 1 and 255. Alpha 0 is accepted, so the pixel to be named is the third,
  // (0,1), with the smallest alpha that is not fully transparent.
  partial.samples = {1, 2, 3, 255, 1, 2, 3, 0, 4, 5, 6, 1, 1, 2, 3, 255};
  struct Case {
    const char* name;
    PngSpec want;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"too many colours", many, "pixel (0,16) has the colour 0009C8: more than 255 colours besides the transparent one"},
      {"partial alpha", partial, "pixel (0,1) is partly transparent (alpha 1): a sprite pixel is either opaque or transparent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = test_images::make_png(c.want);
    const auto r = decode(file);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Colours);
    EXPECT_EQ(r.error().offset, file.size());  // the whole picture was read
    EXPECT_EQ(r.error().what, c.what);
  }
  // One colour fewer fits: 255 besides the background.
  many.height = 16;
  many.samples.resize(16 * 16 * 3);
  const auto fits = decode(test_images::make_png(many));
  ASSERT_TRUE(fits.ok()) << fits.error().what;
  // 256 entries use up the range of an 8-bit index, so this is the largest palette a picture can
  // need.
  EXPECT_EQ(fits.value().palette_entries, 256);
}

// The order of the checks matters: the size must be compared with the limits before the header's
// CRC is, because the CRC is wrong in each case and would otherwise give Damaged instead of
// TooLarge.
TEST(Png, SizesPastTheLimitsAreRefusedBeforeThePixels) {
  struct Case {
    std::uint32_t width, height;
    formats::Limits limits;
    const char* what;  // empty: within the limits
  };
  formats::Limits small;
  small.max_width = 16;
  small.max_height = 8;
  formats::Limits budget;
  // 10 * 10 = 100 is one pixel over. Width and height keep their default limits, so only the total
  // can refuse this picture.
  budget.max_total_pixels = 99;
  const std::vector<Case> cases = {
      {17, 1, small, "the picture is 17x1, more than 16x8"},
      {1, 9, small, "the picture is 1x9, more than 16x8"},
      {16, 8, small, ""},
      {10, 10, budget, "1 frames of 10x10 pixels, more than 99 pixels in all"},
      {8193, 1, {}, "the picture is 8193x1, more than 8192x8192"},
      {8192, 8192, {}, ""},
      {0xFFFFFFFF, 0xFFFFFFFF, {}, "the picture is 4294967295x4294967295, more than 8192x8192"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The header of a 1x1 picture, its size changed, and nothing after it: a
    // size within the limits goes on to libpng, which finds the CRC wrong.
    Bytes file = test_images::make_png(indexed(1, 1, 8, {0}, 1));
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 for the length, 4 for the
    // type, 13 of data and 4 of CRC.
    file.resize(33);
    for (int i = 0; i < 4; ++i) {
      // Width starts at byte 16, after signature, length and type, and height at 20, high byte
      // first: 8193 is 00 00 20 01. The CRC still belongs to 1x1.
      file[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c.width >> (24 - 8 * i));
      file[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c.height >> (24 - 8 * i));
    }
    DecodeOptions o;
    o.limits = c.limits;
    const auto r = decode(file, o);
    ASSERT_FALSE(r.ok());
    if (*c.what == 0) {
      EXPECT_EQ(r.error().kind, ErrorKind::Damaged) << r.error().what;
      continue;
    }
    EXPECT_EQ(r.error().kind, ErrorKind::TooLarge);
    EXPECT_EQ(r.error().offset, 16u);
    EXPECT_EQ(r.error().what, c.what);
  }
}

TEST(Png, DamagedFilesAreErrorsInsideTheFile) {
  std::vector<std::uint16_t> px;
  for (int i = 0; i < 9 * 5; ++i) px.push_back(static_cast<std::uint16_t>(i % 16));
  PngSpec interlaced = indexed(9, 5, 4, px, 16);
  interlaced.interlaced = true;
  PngSpec rgba;
  rgba.colour = PngColour::Rgba;
  rgba.width = 3;
  rgba.height = 2;
  rgba.samples = {1, 2, 3, 255, 0, 0, 0, 0, 9, 8, 7, 255, 1, 2, 3, 255, 1, 2, 3, 255, 4, 4, 4, 255};
  for (const PngSpec& s : {indexed(9, 5, 4, px, 16), interlaced, rgba}) {
    SCOPED_TRACE(s.interlaced ? "interlaced" : s.colour == PngColour::Rgba ? "rgba" : "indexed");
    const Bytes file = test_images::make_png(s);
    // The helpers take a function of the bytes alone, so the lambda fixes the options at their
    // defaults.
    const test_images::Decoder d = [](std::span<const std::uint8_t> b) { return formats::png::decode(b, {}); };
    test_images::expect_every_prefix_ends_at_its_length(file, d);
    test_images::expect_every_flipped_byte_is_survived(file, d);
  }
}

TEST(Png, DamageIsNamed) {
  const Bytes good = test_images::make_png(indexed(4, 2, 8, {1, 2, 3, 4, 5, 6, 7, 0}, 8));
  struct Case {
    const char* name;
    std::size_t byte;  // flipped
    std::string what;
  };
  // Offset of the first IDAT data byte: 24 bytes of palette, 8 of signature, 25 of IHDR, 12 for
  // PLTE's length, type and CRC, and 8 for IDAT's length and type make 77. This holds only while
  // the writer puts no other chunk before IDAT.
  const std::size_t idat_data = test_images::chunk_data(good, "PLTE").at(0).size() + 8 + 25 + 12 + 8;
  const std::size_t idat_crc = idat_data + test_images::chunk_data(good, "IDAT").at(0).size();
  const std::vector<Case> cases = {
      {"the signature", 1, "damaged PNG data: Not a PNG file"},
      {"the header's CRC", 29, "damaged PNG data: IHDR: CRC error"},
      {"the image data's zlib header", idat_data + 1, "damaged PNG data: IDAT: incorrect header check"},
      {"the image data's CRC", idat_crc + 2, "damaged PNG data: IDAT: CRC error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    // A zlib header read as a 16-bit number must be a multiple of 31. Flipping 0x40 in its second
    // byte moves it by 64, which is not, so the header check has to fail.
    bad[c.byte] ^= 0x40;
    const auto r = decode(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Damaged);
    EXPECT_EQ(r.error().what, c.what);
    EXPECT_GT(r.error().offset, c.byte);
    EXPECT_LE(r.error().offset, bad.size());
  }
  // Bytes after IEND are not data: where the data ended says so.
  Bytes trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3});
  const auto r = decode(trailing);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().data_end, good.size());
}

TEST(Png, SequencesKeepSharedIndicesAndElseMapOverOnePalette) {
  const std::vector<std::uint16_t> a = {0, 1, 2, 3, 0, 1}, b = {3, 3, 2, 2, 1, 0};
  const Bytes f1 = test_images::make_png(indexed(3, 2, 8, a, 4));
  const Bytes f2 = test_images::make_png(indexed(3, 2, 8, b, 4));
  {
    SCOPED_TRACE("one palette");
    const std::vector<std::span<const std::uint8_t>> files = {f1, f2, f1};
    const auto r = formats::png::decode_sequence(files, {});
    ASSERT_TRUE(r.ok()) << r.error().what;
    EXPECT_TRUE(r.value().indexed);
    ASSERT_EQ(r.value().frames.size(), 3u);
    EXPECT_EQ(r.value().frames[1].pixels, Bytes(b.begin(), b.end()));
    EXPECT_EQ(r.value().frames[2].pixels, Bytes(a.begin(), a.end()));
    // data_end is an offset within a single file, not a total over the three.
    EXPECT_EQ(r.value().data_end, f1.size());
  }
  {
    SCOPED_TRACE("a frame with its palette reversed, and a truecolour one: the colours are kept");
    // The palette is turned round and each index i becomes 3 - i, so 0, 1, 2, 3, 0, 1 is stored as
    // 3, 2, 1, 0, 3, 2 and shows the same colours.
    PngSpec reversed = indexed(3, 2, 8, {3, 2, 1, 0, 3, 2}, 4);  // shows a again
    std::reverse(reversed.palette.begin(), reversed.palette.end());
    PngSpec rgb;
    rgb.colour = PngColour::Rgb;
    rgb.width = 3;
    rgb.height = 2;
    const std::vector<Rgb> pal = distinct_palette(4);
    for (const std::uint16_t i : b) {
      for (const std::uint8_t c : {pal[i].r, pal[i].g, pal[i].b}) rgb.samples.push_back(c);
    }
    const Bytes f3 = test_images::make_png(reversed), f4 = test_images::make_png(rgb);
    const std::vector<std::span<const std::uint8_t>> files = {f1, f3, f4};
    const auto r = formats::png::decode_sequence(files, {});
    ASSERT_TRUE(r.ok()) << r.error().what;
    const IndexedFrames& f = r.value();
    EXPECT_FALSE(f.indexed);
    ASSERT_EQ(f.frames.size(), 3u);
    // Each pair is a frame and the index list whose colours it should show. Colours are compared,
    // not indices, since the shared palette may number them in another order.
    for (const auto& [frame, shows] : {std::pair{0, a}, std::pair{1, a}, std::pair{2, b}}) {
      for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(entry(f.palette, f.frames[static_cast<std::size_t>(frame)].pixels[i]), pal[shows[i]])
            << "frame " << frame << " pixel " << i;
      }
    }
  }
  {
    SCOPED_TRACE("sizes differ");
    const Bytes wide = test_images::make_png(indexed(4, 2, 8, std::vector<std::uint16_t>(8, 1), 4));
    const std::vector<std::span<const std::uint8_t>> files = {f1, wide};
    const auto r = formats::png::decode_sequence(files, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().what, "frame 2: it is 4x2, frame 1 is 3x2");
  }
  {
    SCOPED_TRACE("damage in the second file");
    Bytes cut = f2;
    // IEND is 12 bytes and has no data, so cutting 5 removes its CRC and the last letter of its
    // type.
    cut.resize(cut.size() - 5);
    const std::vector<std::span<const std::uint8_t>> files = {f1, cut};
    const auto r = formats::png::decode_sequence(files, {});
    ASSERT_FALSE(r.ok());
    // The offset counts within the second file alone; the frame number in the message tells which
    // file it belongs to.
    EXPECT_EQ(r.error().offset, cut.size());
    EXPECT_EQ(r.error().what, "frame 2: the PNG data ends before its IEND chunk");
  }
}

}  // namespace
