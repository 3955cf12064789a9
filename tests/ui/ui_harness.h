// Running toolkit code as a program on the headless machine, and reading the
// screen back as text (Unicode, for readable expectations) and attributes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/headless.h"
#include "platform/scancodes.h"
#include "ui/toolkit.h"

namespace ui_test {

// A scripted key: an ordinary one, or an extended one (0, then its code).
struct Key {
  std::uint8_t code;
  bool ext;
};
inline constexpr Key kUp{host::scan::kUp, true}, kDown{host::scan::kDown, true}, kLeft{host::scan::kLeft, true},
    kRight{host::scan::kRight, true}, kInsert{host::scan::kInsert, true}, kDelete{host::scan::kDelete, true},
    kShiftTab{host::scan::kShiftTab, true}, kF1{host::scan::kF1, true};
inline constexpr Key kEnter{host::ascii::kEnter, false}, kEsc{host::ascii::kEsc, false},
    kTab{host::ascii::kTab, false}, kBackspace{host::ascii::kBackspace, false}, kSpace{host::ascii::kSpace, false};

inline void script(host::HeadlessMachine& hm, const std::vector<Key>& keys) {
  for (const Key& k : keys) {
    if (k.ext) {
      hm.ext(k.code);
    } else {
      hm.key(k.code);
    }
  }
}

inline int run(host::HeadlessMachine& hm, std::function<void()> body) { return hm.run_code(std::move(body)); }

// Runs a program that ends by waiting for a key the script does not have: the
// screen is left as it was at that moment.
inline void run_until_key_wait(host::HeadlessMachine& hm, std::function<void()> body) {
  EXPECT_THROW(run(hm, std::move(body)), host::ScriptExhausted);
}

// The code page 437 characters the toolkit draws, as Unicode; other bytes as they are.
inline std::string glyph(std::uint8_t b) {
  switch (b) {
    case 0xB0: return "░";
    case 0xB1: return "▒";
    case 0xB3: return "│";
    case 0xBF: return "┐";
    case 0xC0: return "└";
    case 0xC4: return "─";
    case 0xD9: return "┘";
    case 0xDA: return "┌";
    case 0xDC: return "▄";
    case 0xDF: return "▀";
    case 0xFB: return "√";
    default: return std::string(1, static_cast<char>(b));
  }
}

// Columns c1..c2 of a row as text.
inline std::string text(const host::HeadlessMachine& hm, int row, int c1 = 1, int c2 = 80) {
  std::string s;
  for (int c = c1; c <= c2; ++c) s += glyph(hm.char_at(c, row));
  return s;
}

// Columns c1..c2 of a row as attributes, two hex digits a cell, blank-separated.
inline std::string attrs(const host::HeadlessMachine& hm, int row, int c1 = 1, int c2 = 80) {
  std::string s;
  char buf[4];
  for (int c = c1; c <= c2; ++c) {
    std::snprintf(buf, sizeof buf, "%02X", hm.attr_at(c, row));
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

// n cells of one attribute, in the form attrs() gives.
inline std::string same(std::uint8_t attr, int n) {
  std::string s;
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", attr);
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    s += buf;
  }
  return s;
}

inline std::string join(std::initializer_list<std::string> parts) {
  std::string s;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!s.empty()) s += ' ';
    s += p;
  }
  return s;
}

inline std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// A row of a drawn box, as text and as attributes.
struct ScreenRow {
  int row;
  std::string text, attr;
};
// Each row's columns c1..c2 are as given.
inline void expect_rows(const host::HeadlessMachine& hm, int c1, int c2, const std::vector<ScreenRow>& rows) {
  for (const ScreenRow& r : rows) {
    SCOPED_TRACE(testing::Message() << "row " << r.row);
    EXPECT_EQ(r.text, text(hm, r.row, c1, c2));
    EXPECT_EQ(r.attr, attrs(hm, r.row, c1, c2));
  }
}

// True when every cell of the screen is a blank in light grey on black.
inline bool screen_is_clear(const host::HeadlessMachine& hm) {
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      if (hm.char_at(c, r) != ' ' || hm.attr_at(c, r) != 0x07) return false;
    }
  }
  return true;
}

}  // namespace ui_test
