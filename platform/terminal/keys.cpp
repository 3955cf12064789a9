#include "platform/terminal/keys.h"

#include <array>
#include <string>

#include "platform/terminal/codepage.h"

namespace host::terminal {

namespace {

constexpr DosKey ext(std::uint8_t code) { return DosKey{code, true}; }
constexpr DosKey ord(std::uint8_t code) { return DosKey{code, false}; }

// One row of the key table: the key alone (or with Shift, which the BIOS gives
// the same code for the cursor and editing keys), with Shift where it differs,
// with Ctrl, with Alt. A code of 0 in the Ctrl or Alt column: no key.
struct KeyRow {
  DosKey plain, shift, ctrl, alt;
};

constexpr DosKey kNone{0, false};

constexpr std::array<KeyRow, 26> kKeyTable = [] {
  std::array<KeyRow, 26> t{};
  auto same = [](std::uint8_t plain, std::uint8_t ctrl, std::uint8_t alt) {
    return KeyRow{ext(plain), ext(plain), ext(ctrl), ext(alt)};
  };
  t[static_cast<int>(NamedKey::Up)] = same(scan::kUp, scan::kCtrlUp, scan::kAltUp);
  t[static_cast<int>(NamedKey::Down)] = same(scan::kDown, scan::kCtrlDown, scan::kAltDown);
  t[static_cast<int>(NamedKey::Left)] = same(scan::kLeft, scan::kCtrlLeft, scan::kAltLeft);
  t[static_cast<int>(NamedKey::Right)] = same(scan::kRight, scan::kCtrlRight, scan::kAltRight);
  t[static_cast<int>(NamedKey::Home)] = same(scan::kHome, scan::kCtrlHome, scan::kAltHome);
  t[static_cast<int>(NamedKey::End)] = same(scan::kEnd, scan::kCtrlEnd, scan::kAltEnd);
  t[static_cast<int>(NamedKey::PgUp)] = same(scan::kPgUp, scan::kCtrlPgUp, scan::kAltPgUp);
  t[static_cast<int>(NamedKey::PgDn)] = same(scan::kPgDn, scan::kCtrlPgDn, scan::kAltPgDn);
  t[static_cast<int>(NamedKey::Insert)] = same(scan::kInsert, scan::kCtrlInsert, scan::kAltInsert);
  t[static_cast<int>(NamedKey::Delete)] = same(scan::kDelete, scan::kCtrlDelete, scan::kAltDelete);
  for (int i = 0; i < 10; ++i) {
    const auto n = static_cast<std::uint8_t>(i);
    t[static_cast<int>(NamedKey::F1) + i] = KeyRow{ext(static_cast<std::uint8_t>(scan::kF1 + n)),
                                                  ext(static_cast<std::uint8_t>(scan::kShiftF1 + n)),
                                                  ext(static_cast<std::uint8_t>(scan::kCtrlF1 + n)),
                                                  ext(static_cast<std::uint8_t>(scan::kAltF1 + n))};
  }
  t[static_cast<int>(NamedKey::F11)] = KeyRow{ext(scan::kF11), ext(scan::kShiftF11), ext(scan::kCtrlF11), ext(scan::kAltF11)};
  t[static_cast<int>(NamedKey::F12)] = KeyRow{ext(scan::kF12), ext(scan::kShiftF12), ext(scan::kCtrlF12), ext(scan::kAltF12)};
  t[static_cast<int>(NamedKey::Tab)] = KeyRow{ord(ascii::kTab), ext(scan::kShiftTab), ext(scan::kCtrlTab), ext(scan::kAltTab)};
  t[static_cast<int>(NamedKey::Enter)] = KeyRow{ord(ascii::kEnter), ord(ascii::kEnter), ord(ascii::kCtrlEnter),
                                                ext(scan::kAltEnter)};
  t[static_cast<int>(NamedKey::Backspace)] = KeyRow{ord(ascii::kBackspace), ord(ascii::kBackspace),
                                                    ord(ascii::kCtrlBackspace), ext(scan::kAltBackspace)};
  t[static_cast<int>(NamedKey::Esc)] = KeyRow{ord(ascii::kEsc), ord(ascii::kEsc), ord(ascii::kEsc), ext(scan::kAltEsc)};
  return t;
}();

// Alt with a key of the main block that is not a letter: the key's code, found
// from its unshifted character (Alt+Shift+1 is still the 1 key).
std::uint8_t alt_symbol(char c) {
  constexpr std::string_view kShifted = "!@#$%^&*()_+{}:\"~|<>?";
  constexpr std::string_view kBase = "1234567890-=[];'`\\,./";
  if (std::size_t i = kShifted.find(c); i != std::string_view::npos) c = kBase[i];
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(scan::kAlt1 + (c - '1'));
  switch (c) {
    case '0': return static_cast<std::uint8_t>(scan::kAlt1 + 9);
    case '-': return scan::kAltMinus;
    case '=': return scan::kAltEquals;
    case '[': return scan::kAltLeftBracket;
    case ']': return scan::kAltRightBracket;
    case ';': return scan::kAltSemicolon;
    case '\'': return scan::kAltQuote;
    case '`': return scan::kAltBackquote;
    case '\\': return scan::kAltBackslash;
    case ',': return scan::kAltComma;
    case '.': return scan::kAltPeriod;
    case '/': return scan::kAltSlash;
    default: return 0;
  }
}

std::vector<DosKey> one(std::optional<DosKey> k) {
  if (k) return {*k};
  return {};
}

std::optional<DosKey> named(NamedKey k, int modifier_param) { return pc_key(k, modifiers_of(modifier_param)); }

// The keys of "ESC [ n ~" (VT220 style editing and function keys; the Linux
// console sends its Shift+F1..F8 as 25..34).
std::optional<DosKey> tilde_key(int n, int mod) {
  switch (n) {
    case 1: case 7: return named(NamedKey::Home, mod);
    case 2: return named(NamedKey::Insert, mod);
    case 3: return named(NamedKey::Delete, mod);
    case 4: case 8: return named(NamedKey::End, mod);
    case 5: return named(NamedKey::PgUp, mod);
    case 6: return named(NamedKey::PgDn, mod);
    case 23: return named(NamedKey::F11, mod);
    case 24: return named(NamedKey::F12, mod);
    case 25: case 26: return named(static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (n - 25)), 2);
    case 28: case 29: return named(static_cast<NamedKey>(static_cast<int>(NamedKey::F3) + (n - 28)), 2);
    case 31: case 32: case 33: case 34:
      return named(static_cast<NamedKey>(static_cast<int>(NamedKey::F5) + (n - 31)), 2);
    default: break;
  }
  if (n >= 11 && n <= 15) return named(static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (n - 11)), mod);
  if (n >= 17 && n <= 21) return named(static_cast<NamedKey>(static_cast<int>(NamedKey::F6) + (n - 17)), mod);
  return std::nullopt;
}

