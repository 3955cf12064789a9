// The picture area: the record placed (layout.h), scaled, on its background.
#include <algorithm>
#include <array>

#include "tools/ozview/view.h"

namespace ozview {

namespace {

constexpr int kCheck = 4;  // checkerboard squares, in shown pixels

constexpr Rgb kOutside{0x18, 0x18, 0x18};
constexpr Rgb kCheckLight{0x99, 0x99, 0x99};
constexpr Rgb kCheckDark{0x66, 0x66, 0x66};
constexpr Rgb kRowExtent{0xFF, 0x30, 0x30};
constexpr Rgb kColumnExtent{0x30, 0xFF, 0xFF};

// x and y count shown pixels from the picture's corner, so the checkerboard moves with the picture
// when it is panned. Pixel (5, 2) lies in square (1, 0), an odd sum, and is dark.
Rgb background_at(Background b, const Rgb8Palette& pal, int x, int y) {
  switch (b) {
    case Background::Own: return Rgb{pal[0], pal[1], pal[2]};
    case Background::Checkerboard: return ((x / kCheck + y / kCheck) % 2) != 0 ? kCheckDark : kCheckLight;
    case Background::Black: return Rgb{0, 0, 0};
    case Background::White: return Rgb{0xFF, 0xFF, 0xFF};
    case Background::Magenta: return Rgb{0xFF, 0x00, 0xFF};
  }
  return Rgb{0, 0, 0};
}

// The source pixels shown pixel i of `shown` stands for, along one axis of
// `extent` source pixels.
struct Span {
  int start = 0, end = 0;
};
// The range is half open. Enlarged by 3, shown pixels 0 to 2 all give source pixel 0. Reduced by
// 2, shown pixel 3 gives 6 up to 8, cut at the extent so that a last, incomplete block stays
// inside the picture.
Span span_of(int i, int shown, int extent, Scale s, bool tall) {
  if (!tall && (s.up > 1 || s.down <= 1)) return {i / s.up, i / s.up + 1};
  if (!tall) return {i * s.down, std::min(extent, (i + 1) * s.down)};
  // With tall, the ratio of the two lengths decides: 200 rows shown as 240 put shown row 5 at 1000
  // / 240 = 4, ending at 1200 / 240 = 5. The product is taken in long long so that it does not
  // overflow an int.
  const int start = static_cast<int>(static_cast<long long>(i) * extent / shown);
  const int end = static_cast<int>(static_cast<long long>(i + 1) * extent / shown);
  // Shown row 0 of the same example would end at 200 / 240 = 0; the max keeps at least one source
  // row in the range.
  return {start, std::max(start + 1, end)};
}

// The marks of the collision extents, in source pixels: 1 a row's, 2 a column's.
std::vector<std::uint8_t> extent_marks(const Picture& p) {
  std::vector<std::uint8_t> marks(static_cast<std::size_t>(p.width * p.height), 0);
  auto mark = [&](int x, int y, std::uint8_t m) {
    // Extents outside the box are dropped, as they would index past the marks. The bits are OR-ed,
    // so a pixel that ends both a row and a column holds 3.
    if (x >= 0 && x < p.width && y >= 0 && y < p.height) marks[static_cast<std::size_t>(y * p.width + x)] |= m;
  };
  for (std::size_t y = 0; y < p.rows.size(); ++y) {
    const auto [l, r] = p.rows[y];
    if (l > r) continue;  // a row without an opaque pixel
    mark(l, static_cast<int>(y), 1);
    mark(r, static_cast<int>(y), 1);
  }
  for (std::size_t x = 0; x < p.columns.size(); ++x) {
    const auto [t, b] = p.columns[x];
    if (t > b) continue;
    mark(static_cast<int>(x), t, 2);
    mark(static_cast<int>(x), b, 2);
  }
  return marks;
}

// What a block of source pixels shows: the most frequent colour other than 0
// (the first met on a tie), 0 when it holds only 0; its mark, when any.
class BlockColour {
 public:
  // Keeps references only: the picture and the marks must outlive the object. Empty marks mean
  // that none are shown.
  BlockColour(const Picture& p, const std::vector<std::uint8_t>& marks) : p_(p), marks_(marks) {}
  void take(const Span& xs, const Span& ys, int& colour, std::uint8_t& mark) {
    colour = 0;
    mark = 0;
    int best = 0;
    for (int y = ys.start; y < ys.end && y < p_.height; ++y) {
      for (int x = xs.start; x < xs.end && x < p_.width; ++x) {
        const std::size_t at = static_cast<std::size_t>(y * p_.width + x);
        // Gathered before colour 0 is skipped, so a mark on a transparent pixel is kept too.
        if (!marks_.empty()) mark |= marks_[at];
        const std::uint8_t v = p_.pixels[at];
        if (v == 0) continue;
        if (count_[v]++ == 0) used_.push_back(v);
        // Only a higher count replaces the colour, so on a tie the one that reached the count
        // first stays: 5, 7, 7, 5 gives 7.
        if (count_[v] > best) best = count_[v], colour = v;
      }
    }
    // Clearing just the counters in use readies the next block without a pass over all 256.
    for (std::uint8_t v : used_) count_[v] = 0;
    used_.clear();
  }

