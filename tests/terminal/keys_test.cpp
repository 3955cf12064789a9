#include "platform/terminal/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::terminal::DosKey;
using host::terminal::key_for_char;
using host::terminal::parse_escape;

// Bytes as they stand in a string, then nothing.
class StringSource final : public host::terminal::ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  int next(int) override {
    if (pos_ >= bytes_.size()) return -1;
    return static_cast<unsigned char>(bytes_[pos_++]);
  }
  std::string rest() const { return bytes_.substr(pos_); }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

constexpr DosKey key(std::uint8_t code) { return DosKey{code, false}; }
constexpr DosKey ext(std::uint8_t code) { return DosKey{code, true}; }

std::string describe(const std::vector<DosKey>& keys) {
  std::string s;
  for (const DosKey& k : keys) s += (k.extended ? "0," : "") + std::to_string(k.code) + " ";
  return s;
}

std::string printable(const std::string& bytes) {
  std::string s;
  for (char c : bytes) {
    if (c == '\x1b') s += "ESC ";
    else if (c == '\t') s += "TAB ";
    else s += c;
  }
  return s;
}

TEST(EscapeParser, SequencesBecomeDosKeys) {
  struct Case {
    std::string after_esc;  // the bytes that follow the ESC
    std::vector<DosKey> keys;
    std::string rest = {};  // bytes left for the next key
  };
  const Case cases[] = {
      {"", {key(27)}},
      // Cursor keys, normal and application mode; Shift gives the same key, Ctrl its own.
      {"[A", {ext(72)}}, {"[B", {ext(80)}}, {"[C", {ext(77)}}, {"[D", {ext(75)}},
      {"OA", {ext(72)}}, {"OB", {ext(80)}}, {"OC", {ext(77)}}, {"OD", {ext(75)}},
      {"[1;2A", {ext(72)}}, {"[1;5D", {ext(115)}},
      // Home and End: xterm, tmux with an xterm TERM (ESC [ 1 ~), rxvt (7 ~ and 8 ~).
      {"[H", {ext(71)}}, {"[F", {ext(79)}}, {"OH", {ext(71)}}, {"OF", {ext(79)}},
      {"[1~", {ext(71)}}, {"[4~", {ext(79)}}, {"[7~", {ext(71)}}, {"[8~", {ext(79)}},
      // The editing keypad.
      {"[2~", {ext(82)}}, {"[3~", {ext(83)}}, {"[5~", {ext(73)}}, {"[6~", {ext(81)}}, {"[3;5~", {ext(147)}},
      // Function keys: SS3 (xterm), VT220 numbers with the gaps at 16 and 22, the Linux console.
      {"OP", {ext(59)}}, {"OQ", {ext(60)}}, {"OR", {ext(61)}}, {"OS", {ext(62)}}, {"O2P", {ext(84)}},
      {"[11~", {ext(59)}}, {"[12~", {ext(60)}}, {"[13~", {ext(61)}}, {"[14~", {ext(62)}}, {"[15~", {ext(63)}},
      {"[17~", {ext(64)}}, {"[18~", {ext(65)}}, {"[19~", {ext(66)}}, {"[20~", {ext(67)}}, {"[21~", {ext(68)}},
      {"[1;2P", {ext(84)}},
      {"[[A", {ext(59)}}, {"[[C", {ext(61)}}, {"[[E", {ext(63)}},
      // Shift+Tab: ESC [ Z, and ESC TAB on the Linux console.
      {"[Z", {ext(15)}}, {"\t", {ext(15)}},
      // The keypad's Enter in application mode.
      {"OM", {key(13)}},
      // F11 and F12 of the enhanced keyboard.
      {"[23~", {ext(133)}}, {"[24~", {ext(134)}},
      // Sequences that are no DOS key: the start of a paste, a focus report.
      {"[200~", {}}, {"[I", {}}, {"[~", {}},
      // Esc pressed twice, and Esc followed by a sequence.
      {"\x1b", {key(27), key(27)}}, {"\x1b[A", {key(27), ext(72)}},
      // Esc and then an ordinary key within the escape delay: Alt with that key.
      {"x", {ext(45)}}, {"\x7f", {ext(14)}},
      {"[", {ext(26)}}, {"O", {ext(24)}},
      // Only one sequence is taken; what follows stays for the next read.
      {"[Ax", {ext(72)}, "x"}, {"OPab", {ext(59)}, "ab"}, {"[3~\x1b", {ext(83)}, "\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ESC " + printable(c.after_esc));
    StringSource in(c.after_esc);
    std::vector<DosKey> keys = parse_escape(in);
    EXPECT_EQ(describe(keys), describe(c.keys));
    EXPECT_EQ(in.rest(), c.rest);
  }
}