// The final letters shared by "ESC [" and "ESC O" sequences.
std::optional<NamedKey> letter_key(int final_byte) {
  switch (final_byte) {
    case 'A': return NamedKey::Up;
    case 'B': return NamedKey::Down;
    case 'C': return NamedKey::Right;
    case 'D': return NamedKey::Left;
    case 'H': return NamedKey::Home;
    case 'F': return NamedKey::End;
    case 'P': case 'Q': case 'R': case 'S':
      return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (final_byte - 'P'));
    default: return std::nullopt;
  }
}

// A key given by its character code (modifyOtherKeys and the "u" form): the
// control characters that stand for keys, else a character.
std::optional<DosKey> coded_key(int code, int mod, std::uint16_t codepage) {
  const Modifiers m = modifiers_of(mod);
  switch (code) {
    case 9: return pc_key(NamedKey::Tab, m);
    case 13: return pc_key(NamedKey::Enter, m);
    case 27: return pc_key(NamedKey::Esc, m);
    case 8: case 127: return pc_key(NamedKey::Backspace, m);
    default: break;
  }
  if (code < 32 || code > 0x10FFFF) return std::nullopt;
  return pc_char_key(static_cast<char32_t>(code), m, codepage);
}

// After "ESC [": parameters (digits and ';'), then a final byte.
std::vector<DosKey> parse_csi(ByteSource& in, std::uint16_t codepage) {
  int b = in.next(kSequenceWaitMs);
  if (b < 0) return {pc_char_key(U'[', Modifiers{.alt = true}, codepage).value_or(DosKey{kEsc})};  // Alt+[
  if (b == '[') {
    // The Linux console's F1..F5: ESC [ [ A .. ESC [ [ E.
    int f = in.next(kSequenceWaitMs);
    if (f >= 'A' && f <= 'E') return one(named(static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (f - 'A')), 1));
    return {};
  }
  if (b >= 'a' && b <= 'd') return one(named(*letter_key(b - 'a' + 'A'), 2));  // rxvt's Shift+cursor keys
  std::string params;
  for (int count = 0; b >= 0x20 && b <= 0x3F; ++count) {  // parameter and intermediate bytes
    if (count > 16) return {};                          // not a key: give up on it
    if (b == '$' && !params.empty()) break;             // rxvt's Shift forms end in "$"
    params.push_back(static_cast<char>(b));
    b = in.next(kSequenceWaitMs);
  }
  if (b != '$' && (b < 0x40 || b > 0x7E)) return {};  // cut short or malformed
  std::array<int, 3> p{0, 0, 0};
  std::array<bool, 3> given{false, false, false};
  std::size_t field = 0;
  for (char c : params) {
    if (c == ';') {
      if (++field >= p.size()) return {};
      continue;
    }
    if (c < '0' || c > '9') return {};  // private markers and the like: no key
    p[field] = p[field] * 10 + (c - '0');
    given[field] = true;
    if (p[field] > 0x10FFFF) return {};
  }
  const int mod = given[1] ? p[1] : 1;
  switch (b) {
    case '~':
      if (!given[0]) return {};
      if (p[0] == 27 && given[2]) return one(coded_key(p[2], mod, codepage));  // modifyOtherKeys
      return one(tilde_key(p[0], mod));
    case '^': return given[0] ? one(tilde_key(p[0], 5)) : std::vector<DosKey>{};  // rxvt's Ctrl forms
    case '$': return given[0] ? one(tilde_key(p[0], 2)) : std::vector<DosKey>{};  // and its Shift forms
    case '@': return given[0] ? one(tilde_key(p[0], 6)) : std::vector<DosKey>{};
    case 'u': return given[0] ? one(coded_key(p[0], mod, codepage)) : std::vector<DosKey>{};
    case 'Z': return one(pc_key(NamedKey::Tab, Modifiers{.shift = true}));
    default: break;
  }
  if (auto k = letter_key(b)) return one(named(*k, mod));
  return {};
}

