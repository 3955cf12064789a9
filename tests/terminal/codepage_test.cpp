/*
 * Checks the mapping between code page bytes and the characters shown for them, in both
 * directions, for code pages 437 and 737. The upper half is compared with what iconv gives, while
 * the control codes are checked against a table written out here. Further tests cover glyph width
 * and the way back from a typed character to its byte. Tests that depend on an installed converter
 * or locale skip themselves when it is absent.
 */
#include "platform/terminal/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <clocale>
#include <cwchar>
#include <optional>
#include <string>

namespace {

using host::terminal::byte_for;
using host::terminal::glyph;

constexpr std::uint16_t kCodepages[] = {437, 737};

// The C library's converter for a code page, one byte at a time, to a code point.
std::optional<char32_t> iconv_glyph(const char* codepage, std::uint8_t byte) {
  // Naming the byte order keeps iconv from putting a byte order mark first, so one character is
  // exactly four bytes.
  iconv_t cd = iconv_open("UTF-32LE", codepage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char* inp = in;
  char* outp = reinterpret_cast<char*>(out);
  std::size_t in_left = 1, out_left = sizeof out;
  std::size_t r = iconv(cd, &inp, &in_left, &outp, &out_left);
  iconv_close(cd);
  // Anything but four bytes written is not a single code point and counts as no answer.
  if (r == static_cast<std::size_t>(-1) || sizeof out - out_left != 4) return std::nullopt;
  // Putting the bytes together by hand works whatever the host's byte order: Ç arrives as C7 00 00
  // 00 and gives 0xC7.
  return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

TEST(Codepage, UpperHalfMatchesTheCLibrarysConverter) {
  for (auto [codepage, name] : {std::pair<std::uint16_t, const char*>{437, "CP437"}, {737, "CP737"}}) {
    // The skip leaves the whole test, so without a CP437 converter CP737 is not compared either.
    if (!iconv_glyph(name, 0x80)) GTEST_SKIP() << "no " << name << " converter installed";
    for (int b = 0x80; b <= 0xFF; ++b) {
      SCOPED_TRACE(std::string(name) + " byte " + std::to_string(b));
      auto expected = iconv_glyph(name, static_cast<std::uint8_t>(b));
      // This must be an ASSERT, since the next statement dereferences the optional.
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(static_cast<std::uint32_t>(glyph(static_cast<std::uint8_t>(b), codepage)),
                static_cast<std::uint32_t>(*expected));
    }
  }
}

// The converter has no glyphs for the control codes; the font does.
TEST(Codepage, ControlCodesAndDeleteHaveTheFontsGlyphs) {
  struct Case {
    std::uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '}, {0x01, U'☺'}, {0x02, U'☻'}, {0x03, U'♥'}, {0x07, U'•'}, {0x08, U'◘'}, {0x0A, U'◙'},
      {0x0D, U'♪'}, {0x10, U'►'}, {0x13, U'‼'}, {0x18, U'↑'}, {0x1A, U'→'}, {0x1B, U'←'}, {0x1F, U'▼'},
      {0x7F, U'⌂'}, {0x20, U' '},  {'A', U'A'},  {'~', U'~'},
  };
  for (std::uint16_t codepage : kCodepages) {
    for (const Case& c : cases) {
      SCOPED_TRACE("code page " + std::to_string(codepage) + " byte " + std::to_string(c.byte));
      EXPECT_EQ(static_cast<std::uint32_t>(glyph(c.byte, codepage)), static_cast<std::uint32_t>(c.glyph));
    }
  }
}

TEST(Codepage, GreekFontDiffersWhereTheCodePagesDo) {
  EXPECT_EQ(glyph(0x80, 437), U'Ç');
  // The expected character is the Greek capital alpha, U+0391, not the Latin A it resembles.
  EXPECT_EQ(glyph(0x80, 737), U'Α');
  EXPECT_EQ(glyph(0xB1, 737), U'▒');  // the shades and box drawing are shared
  EXPECT_EQ(glyph(0xDA, 737), U'┌');
  EXPECT_EQ(glyph(0x80, 850), U'Ç');  // an unknown code page is the standard font
}

// Every glyph must take one terminal cell, or the rows would shift.
TEST(Codepage, EveryGlyphIsOneCellWide) {
  // wcwidth follows the LC_CTYPE locale, and in the plain C locale it can return -1 for characters
  // outside ASCII.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  for (std::uint16_t codepage : kCodepages) {
    for (int b = 0; b <= 0xFF; ++b) {
      SCOPED_TRACE("code page " + std::to_string(codepage) + " byte " + std::to_string(b));
      EXPECT_EQ(wcwidth(static_cast<wchar_t>(glyph(static_cast<std::uint8_t>(b), codepage))), 1);
    }
  }
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  std::setlocale(LC_CTYPE, "C");
}

TEST(Codepage, TypedCharactersMapBackToTheirBytes) {
  for (std::uint16_t codepage : kCodepages) {
    // The round trip starts at 0x80 because the lower half has no unique way back: 0x00 and 0x20
    // both show a space. It also proves that no two upper bytes of a code page share a glyph.
    for (int b = 0x80; b <= 0xFF; ++b) {
      SCOPED_TRACE("code page " + std::to_string(codepage) + " byte " + std::to_string(b));
      EXPECT_EQ(byte_for(glyph(static_cast<std::uint8_t>(b), codepage), codepage), std::optional<std::uint8_t>(b));
    }
  }
  struct Case {
    char32_t ch;
    std::uint16_t codepage;
    std::optional<std::uint8_t> byte;
  };
  // The same letter can exist in one code page only: λ is 0xA2 in 737 and has no byte in 437.
  // Glyphs of control codes, such as ☺, give no byte, and neither do the codes 0x1B and 0x7F
  // themselves.
  const Case cases[] = {
      {U'a', 437, 'a'},          {U' ', 737, ' '},           {U'é', 437, 0x82},       {U'λ', 737, 0xA2},
      {U'λ', 437, std::nullopt}, {U'é', 737, std::nullopt},  {U'░', 737, 0xB0},       {U'€', 437, std::nullopt},
      {U'☺', 437, std::nullopt}, {0x7F, 437, std::nullopt},  {0x1B, 437, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("U+" + std::to_string(static_cast<std::uint32_t>(c.ch)) + " in " + std::to_string(c.codepage));
    EXPECT_EQ(byte_for(c.ch, c.codepage), c.byte);
  }
}

}  // namespace
