// The message table in both languages. The Greek texts are code page 737 bytes;
// they are checked by decoding them with a table of that code page's upper half
// (and that table against the system's iconv, where it knows CP737).
#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <string>

#include "platform/headless.h"
#include "tests/ui/ui_harness.h"
#include "ui/toolkit.h"

namespace {

using host::HeadlessMachine;
using namespace ui_test;

// Code page 737, bytes 80h..FFh.
constexpr std::array<const char*, 128> kCp737Upper = {
    "Α", "Β", "Γ", "Δ", "Ε", "Ζ", "Η", "Θ", "Ι", "Κ", "Λ", "Μ", "Ν", "Ξ", "Ο", "Π",  // 80
    "Ρ", "Σ", "Τ", "Υ", "Φ", "Χ", "Ψ", "Ω", "α", "β", "γ", "δ", "ε", "ζ", "η", "θ",  // 90
    "ι", "κ", "λ", "μ", "ν", "ξ", "ο", "π", "ρ", "σ", "ς", "τ", "υ", "φ", "χ", "ψ",  // A0
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",  // B0
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",  // C0
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",  // D0
    "ω", "ά", "έ", "ή", "ϊ", "ί", "ό", "ύ", "ϋ", "ώ", "Ά", "Έ", "Ή", "Ί", "Ό", "Ύ",  // E0
    "Ώ", "±", "≥", "≤", "Ϊ", "Ϋ", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",  // F0
};

// ASCII bytes go through unchanged and the rest are looked up by their distance from 80h. For
// example, 8Fh gives index 15, the last entry of the table's first row, which is Π.
std::string from_cp737(const std::string& bytes) {
  std::string out;
  for (char ch : bytes) {
    // The cast comes first because plain char may be signed: 8Fh could then be negative, pass the
    // test for ASCII and never reach the table.
    auto b = static_cast<unsigned char>(ch);
    out += b < 0x80 ? std::string(1, ch) : std::string(kCp737Upper[b - 0x80]);
  }
  return out;
}

struct Table {
  std::string pleasewait, pressanykey, numberrange, wrongdate, yes, no;
  bool operator==(const Table&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Table& t) {
  return os << t.pleasewait << " | " << t.pressanykey << " | " << t.numberrange << " | " << t.wrongdate << " | "
            << t.yes << " | " << t.no;
}

Table loaded;
// Runs a whole program on a fresh machine and returns the six texts it ended up with. The flag
// chooses whether the language is set before or after ui_start, which is what shows when the
// setting is read.
Table table_for(int language, bool set_after_start = false) {
  HeadlessMachine hm;
  static int lang;
  static bool after;
  // The statics are assigned on each call, since an initialiser would run just once and keep the
  // first call's language.
  lang = language;
  after = set_after_start;
  EXPECT_EQ(0, hm.run([] {
    if (!after) ui_language = static_cast<std::uint8_t>(lang);
    ui_start();
    if (after) ui_language = static_cast<std::uint8_t>(lang);  // read by ui_start only
    loaded = {ui_msg_pleasewait, ui_msg_pressanykey, ui_msg_numberrange, ui_msg_wrongdate, ui_word_yes, ui_word_no};
  }));
  return loaded;
}

const Table kEnglish{"Please wait...", "Press any key", "This field must be a number in the range",
                     "Wrong date.  The correct date format is YYYY-MM-DD.", "YES", "NO!"};

// Values 0, 2 and 255 stand for "not 1": an unknown number falls back to English instead of
// failing. The last check sets 1 too late, so the texts loaded by ui_start stay English.
TEST(UiMessages, EnglishUnlessLanguageOneBeforeStart) {
  for (int language : {0, 2, 255}) {
    SCOPED_TRACE(language);
    EXPECT_EQ(kEnglish, table_for(language));
  }
  EXPECT_EQ(kEnglish, table_for(1, true));
}

TEST(UiMessages, GreekInCodePage737) {
  Table greek = table_for(1);
  // Decoding turns the texts into UTF-8, so a mismatch prints as readable Greek rather than as raw
  // bytes.
  Table decoded{from_cp737(greek.pleasewait), from_cp737(greek.pressanykey), from_cp737(greek.numberrange),
                from_cp737(greek.wrongdate),  from_cp737(greek.yes),         from_cp737(greek.no)};
  const Table want{"Παρακαλώ περιμένετε",
                   "Πατήστε ένα πλήκτρο",
                   "Το πεδίο πρέπει να είναι αριθμός μεταξύ",
                   "Λάθος ημερομηνία.  Η ημερομηνία πρέπει να έχει την μορφή ΧΧΧΧ-ΜΜ-ΗΗ",
                   "NAI",
                   "OXI"};
  EXPECT_EQ(want, decoded);
  // The bytes themselves, for one text: the capital Π is 8Fh, ώ E9h.
  EXPECT_EQ("\x8F\x98\xA8\x98\xA1\x98\xA2\xE9 \xA7\x9C\xA8\xA0\xA3\xE2\xA4\x9C\xAB\x9C", greek.pleasewait);
}

TEST(UiMessages, OwnCodePageTableAgreesWithIconv) {
  iconv_t cd = iconv_open("UTF-8", "CP737");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no CP737";
  // The counter is an int because an 8-bit one would wrap from FFh to 0 and the loop would not
  // end.
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* pin = in;
    char* pout = out;
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(static_cast<std::size_t>(-1), iconv(cd, &pin, &in_left, &pout, &out_left)) << b;
    // iconv moves pout forward and lowers out_left as it writes, so the difference is the length
    // of the result. Most of these characters take two or three UTF-8 bytes, which the eight-byte
    // buffer holds.
    EXPECT_EQ(std::string(kCp737Upper[b - 0x80]), std::string(out, sizeof out - out_left)) << "byte " << b;
  }
  iconv_close(cd);
}

TEST(UiMessages, GreekBoxesShowTheirWords) {
  HeadlessMachine box;
  // No key is scripted, so the box is still on the screen when its wait ends the run. The language
  // has to be set before ui_start here too.
  run_until_key_wait(box, [] {
    ui_language = 1;
    ui_start();
    ui_messagebox("OK", false);
  });
  // " " + 19 characters + " ": columns 30..50 of the bottom border.
  EXPECT_EQ(" \x8F\x98\xAB\xE3\xA9\xAB\x9C \xE2\xA4\x98 \xA7\xA2\xE3\xA1\xAB\xA8\xA6 ",
            box.row_text(16).substr(29, 21));
  EXPECT_EQ("└" + repeat("─", 4), text(box, 16, 25, 29));

  HeadlessMachine question;
  run_until_key_wait(question, [] {
    ui_language = 1;
    ui_start();
    ui_askyesno("?", false);
  });
  // glyph() passes these bytes through unchanged, so three cells match a three-byte string: the
  // Greek answers are stored in ASCII letters.
  EXPECT_EQ("NAI", text(question, 13, 39, 41));
  EXPECT_EQ("OXI", text(question, 14, 39, 41));
}

}  // namespace
