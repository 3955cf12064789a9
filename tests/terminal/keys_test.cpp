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
      // Cursor keys, normal and application mode, with modifiers dropped.
      {"[A", {ext(72)}}, {"[B", {ext(80)}}, {"[C", {ext(77)}}, {"[D", {ext(75)}},
      {"OA", {ext(72)}}, {"OB", {ext(80)}}, {"OC", {ext(77)}}, {"OD", {ext(75)}},
      {"[1;2A", {ext(72)}}, {"[1;5D", {ext(75)}},
      // Home and End: xterm, tmux with an xterm TERM (ESC [ 1 ~), rxvt (7 ~ and 8 ~).
      {"[H", {ext(71)}}, {"[F", {ext(79)}}, {"OH", {ext(71)}}, {"OF", {ext(79)}},
      {"[1~", {ext(71)}}, {"[4~", {ext(79)}}, {"[7~", {ext(71)}}, {"[8~", {ext(79)}},
      // The editing keypad.
      {"[2~", {ext(82)}}, {"[3~", {ext(83)}}, {"[5~", {ext(73)}}, {"[6~", {ext(81)}}, {"[3;5~", {ext(83)}},
      // Function keys: SS3 (xterm), VT220 numbers with the gaps at 16 and 22, the Linux console.
      {"OP", {ext(59)}}, {"OQ", {ext(60)}}, {"OR", {ext(61)}}, {"OS", {ext(62)}}, {"O2P", {ext(59)}},
      {"[11~", {ext(59)}}, {"[12~", {ext(60)}}, {"[13~", {ext(61)}}, {"[14~", {ext(62)}}, {"[15~", {ext(63)}},
      {"[17~", {ext(64)}}, {"[18~", {ext(65)}}, {"[19~", {ext(66)}}, {"[20~", {ext(67)}}, {"[21~", {ext(68)}},
      {"[1;2P", {ext(59)}},
      {"[[A", {ext(59)}}, {"[[C", {ext(61)}}, {"[[E", {ext(63)}},
      // Shift+Tab: ESC [ Z, and ESC TAB on the Linux console.
      {"[Z", {ext(15)}}, {"\t", {ext(15)}},
      // The keypad's Enter in application mode.
      {"OM", {key(13)}},
      // Sequences that are no DOS key: F11, F12, the start of a paste, a focus report.
      {"[23~", {}}, {"[24~", {}}, {"[200~", {}}, {"[I", {}}, {"[~", {}},
      // Esc pressed twice, and Esc followed by a sequence.
      {"\x1b", {key(27), key(27)}}, {"\x1b[A", {key(27), ext(72)}},
      // Esc and then an ordinary key (what Alt+key sends): both keys.
      {"x", {key(27), key('x')}}, {"\x7f", {key(27), key(8)}},
      {"[", {key(27), key('[')}}, {"O", {key(27), key('O')}},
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
