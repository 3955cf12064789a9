// Direct access to the text screen memory, for the parts of the toolkit that
// bypass the console (desktop fill, shadows, selection bar, button shadows and
// the window stack).
//
// Layout: 80 x 25 cells of two bytes, character then attribute, row by row;
// cell (c, r), 1-based, starts at byte (r - 1) * 160 + (c - 1) * 2.
#pragma once

#include <cstdint>

#include "platform/bios.h"
#include "platform/machine.h"
#include "ui/toolkit.h"

namespace ui_detail {

inline std::uint8_t* screen() { return host::bios::text_memory(ui_screenseg); }

// The cell (character byte, attribute byte after it), or nullptr for a position
// off the screen, so that a layout near the edges can never write outside the
// 4000 bytes or wrap round onto the next row.
inline std::uint8_t* cell(int column, int row) {
  if (column < 1 || column > host::kTextCols || row < 1 || row > host::kTextRows) return nullptr;
  return screen() + (row - 1) * host::kTextCols * 2 + (column - 1) * 2;
}

// Code page 437 characters the toolkit draws (the same bytes in code page 737).
inline constexpr char kLightShade = '\xB0';   // ░
inline constexpr char kMediumShade = '\xB1';  // ▒
inline constexpr char kVertical = '\xB3';     // │
inline constexpr char kTopRight = '\xBF';     // ┐
inline constexpr char kBottomLeft = '\xC0';   // └
inline constexpr char kHorizontal = '\xC4';   // ─
inline constexpr char kBottomRight = '\xD9';  // ┘
inline constexpr char kTopLeft = '\xDA';      // ┌
inline constexpr char kLowerHalf = '\xDC';    // ▄
inline constexpr char kUpperHalf = '\xDF';    // ▀
inline constexpr char kCheckMark = '\xFB';    // √

// Fills the message table from ui_language (messages.cpp).
void load_messages();

}  // namespace ui_detail