// After "ESC O" (application cursor keys, F1..F4 on xterm, rxvt's Ctrl+cursor keys).
std::vector<DosKey> parse_ss3(ByteSource& in, std::uint16_t codepage) {
  int b = in.next(kSequenceWaitMs);
  if (b < 0) return one(pc_char_key(U'O', Modifiers{.alt = true}, codepage));  // Alt+O
  if (b == 'M') return {ord(ascii::kEnter)};  // the keypad's Enter
  if (b >= 'a' && b <= 'd') return one(named(*letter_key(b - 'a' + 'A'), 5));
  // A modifier may come between: ESC O 2 P is Shift+F1.
  int mod = 0;
  while (b >= '0' && b <= '9') {
    mod = mod * 10 + (b - '0');
    if (mod > 100) return {};
    b = in.next(kSequenceWaitMs);
  }
  if (auto k = letter_key(b)) return one(named(*k, mod == 0 ? 1 : mod));
  return {};
}

}  // namespace

Modifiers modifiers_of(int param) {
  const int bits = param > 1 ? param - 1 : 0;
  return Modifiers{.shift = (bits & 1) != 0, .ctrl = (bits & 4) != 0, .alt = (bits & (2 | 8)) != 0};
}

std::optional<DosKey> pc_key(NamedKey key, Modifiers mods) {
  const KeyRow& row = kKeyTable[static_cast<std::size_t>(key)];
  DosKey k = row.plain;
  if (mods.ctrl) k = row.ctrl;
  else if (mods.alt) k = row.alt;
  else if (mods.shift) k = row.shift;
  if (k == kNone) return std::nullopt;
  return k;
}

