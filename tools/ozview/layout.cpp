#include "tools/ozview/layout.h"

#include <algorithm>

namespace ozview {

namespace {

constexpr int kMaxFactor = 64;

int floor_to(int v, int step) { return step > 1 ? v / step * step : v; }

// The offset of a picture of `shown` in an image of `image` starting at
// `image_at` of a window of `window`: centred when it fits, else the pan
// (source pixels from the centre, times the pixels of one) kept within it.
struct Axis {
  int picture_at = 0, pan = 0;
  bool pans = false;
};
Axis axis(int window, int image_at, int image, int shown, int pan, int pixel) {
  Axis a;
  if (shown <= image) {
    // Centred in the window, or as near as the image (on whole cells) allows.
    a.picture_at = std::clamp((window - shown) / 2, image_at, image_at + image - shown);
    return a;
  }
  a.pans = true;
  const int slack = shown - image;  // how far the picture can move
  pixel = std::max(pixel, 1);
  const int max_pan = (slack / 2 + pixel - 1) / pixel;
  a.pan = std::clamp(pan, -max_pan, max_pan);
  const int offset = std::clamp(slack / 2 + a.pan * pixel, 0, slack);
  a.picture_at = image_at - offset;
  return a;
}

}  // namespace

int shown_extent(int extent, Scale s, bool tall) {
  extent = std::max(extent, 1);
  if (s.up > 1 || s.down <= 1) return tall ? (extent * s.up * 6 + 4) / 5 : extent * s.up;
  const int down = (extent + s.down - 1) / s.down;
  return tall ? (down * 6 + 4) / 5 : down;
}

Scale fit(int width, int height, int area_width, int area_height, bool tall) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  area_width = std::max(area_width, 1);
  area_height = std::max(area_height, 1);
  Scale s;
  const int up = std::min(area_width / width, area_height * 5 / (tall ? 6 : 5) / height);
  if (up >= 1) {
    s.up = std::min(up, kMaxFactor);
    // Tall rows are rounded up: one step less when that does not fit.
    while (s.up > 1 && shown_extent(height, s, tall) > area_height) --s.up;
    if (shown_extent(height, s, tall) <= area_height) return s;
  }
  s.up = 1;
  s.down = 1;
  while (s.down < kMaxFactor &&
         (shown_extent(width, s, false) > area_width || shown_extent(height, s, tall) > area_height)) {
    ++s.down;
  }
  return s;
}

Placement place(const PlaceInput& in) {
  Placement p;
  const int cw = std::max(in.cell_width, 1), ch = std::max(in.cell_height, 1);
  // The most the image may be: the window, the limit, on whole cells.
  int room_w = std::max(in.window_width, 0), room_h = std::max(in.window_height, 0);
  if (in.max_width > 0) room_w = std::min(room_w, in.max_width);
  if (in.max_height > 0) room_h = std::min(room_h, in.max_height);
  room_w = floor_to(room_w, cw);
  room_h = floor_to(room_h, ch);
  p.scale = in.fit ? fit(in.picture_width, in.picture_height, room_w, room_h, in.tall) : in.scale;
  p.scale.up = std::clamp(p.scale.up, 1, kMaxFactor);
  p.scale.down = p.scale.up > 1 ? 1 : std::clamp(p.scale.down, 1, kMaxFactor);
  p.shown_width = shown_extent(in.picture_width, Scale{p.scale.up, p.scale.down}, false);
  p.shown_height = shown_extent(in.picture_height, p.scale, in.tall);
  // The image: all the room there is, centred on whole cells, so that each
  // picture sent covers the one before whatever their sizes.
  p.image_width = room_w;
  p.image_height = room_h;
  p.image_x = floor_to((in.window_width - p.image_width) / 2, cw);
  p.image_y = floor_to((in.window_height - p.image_height) / 2, ch);
  const int pixel_w = p.scale.up;
  const int pixel_h = in.tall ? (p.scale.up * 6 + 4) / 5 : p.scale.up;
  const Axis x = axis(in.window_width, p.image_x, p.image_width, p.shown_width, in.pan_x, pixel_w);
  const Axis y = axis(in.window_height, p.image_y, p.image_height, p.shown_height, in.pan_y, pixel_h);
  p.picture_x = x.picture_at, p.pan_x = x.pan, p.pans_x = x.pans;
  p.picture_y = y.picture_at, p.pan_y = y.pan, p.pans_y = y.pans;
  return p;
}

Scale larger(Scale s) {
  if (s.down > 1) return Scale{1, s.down - 1};
  return Scale{std::min(s.up + 1, kMaxFactor), 1};
}

Scale smaller(Scale s) {
  if (s.up > 1) return Scale{s.up - 1, 1};
  return Scale{1, std::min(s.down + 1, kMaxFactor)};
}

}  // namespace ozview