 private:
  const Picture& p_;
  const std::vector<std::uint8_t>& marks_;
  std::array<int, 256> count_{};
  std::vector<std::uint8_t> used_;
};

}  // namespace

// Clamps the index to the last picture; with no pictures the placement is made from PlaceInput's
// own picture size.
Placement place_picture(const Document& doc, const ViewState& s, int window_width, int window_height, int cell_width,
                        int cell_height, int max_width, int max_height) {
  PlaceInput in;
  in.window_width = window_width;
  in.window_height = window_height;
  in.cell_width = cell_width;
  in.cell_height = cell_height;
  in.max_width = max_width;
  in.max_height = max_height;
  if (!doc.contents.pictures.empty()) {
    const Picture& p = doc.contents.pictures[std::min(s.index, doc.contents.pictures.size() - 1)];
    in.picture_width = std::max(p.width, 1);  // an empty box shows as one empty pixel
    in.picture_height = std::max(p.height, 1);
  }
  in.fit = s.fit;
  in.scale = s.scale;
  in.tall = s.tall;
  in.pan_x = s.pan_x;
  in.pan_y = s.pan_y;
  return place(in);
}

// Draws the region rx, ry, rw, rh of the window into a buffer of rw by rh pixels, row after row.
// Whatever the picture does not cover keeps kOutside, and a negative size gives an empty buffer.
std::vector<Rgb> compose(const Document& doc, const ViewState& s, const Placement& pl, int rx, int ry, int rw,
                         int rh) {
  rw = std::max(rw, 0);
  rh = std::max(rh, 0);
  std::vector<Rgb> out(static_cast<std::size_t>(rw) * static_cast<std::size_t>(rh), kOutside);
  if (doc.contents.pictures.empty() || rw == 0 || rh == 0) return out;
  const std::size_t index = std::min(s.index, doc.contents.pictures.size() - 1);
  const Picture& p = doc.contents.pictures[index];
  const Rgb8Palette& pal = doc.colours_of(index);
  const int pw = std::max(p.width, 1), ph = std::max(p.height, 1);
  std::vector<std::uint8_t> marks;
  if (s.collision && p.has_collision && p.width > 0 && p.height > 0) marks = extent_marks(p);
  // The shown columns and rows of the region, and the source pixels of each.
  const int x0 = std::max(rx, pl.picture_x), x1 = std::min(rx + rw, pl.picture_x + pl.shown_width);
  const int y0 = std::max(ry, pl.picture_y), y1 = std::min(ry + rh, pl.picture_y + pl.shown_height);
  if (x0 >= x1 || y0 >= y1) return out;
  std::vector<Span> columns;
  // The columns are the same for each row, so they are worked out once. Tall stretches rows only,
  // hence the false.
  for (int x = x0; x < x1; ++x) columns.push_back(span_of(x - pl.picture_x, pl.shown_width, pw, pl.scale, false));
  const bool single = pl.scale.down <= 1;  // one source pixel per shown pixel
  BlockColour block(p, marks);
  for (int y = y0; y < y1; ++y) {
    const int sy = y - pl.picture_y;
    const Span rows = span_of(sy, pl.shown_height, ph, pl.scale, s.tall);
    Rgb* row = out.data() + static_cast<std::size_t>(y - ry) * static_cast<std::size_t>(rw);
    for (int x = x0; x < x1; ++x) {
      const int sx = x - pl.picture_x;
      const Span& cols = columns[static_cast<std::size_t>(x - x0)];
      int colour = 0;
      std::uint8_t mark = 0;
      if (single) {
        // An empty box is placed as one pixel but has no pixel to read; colour stays 0 and the
        // background shows.
        if (cols.start < p.width && rows.start < p.height) {
          const std::size_t at = static_cast<std::size_t>(rows.start * p.width + cols.start);
          colour = p.pixels[at];
          if (!marks.empty()) mark = marks[at];
        }
      } else {
        block.take(cols, rows, colour, mark);
      }
      // The palette holds three bytes a colour, so colour 5 is at 15 to 17. The background is
      // asked with picture coordinates, not window ones.
      Rgb c = colour != 0 ? Rgb{pal[colour * 3u], pal[colour * 3u + 1], pal[colour * 3u + 2]}
                          : background_at(s.background, pal, sx, sy);
      // A mark covers the pixel's colour, and a row's mark wins where both meet.
      if (mark != 0) c = (mark & 1) != 0 ? kRowExtent : kColumnExtent;
      row[x - rx] = c;
    }
  }
  return out;
}

// Draws the whole area in one go, with the placement made for that same area.
std::vector<Rgb> compose(const Document& doc, const ViewState& s, int aw, int ah) {
  const Placement p = place_picture(doc, s, aw, ah);
  return compose(doc, s, p, 0, 0, aw, ah);
}

}  // namespace ozview
