// Where a picture goes on the terminal: the whole-number scale, the picture
// centred (or moved by panning when it is larger than the window), and the
// image to send, which starts on a cell and is never larger than the window or
// than the largest image the terminal takes (xterm refuses a larger sixel
// image outright, and draws nothing).
#pragma once

namespace ozview {

// The whole-number scale: up by `up` (>= 1), or down by `down` (>= 1).
struct Scale {
  int up = 1, down = 1;
  friend bool operator==(const Scale&, const Scale&) = default;
};

struct PlaceInput {
  int window_width = 0, window_height = 0;    // the area for the picture, in the terminal's pixels
  int cell_width = 1, cell_height = 1;        // one cell in those pixels: the image starts on a cell
  int max_width = 0, max_height = 0;          // the largest image; 0: no limit
  int picture_width = 0, picture_height = 0;  // source pixels
  bool fit = true;                            // the largest scale that fits; else `scale`
  Scale scale;
  bool tall = false;       // pixels 1.2 times taller than wide (320x200 on a 4:3 display)
  int pan_x = 0, pan_y = 0;  // source pixels from the centre, where the picture is larger
};

struct Placement {
  Scale scale;
  int shown_width = 0, shown_height = 0;  // the whole picture at that scale
  // The image to send, in window pixels: all of the window that is on whole
  // cells and within the limit, centred.
  int image_x = 0, image_y = 0, image_width = 0, image_height = 0;
  // Where the picture's top-left lands, in window pixels (negative when panned past it).
  int picture_x = 0, picture_y = 0;
  int pan_x = 0, pan_y = 0;  // the pan as it was applied (kept within the picture)
  bool pans_x = false, pans_y = false;  // the picture is larger than the image that way
};

// The shown height of `height` source rows at the scale, 1.2 times taller when tall.
int shown_extent(int extent, Scale s, bool tall);

// The whole-number scale at which width x height fits into area_width x area_height.
Scale fit(int width, int height, int area_width, int area_height, bool tall = false);

Placement place(const PlaceInput& in);

// The scale one step larger or smaller: ... 1/3, 1/2, 1, 2, 3 ... (at most 64
// either way).
Scale larger(Scale s);
Scale smaller(Scale s);

}  // namespace ozview
