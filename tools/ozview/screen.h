// What the viewer writes to the terminal for one drawing, apart from the
// terminal device: the picture in the form the terminal takes (kitty graphics,
// sixel, coloured half blocks), the key hints and the status line. The screen
// is cleared only when the window changed: every picture covers the one
// before it (a sixel image and the half blocks fill all the room there is; a
// kitty image is sent again under the same id and placement, which replaces it
// where it stands), so that stepping and playing never show a blank screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal/capabilities.h"
#include "tools/ozview/view.h"

namespace ozview {

// The window as the kernel has it: cells, and pixels when it knows them (0 else).
struct Window {
  int cols = 80, rows = 24;
  int xpixel = 0, ypixel = 0;
};

inline constexpr int kMinCols = 20, kMinRows = 3;
// The kitty image the viewer shows (an id of its own, placement 1).
inline constexpr int kKittyViewerImageId = 1321;

class Screen {
 public:
  explicit Screen(const host::terminal::Capabilities& caps) : caps_(caps) {}
  // The bytes of one drawing. Keeps the state's scale and pan as they were
  // shown (a fitted scale, a pan kept within the picture) for the keys after.
  std::string draw(const Document& doc, ViewState& s, const Window& w);
  // The terminal shows something else now (back from a stop): clear it first.
  void forget() { drawn_cols_ = -1; }
  const host::terminal::Capabilities& capabilities() const { return caps_; }

 private:
  std::string picture(const Document& doc, ViewState& s, const Window& w, int picture_rows);

  host::terminal::Capabilities caps_;
  int drawn_cols_ = -1, drawn_rows_ = -1, drawn_picture_rows_ = -1;
  bool kitty_shown_ = false;
};

// A picture as kitty graphics at cell (col, row) from the top-left (0-based)
// and x_offset, y_offset pixels into it: width x height real pixels, 24-bit,
// compressed (o=z), as image `id`, placement 1, so that sending it again
// replaces it in place; the cursor stays (C=1) and kitty answers nothing (q=2).
std::string kitty_picture(const std::vector<Rgb>& pixels, int width, int height, int col, int row, int x_offset,
                          int y_offset, int id);

}  // namespace ozview
