// Terminal keys as DOS keys. A DOS key is an ordinary code (8 Backspace,
// 9 Tab, 13 Enter, 27 Esc, characters) or an extended one, which the keyboard
// delivers as 0 followed by its code (platform/scancodes.h has them all: the
// editing and cursor keys, F1..F12, and their Shift, Ctrl and Alt forms,
// Alt+letter as the letter's scan code).
//
// A terminal sends a key with modifiers in one of these forms, all understood:
//   ESC x                 Alt+x (also ESC with a control byte: Alt+Backspace, Alt+Tab)
//   ESC [ 1 ; m A         a cursor or editing key with modifiers m (xterm, tmux)
//   ESC [ n ; m ~         the same for the VT220 numbered keys
//   ESC [ 27 ; m ; c ~    any key c with modifiers m (modifyOtherKeys)
//   ESC [ c ; m u         the same, the other way of writing it
//   ESC O a, ESC [ 5 ^    rxvt's Ctrl (and ESC [ a, ESC [ 5 $ its Shift) forms
// where m - 1 holds the bits 1 Shift, 2 Alt, 4 Ctrl, 8 Meta (taken as Alt).
//
// terminfo does not know every sequence that real terminals send when TERM does
// not describe them exactly (Home as ESC [ 1 ~ under tmux with an xterm TERM,
// ESC [ [ A for F1 on the Linux console, ESC TAB for Shift+Tab), so what the
// terminal library hands back unrecognised after an ESC goes through the parser
// here, which reads from a byte source.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/scancodes.h"

namespace host::terminal {

struct DosKey {
  std::uint8_t code = 0;
  bool extended = false;
  friend bool operator==(const DosKey&, const DosKey&) = default;
};

namespace scan = host::scan;

inline constexpr std::uint8_t kEsc = ascii::kEsc;
inline constexpr std::uint8_t kCtrlC = ascii::kCtrlC;
inline constexpr std::uint8_t kCtrlZ = ascii::kCtrlZ;

// The keys of the PC keyboard that are not characters.
enum class NamedKey {
  Up, Down, Left, Right, Home, End, PgUp, PgDn, Insert, Delete,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Tab, Enter, Backspace, Esc,
};

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// The modifiers of an xterm-style parameter (1 none, 2 Shift, 3 Alt, 5 Ctrl, ...).
Modifiers modifiers_of(int param);

// The key table: what the PC keyboard gives for a key with modifiers. Ctrl wins
// over Alt when both are held (the BIOS has no code for most such chords);
// nothing for a combination that gives no key on a PC.
std::optional<DosKey> pc_key(NamedKey key, Modifiers mods);
// A character key with modifiers: Alt+letter is 0 and the letter's scan code,
// Ctrl+letter its control code; without Ctrl or Alt, the character itself.
std::optional<DosKey> pc_char_key(char32_t ch, Modifiers mods, std::uint16_t codepage);

// Where the bytes after an ESC come from. next() gives the next byte, waiting at
// most wait_ms for it, or -1 when none comes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int next(int wait_ms) = 0;
};

// How long the parser waits for the rest of a sequence it has started to read.
// (A lone ESC has already been waited for by the time the parser runs: Esc is
// told from Alt+key by whether a byte followed it within the escape delay.)
inline constexpr int kSequenceWaitMs = 25;

// Called after an ESC byte: reads the rest of an escape sequence from `in` and
// returns the keys it stands for. A lone ESC is Esc; a recognised sequence is
// its key; a sequence that is no DOS key (a focus report, the start of a paste)
// gives nothing; ESC followed by an ordinary byte is Alt with that key. Ctrl+C
// and Ctrl+Z come back as codes 3 and 26 whichever way they were sent.
std::vector<DosKey> parse_escape(ByteSource& in, std::uint16_t codepage = 437);

// An ordinary typed character (a Unicode code point from the terminal) as a DOS
// key: ASCII as itself, DEL as Backspace, other characters through the font's
// code page; nothing for a character the code page lacks or for NUL.
std::optional<DosKey> key_for_char(char32_t ch, std::uint16_t codepage);

// A key that the terminal library decoded from terminfo, by its terminfo name
// ("kLFT5" Ctrl+Left, "kHOM3" Alt+Home, "kDC" Delete, ...).
std::optional<DosKey> key_for_terminfo_name(std::string_view name);
// Function key n as terminfo numbers them on xterm-like terminals: 1..12 plain,
// 13..24 Shift, 25..36 Ctrl, 37..48 Ctrl+Shift, 49..60 Alt, 61..63 Alt+Shift.
std::optional<DosKey> key_for_function_number(int n);

}  // namespace host::terminal