// Every way a terminal sends a key with Shift, Ctrl or Alt gives the code the
// PC keyboard gives for that combination.
TEST(EscapeParser, ModifiedKeysGiveThePcCodes) {
  struct Case {
    std::string after_esc;
    std::vector<DosKey> keys;
  };
  const Case cases[] = {
      // Alt+letter, either case, and the other keys of the main block (Alt+Shift+1 is Alt+1).
      {"q", {ext(16)}}, {"p", {ext(25)}}, {"a", {ext(30)}}, {"L", {ext(38)}}, {"z", {ext(44)}}, {"X", {ext(45)}},
      {"m", {ext(50)}}, {"1", {ext(120)}}, {"0", {ext(129)}}, {"!", {ext(120)}}, {"-", {ext(130)}},
      {"=", {ext(131)}}, {"/", {ext(53)}}, {" ", {key(' ')}}, {"\r", {ext(28)}},
      // Ctrl with the cursor and editing keys: xterm and tmux (ESC [ 1 ; 5 x, ESC [ n ; 5 ~).
      {"[1;5C", {ext(116)}}, {"[1;5H", {ext(119)}}, {"[1;5F", {ext(117)}}, {"[5;5~", {ext(132)}},
      {"[6;5~", {ext(118)}}, {"[1;5A", {ext(141)}}, {"[1;5B", {ext(145)}}, {"[2;5~", {ext(146)}},
      {"[1;6D", {ext(115)}},  // Ctrl+Shift: the Ctrl code
      // Alt with them, and Meta taken as Alt.
      {"[1;3D", {ext(155)}}, {"[1;3A", {ext(152)}}, {"[1;3H", {ext(151)}}, {"[6;3~", {ext(161)}},
      {"[1;9C", {ext(157)}},
      // rxvt: ESC O a..d with Ctrl, ESC [ a..d with Shift, ESC [ n ^ with Ctrl.
      {"Od", {ext(115)}}, {"Oc", {ext(116)}}, {"[a", {ext(72)}}, {"[7^", {ext(119)}}, {"[8^", {ext(117)}},
      {"[5^", {ext(132)}}, {"[6^", {ext(118)}}, {"[2$", {ext(82)}},
      // Function keys with Shift, Ctrl and Alt; the Linux console's Shift+F1..F8.
      {"[1;2Q", {ext(85)}}, {"[15;5~", {ext(98)}}, {"[21;3~", {ext(113)}}, {"[24;2~", {ext(136)}},
      {"[23;5~", {ext(137)}}, {"[24;3~", {ext(140)}}, {"[25~", {ext(84)}}, {"[34~", {ext(91)}},
      // modifyOtherKeys (ESC [ 27 ; m ; c ~) and the "u" form (ESC [ c ; m u).
      {"[27;3;120~", {ext(45)}}, {"[27;5;97~", {key(1)}}, {"[27;5;99~", {key(3)}}, {"[27;5;122~", {key(26)}},
      {"[27;2;65~", {key('A')}}, {"[27;5;9~", {ext(148)}}, {"[27;3;9~", {ext(165)}}, {"[27;2;9~", {ext(15)}},
      {"[27;5;13~", {key(10)}}, {"[27;3;13~", {ext(28)}}, {"[27;5;127~", {key(127)}}, {"[27;5;50~", {ext(3)}},
      {"[27;1;233~", {key(0x82)}}, {"[27;5;1~", {}},
      {"[120;3u", {ext(45)}}, {"[99;5u", {key(3)}}, {"[27u", {key(27)}}, {"[27;3u", {ext(1)}}, {"[9;2u", {ext(15)}},
      {"[127;3u", {ext(14)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ESC " + printable(c.after_esc));
    StringSource in(c.after_esc);
    EXPECT_EQ(describe(parse_escape(in)), describe(c.keys));
    EXPECT_EQ(in.rest(), "");
  }
}

// Keys that the terminal library decodes itself from terminfo, by name and by
// function key number.
TEST(TerminfoKeys, GiveThePcCodes) {
  struct Named {
    const char* name;
    std::optional<DosKey> key;
  };
  const Named names[] = {
      {"kLFT5", ext(115)}, {"kRIT5", ext(116)}, {"kHOM5", ext(119)}, {"kEND5", ext(117)}, {"kPRV5", ext(132)},
      {"kNXT5", ext(118)}, {"kUP5", ext(141)},  {"kDN3", ext(160)},  {"kDC5", ext(147)},  {"kIC3", ext(162)},
      {"kLFT2", ext(75)},  {"kDC", ext(83)},    {"kLFT9", std::nullopt}, {"kfoo", std::nullopt},
  };
  for (const Named& n : names) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(host::terminal::key_for_terminfo_name(n.name), n.key);
  }
  struct Numbered {
    int n;
    std::optional<DosKey> key;
  };
  const Numbered numbers[] = {
      {1, ext(59)},   {10, ext(68)},  {11, ext(133)}, {12, ext(134)}, {13, ext(84)},  {24, ext(136)},
      {25, ext(94)},  {36, ext(138)}, {37, ext(94)},  {49, ext(104)}, {60, ext(140)}, {61, ext(104)},
      {0, std::nullopt}, {64, std::nullopt},
  };
  for (const Numbered& n : numbers) {
    SCOPED_TRACE("F" + std::to_string(n.n));
    EXPECT_EQ(host::terminal::key_for_function_number(n.n), n.key);
  }
}

// A runaway parameter list is no key and does not read past its end.
TEST(EscapeParser, OverlongSequencesAreDropped) {
  StringSource in("[" + std::string(40, '1') + "~a");
  EXPECT_TRUE(parse_escape(in).empty());
  StringSource cut("[1;2");  // cut short: nothing comes after it
  EXPECT_TRUE(parse_escape(cut).empty());
}

TEST(TypedCharacters, BecomeDosKeys) {
  struct Case {
    char32_t ch;
    std::uint16_t codepage;
    std::optional<DosKey> key;
  };
  const Case cases[] = {
      {U'a', 437, key('a')},  {U'Z', 437, key('Z')},   {U' ', 437, key(' ')},  {13, 437, key(13)},
      {9, 437, key(9)},       {8, 437, key(8)},        {0x7F, 437, key(8)},    {27, 437, key(27)},
      {1, 437, key(1)},       {0, 437, std::nullopt},  {U'é', 437, key(0x82)}, {U'ü', 437, key(0x81)},
      {U'λ', 737, key(0xA2)}, {U'λ', 437, std::nullopt}, {U'€', 437, std::nullopt}, {U'░', 737, key(0xB0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("U+" + std::to_string(static_cast<std::uint32_t>(c.ch)) + " in " + std::to_string(c.codepage));
    EXPECT_EQ(key_for_char(c.ch, c.codepage), c.key);
  }
}

}  // namespace
