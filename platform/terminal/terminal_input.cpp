/*
 * Reads keys from curses' stdscr and turns each item into DOS keys for the caller's callbacks.
 * Codes that curses decoded go through a mapping by key code, then by terminfo name; an ESC starts
 * the escape parser, which pulls its following bytes from the same input through a small adapter;
 * other characters go to the character table. The adapter pushes back what does not belong to the
 * sequence, so the main loop meets it on a later pass.
 */
#include "platform/terminal/terminal_input.h"

#include <curses.h>

#include <optional>

namespace host::terminal {

namespace {

// The bytes after an ESC as the curses library hands them back when it does
// not know the sequence. Anything that is not a plain byte goes back to the
// library and ends the sequence.
class CursesBytes final : public ByteSource {
 public:
  // Returns a byte from 0 to 0x7F, or -1 when the wait runs out or the next item is no plain byte.
  // An arrow key right after an ESC is pushed back here and then read as a key of its own.
  int next(int wait_ms) override {
    wtimeout(stdscr, wait_ms);
    wint_t ch = 0;
    int r = wget_wch(stdscr, &ch);
    if (r == ERR) return -1;
    if (r == KEY_CODE_YES && ch == KEY_BACKSPACE) return 0x7F;  // terminfo's kbs: Alt+Backspace
    if (r == KEY_CODE_YES) {
      ungetch(static_cast<int>(ch));
      return -1;
    }
    // A character such as U+00E9 is above 0x7F, so it goes back whole for the main loop to convert
    // through the code page.
    if (ch > 0x7F) {
      unget_wch(static_cast<wchar_t>(ch));
      return -1;
    }
    return static_cast<int>(ch);
  }
};

std::optional<DosKey> key_for_curses(int key) {
  const Modifiers shift{.shift = true};
  // KEY_F(n) is KEY_F(0) + n, so the subtraction gives the number on the key: KEY_F(13) becomes
  // 13.
  if (key >= KEY_F(1) && key <= KEY_F(63)) return key_for_function_number(key - KEY_F(0));
  switch (key) {
    case KEY_UP: return pc_key(NamedKey::Up, {});
    case KEY_DOWN: return pc_key(NamedKey::Down, {});
    case KEY_LEFT: return pc_key(NamedKey::Left, {});
    case KEY_RIGHT: return pc_key(NamedKey::Right, {});
    case KEY_HOME: case KEY_A1: return pc_key(NamedKey::Home, {});
    case KEY_END: case KEY_C1: return pc_key(NamedKey::End, {});
    case KEY_PPAGE: case KEY_A3: return pc_key(NamedKey::PgUp, {});
    case KEY_NPAGE: case KEY_C3: return pc_key(NamedKey::PgDn, {});
    case KEY_IC: return pc_key(NamedKey::Insert, {});
    case KEY_DC: return pc_key(NamedKey::Delete, {});
    case KEY_SR: return pc_key(NamedKey::Up, shift);
    case KEY_SF: return pc_key(NamedKey::Down, shift);
    case KEY_SLEFT: return pc_key(NamedKey::Left, shift);
    case KEY_SRIGHT: return pc_key(NamedKey::Right, shift);
    case KEY_SHOME: return pc_key(NamedKey::Home, shift);
    case KEY_SEND: return pc_key(NamedKey::End, shift);
    case KEY_SPREVIOUS: return pc_key(NamedKey::PgUp, shift);
    case KEY_SNEXT: return pc_key(NamedKey::PgDn, shift);
    case KEY_SIC: return pc_key(NamedKey::Insert, shift);
    case KEY_SDC: return pc_key(NamedKey::Delete, shift);
    case KEY_BTAB: return pc_key(NamedKey::Tab, shift);
    case KEY_BACKSPACE: return pc_key(NamedKey::Backspace, {});
    case KEY_ENTER: return pc_key(NamedKey::Enter, {});
    default: break;
  }
  // Keys with modifiers that terminfo names as extended capabilities (kLFT5 ...).
  if (const char* name = keyname(key)) return key_for_terminfo_name(name);
  return std::nullopt;
}

}  // namespace

void read_terminal_keys(int first_wait_ms, std::uint16_t codepage, const KeyEvents& events) {
  int wait_ms = first_wait_ms;
  // The limit counts reads, not keys: one ESC can give several keys, and an unmapped key gives
  // none.
  for (int i = 0; i < 512; ++i) {
    // Set again on each pass, because the adapter may have left its own wait on stdscr.
    wtimeout(stdscr, wait_ms);
    wint_t ch = 0;
    const int kind = wget_wch(stdscr, &ch);
    if (kind == ERR) return;
    if (kind == KEY_CODE_YES) {
      if (ch == KEY_RESIZE) {
        events.resized();
      } else if (auto k = key_for_curses(static_cast<int>(ch))) {
        events.key(*k);
      }
    } else if (ch == kEsc) {
      CursesBytes bytes;
      for (DosKey k : parse_escape(bytes, codepage)) events.key(k);
    } else if (auto k = key_for_char(static_cast<char32_t>(ch), codepage)) {
      events.key(*k);
    }
    // Asked after each item, so whatever is still unread stays queued for the next call.
    if (events.stop()) return;
    wait_ms = 0;
  }
}

}  // namespace host::terminal