std::optional<DosKey> pc_char_key(char32_t ch, Modifiers mods, std::uint16_t codepage) {
  if (mods.ctrl) {
    if (ch >= U'a' && ch <= U'z') return ord(static_cast<std::uint8_t>(ch - U'a' + 1));
    if (ch >= U'A' && ch <= U'Z') return ord(static_cast<std::uint8_t>(ch - U'A' + 1));
    switch (ch) {
      case U'@': case U'2': return ext(scan::kCtrl2);
      case U'[': return ord(27);
      case U'\\': return ord(28);
      case U']': return ord(29);
      case U'^': case U'6': return ord(30);
      case U'_': case U'-': return ord(31);
      case U' ': return ord(' ');
      default: return std::nullopt;
    }
  }
  if (mods.alt) {
    if (ch >= U'a' && ch <= U'z') ch -= 32;
    if (ch >= U'A' && ch <= U'Z') return ext(scan::alt_letter(static_cast<char>(ch)));
    if (ch == U' ') return ord(' ');
    if (ch < 0x80) {
      if (std::uint8_t code = alt_symbol(static_cast<char>(ch))) return ext(code);
    }
    return std::nullopt;
  }
  return key_for_char(ch, codepage);
}

std::vector<DosKey> parse_escape(ByteSource& in, std::uint16_t codepage) {
  std::vector<DosKey> keys;
  for (;;) {
    int b = in.next(0);
    if (b < 0) {
      keys.push_back(ord(kEsc));
      return keys;
    }
    if (b == kEsc) {  // Esc pressed twice: the first is a key of its own
      keys.push_back(ord(kEsc));
      continue;
    }
    std::vector<DosKey> more;
    if (b == '[') {
      more = parse_csi(in, codepage);
    } else if (b == 'O') {
      more = parse_ss3(in, codepage);
    } else if (b == '\t') {
      more = {ext(scan::kShiftTab)};  // the Linux console's Shift+Tab
    } else if (b == 0x7F || b == ascii::kBackspace) {
      more = one(pc_key(NamedKey::Backspace, Modifiers{.alt = true}));
    } else if (b == '\r') {
      more = one(pc_key(NamedKey::Enter, Modifiers{.alt = true}));
    } else if (b < 0x20) {
      // Ctrl+Alt with a letter: no PC key of its own; the two keys it looks like.
      more.push_back(ord(kEsc));
      more.push_back(ord(static_cast<std::uint8_t>(b)));
    } else {
      more = one(pc_char_key(static_cast<char32_t>(b), Modifiers{.alt = true}, codepage));
    }
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
  }
}

std::optional<DosKey> key_for_char(char32_t ch, std::uint16_t codepage) {
  if (ch == 0) return std::nullopt;
  if (ch == 0x7F) return ord(ascii::kBackspace);  // most terminals send DEL for Backspace
  if (ch < 0x80) return ord(static_cast<std::uint8_t>(ch));
  if (auto b = byte_for(ch, codepage)) return ord(*b);
  return std::nullopt;
}

std::optional<DosKey> key_for_terminfo_name(std::string_view name) {
  struct Name {
    std::string_view base;
    NamedKey key;
  };
  constexpr Name kNames[] = {
      {"kUP", NamedKey::Up},     {"kDN", NamedKey::Down},   {"kLFT", NamedKey::Left},   {"kRIT", NamedKey::Right},
      {"kHOM", NamedKey::Home},  {"kEND", NamedKey::End},   {"kPRV", NamedKey::PgUp},   {"kNXT", NamedKey::PgDn},
      {"kIC", NamedKey::Insert}, {"kDC", NamedKey::Delete},
  };
  for (const Name& n : kNames) {
    if (!name.starts_with(n.base)) continue;
    std::string_view rest = name.substr(n.base.size());
    if (rest.empty()) return pc_key(n.key, Modifiers{});
    if (rest.size() == 1 && rest[0] >= '2' && rest[0] <= '8') return named(n.key, rest[0] - '0');
  }
  return std::nullopt;
}

std::optional<DosKey> key_for_function_number(int n) {
  if (n < 1 || n > 63) return std::nullopt;
  constexpr int kModifierOfGroup[] = {1, 2, 5, 6, 3, 4};  // plain, Shift, Ctrl, Ctrl+Shift, Alt, Alt+Shift
  const int group = (n - 1) / 12;
  const int key = (n - 1) % 12;
  return named(static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + key), kModifierOfGroup[group]);
}

}  // namespace host::terminal
