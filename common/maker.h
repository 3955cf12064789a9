// The maker's copyright line: shown in the status line of all three programs and
// on the engine's title screen. At most 57 characters: on the title screen it
// starts at column 23 of row 25, and a longer line would reach the bottom-right
// cell and scroll the screen.
#pragma once

#include <string_view>

inline constexpr std::string_view kMakerCopyright = "Copyright (c) 1997 Ozrith Software";
static_assert(kMakerCopyright.size() <= 57);
