// Terminal keys as DOS keys. A DOS key is an ordinary code (8 Backspace,
// 9 Tab, 13 Enter, 27 Esc, characters) or an extended one, which the keyboard
// delivers as 0 followed by its scan code (72 Up, 80 Down, 75 Left, 77 Right,
// 71 Home, 79 End, 73 PgUp, 81 PgDn, 82 Insert, 83 Delete, 59..68 F1..F10,
// 15 Shift+Tab).
//
// terminfo does not know every sequence that real terminals send when TERM does
// not describe them exactly (Home as ESC [ 1 ~ under tmux with an xterm TERM,
// ESC [ [ A for F1 on the Linux console, ESC TAB for Shift+Tab), so what the
// terminal library hands back unrecognised after an ESC goes through a small
// parser of its own, reading from a byte source.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace host::terminal {

struct DosKey {
  std::uint8_t code = 0;
  bool extended = false;
  friend bool operator==(const DosKey&, const DosKey&) = default;
};

namespace scan {
inline constexpr std::uint8_t kShiftTab = 15, kF1 = 59, kF10 = 68, kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75,
                              kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81, kInsert = 82, kDelete = 83;
}

inline constexpr std::uint8_t kEsc = 27;
inline constexpr std::uint8_t kCtrlC = 3;

// Where the bytes after an ESC come from. next() gives the next byte, waiting at
// most wait_ms for it, or -1 when none comes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int next(int wait_ms) = 0;
};

// How long the parser waits for the rest of a sequence it has started to read.
// (A lone ESC has already been waited for by the time the parser runs.)
inline constexpr int kSequenceWaitMs = 25;

// Called after an ESC byte: reads the rest of an escape sequence from `in` and
// returns the keys it stands for. A lone ESC is Esc; a recognised sequence is
// its key; a sequence that is no DOS key (a modifier report, F11) gives nothing;
// ESC followed by an ordinary byte is Esc, then that byte's key.
std::vector<DosKey> parse_escape(ByteSource& in);

// An ordinary typed character (a Unicode code point from the terminal) as a DOS
// key: ASCII as itself, DEL as Backspace, other characters through the font's
// code page; nothing for a character the code page lacks or for NUL.
std::optional<DosKey> key_for_char(char32_t ch, std::uint16_t codepage);

}  // namespace host::terminal
