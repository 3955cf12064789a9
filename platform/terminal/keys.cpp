#include "platform/terminal/keys.h"

#include <string>

#include "platform/terminal/codepage.h"

namespace host::terminal {

namespace {

constexpr DosKey ext(std::uint8_t code) { return DosKey{code, true}; }

// The keys of "ESC [ n ~" (VT220 style editing and function keys).
std::optional<DosKey> tilde_key(int n) {
  switch (n) {
    case 1: case 7: return ext(scan::kHome);
    case 2: return ext(scan::kInsert);
    case 3: return ext(scan::kDelete);
    case 4: case 8: return ext(scan::kEnd);
    case 5: return ext(scan::kPgUp);
    case 6: return ext(scan::kPgDn);
    default: break;
  }
  if (n >= 11 && n <= 15) return ext(static_cast<std::uint8_t>(scan::kF1 + (n - 11)));       // F1..F5
  if (n >= 17 && n <= 21) return ext(static_cast<std::uint8_t>(scan::kF1 + 5 + (n - 17)));   // F6..F10
  return std::nullopt;
}

// The final letters shared by "ESC [" and "ESC O" sequences.
std::optional<DosKey> letter_key(int final_byte) {
  switch (final_byte) {
    case 'A': return ext(scan::kUp);
    case 'B': return ext(scan::kDown);
    case 'C': return ext(scan::kRight);
    case 'D': return ext(scan::kLeft);
    case 'H': return ext(scan::kHome);
    case 'F': return ext(scan::kEnd);
    case 'P': case 'Q': case 'R': case 'S':
      return ext(static_cast<std::uint8_t>(scan::kF1 + (final_byte - 'P')));  // F1..F4
    default: return std::nullopt;
  }
}

std::vector<DosKey> one(std::optional<DosKey> k) {
  if (k) return {*k};
  return {};
}

// After "ESC [": parameters (digits and ';'), then a final byte. Modifiers
// (";2" and the like) are dropped: Shift+Up is still Up.
std::vector<DosKey> parse_csi(ByteSource& in) {
  int b = in.next(kSequenceWaitMs);
  if (b < 0) return {DosKey{kEsc}, DosKey{'['}};  // Esc, then a typed "["
  if (b == '[') {
    // The Linux console's F1..F5: ESC [ [ A .. ESC [ [ E.
    int f = in.next(kSequenceWaitMs);
    if (f >= 'A' && f <= 'E') return {ext(static_cast<std::uint8_t>(scan::kF1 + (f - 'A')))};
    return {};
  }
  std::string params;
  for (int count = 0; b >= 0x20 && b <= 0x3F; ++count) {  // parameter and intermediate bytes
    if (count > 16) return {};                          // not a key: give up on it
    params.push_back(static_cast<char>(b));
    b = in.next(kSequenceWaitMs);
  }
  if (b < 0x40 || b > 0x7E) return {};  // cut short or malformed
  int first = 0;
  bool has_first = false;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    first = first * 10 + (c - '0');
    has_first = true;
    if (first > 1000) return {};
  }
  switch (b) {
    case '~': return has_first ? one(tilde_key(first)) : std::vector<DosKey>{};
    case 'Z': return {ext(scan::kShiftTab)};
    default: return one(letter_key(b));
  }
}

// After "ESC O" (application cursor keys, and F1..F4 on xterm).
std::vector<DosKey> parse_ss3(ByteSource& in) {
  int b = in.next(kSequenceWaitMs);
  if (b < 0) return {DosKey{kEsc}, DosKey{'O'}};
  if (b == 'M') return {DosKey{13}};  // the keypad's Enter
  // A modifier may come between: ESC O 2 P.
  while (b >= '0' && b <= '9') b = in.next(kSequenceWaitMs);
  return one(letter_key(b));
}

}  // namespace

std::vector<DosKey> parse_escape(ByteSource& in) {
  std::vector<DosKey> keys;
  for (;;) {
    int b = in.next(0);
    if (b < 0) {
      keys.push_back(DosKey{kEsc});
      return keys;
    }
    if (b == kEsc) {  // Esc pressed twice: the first is a key of its own
      keys.push_back(DosKey{kEsc});
      continue;
    }
    std::vector<DosKey> more;
    if (b == '[') {
      more = parse_csi(in);
    } else if (b == 'O') {
      more = parse_ss3(in);
    } else if (b == '\t') {
      more = {ext(scan::kShiftTab)};  // the Linux console's Shift+Tab
    } else {
      // Meta or Alt with a key: DOS has no such prefix, so this is Esc and the key.
      more.push_back(DosKey{kEsc});
      if (auto k = key_for_char(static_cast<char32_t>(b), 437)) more.push_back(*k);
    }
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
  }
}

std::optional<DosKey> key_for_char(char32_t ch, std::uint16_t codepage) {
  if (ch == 0) return std::nullopt;
  if (ch == 0x7F) return DosKey{8};  // most terminals send DEL for Backspace
  if (ch < 0x80) return DosKey{static_cast<std::uint8_t>(ch)};
  if (auto b = byte_for(ch, codepage)) return DosKey{*b};
  return std::nullopt;
}

}  // namespace host::terminal
