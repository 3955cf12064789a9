// The PC keyboard's extended keys: the second code of a key that the BIOS
// delivers as 0 followed by this code (the key's scan code, or for a key with
// Ctrl or Alt held the code the BIOS gives that combination). One table for the
// whole code base: the toolkit, the programs, the front ends and the tests name
// keys from here.
//
//            plain  Shift  Ctrl   Alt        plain  Shift  Ctrl   Alt
//   Up         72    72    141    152   Home   71     71    119    151
//   Down       80    80    145    160   End    79     79    117    159
//   Left       75    75    115    155   PgUp   73     73    132    153
//   Right      77    77    116    157   PgDn   81     81    118    161
//   Insert     82    82    146    162   Delete 83     83    147    163
//   F1..F10  59-68 84-93  94-103 104-113
//   F11       133   135    137    139   F12   134    136    138    140
//   Tab        (9)   15    148    165
//
// Alt with a letter gives the letter key's scan code (Q..P 16..25, A..L 30..38,
// Z..M 44..50); Alt with a digit 120..129 (1..9, 0), Alt+- 130, Alt+= 131.
#pragma once

#include <cstdint>

namespace host::scan {

inline constexpr std::uint8_t kAltEsc = 1;
inline constexpr std::uint8_t kCtrl2 = 3;  // Ctrl+2 (Ctrl+@): NUL, delivered as 0, 3
inline constexpr std::uint8_t kAltBackspace = 14;
inline constexpr std::uint8_t kShiftTab = 15;
inline constexpr std::uint8_t kAltQ = 16;  // Alt+Q..P: 16..25
inline constexpr std::uint8_t kAltLeftBracket = 26, kAltRightBracket = 27;
inline constexpr std::uint8_t kAltEnter = 28;
inline constexpr std::uint8_t kAltA = 30;  // Alt+A..L: 30..38
inline constexpr std::uint8_t kAltSemicolon = 39, kAltQuote = 40, kAltBackquote = 41, kAltBackslash = 43;
inline constexpr std::uint8_t kAltZ = 44;  // Alt+Z..M: 44..50
inline constexpr std::uint8_t kAltX = 45;
inline constexpr std::uint8_t kAltComma = 51, kAltPeriod = 52, kAltSlash = 53;

inline constexpr std::uint8_t kF1 = 59;  // F1..F10: 59..68
inline constexpr std::uint8_t kF10 = 68;
inline constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80,
                              kPgDn = 81, kInsert = 82, kDelete = 83;
inline constexpr std::uint8_t kShiftF1 = 84;  // Shift+F1..F10: 84..93
inline constexpr std::uint8_t kCtrlF1 = 94;   // Ctrl+F1..F10: 94..103
inline constexpr std::uint8_t kAltF1 = 104;   // Alt+F1..F10: 104..113

inline constexpr std::uint8_t kCtrlLeft = 115, kCtrlRight = 116, kCtrlEnd = 117, kCtrlPgDn = 118, kCtrlHome = 119;
inline constexpr std::uint8_t kAlt1 = 120;  // Alt+1..9, 0: 120..129
inline constexpr std::uint8_t kAltMinus = 130, kAltEquals = 131;
inline constexpr std::uint8_t kCtrlPgUp = 132;
inline constexpr std::uint8_t kF11 = 133, kF12 = 134, kShiftF11 = 135, kShiftF12 = 136, kCtrlF11 = 137,
                              kCtrlF12 = 138, kAltF11 = 139, kAltF12 = 140;
inline constexpr std::uint8_t kCtrlUp = 141, kCtrlDown = 145, kCtrlInsert = 146, kCtrlDelete = 147, kCtrlTab = 148;
inline constexpr std::uint8_t kAltHome = 151, kAltUp = 152, kAltPgUp = 153, kAltLeft = 155, kAltRight = 157,
                              kAltEnd = 159, kAltDown = 160, kAltPgDn = 161, kAltInsert = 162, kAltDelete = 163;
inline constexpr std::uint8_t kAltTab = 165;

// The rows of letter keys, for Alt+letter.
inline constexpr std::uint8_t alt_letter(char upper) {
  constexpr const char* kRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  constexpr std::uint8_t kFirst[] = {kAltQ, kAltA, kAltZ};
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; kRows[r][i] != 0; ++i) {
      if (kRows[r][i] == upper) return static_cast<std::uint8_t>(kFirst[r] + i);
    }
  }
  return 0;
}

}  // namespace host::scan

namespace host::ascii {

// The ordinary keys that the programs and the toolkit act on.
inline constexpr std::uint8_t kCtrlC = 3, kBackspace = 8, kTab = 9, kCtrlEnter = 10, kEnter = 13, kCtrlZ = 26,
                              kEsc = 27, kSpace = 32, kCtrlBackspace = 127;

}  // namespace host::ascii
