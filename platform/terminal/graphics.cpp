#include "platform/terminal/graphics.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "platform/terminal/attributes.h"
#include "platform/terminal/colour_match.h"

namespace host::terminal {

namespace {

constexpr int kSrcW = 320;
constexpr int kSrcH = 200;

// The source pixels one output pixel stands for: columns x0..x1-1, rows y0..y1-1.
struct Block {
  int x0 = 0;
  int x1 = 0;
  int y0 = 0;
  int y1 = 0;
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};

// Output pixel i of n stands for source pixels i*src/n up to (i+1)*src/n, and
// for at least one.
struct Span {
  int start;
  int end;
};
Span span(int i, int n, int src) {
  const int start = i * src / n;
  return {start, std::max(start + 1, (i + 1) * src / n)};
}

// Every colour through the DAC.
std::array<Rgb, 256> dac_colours(const std::uint8_t* dac) {
  std::array<Rgb, 256> rgb{};
  for (int c = 0; c < 256; ++c) {
    rgb[static_cast<std::size_t>(c)] =
        Rgb{dac_to_8bit(dac[c * 3]), dac_to_8bit(dac[c * 3 + 1]), dac_to_8bit(dac[c * 3 + 2])};
  }
  return rgb;
}

// The mean colour of a block, each component rounded.
Rgb block_mean(const std::uint8_t* frame, const std::array<Rgb, 256>& rgb, const Block& b) {
  int sum[3] = {0, 0, 0};
  for (int y = b.y0; y < b.y1; ++y) {
    const std::uint8_t* p = frame + y * kSrcW;
    for (int x = b.x0; x < b.x1; ++x) {
      const Rgb& c = rgb[p[x]];
      sum[0] += c[0];
      sum[1] += c[1];
      sum[2] += c[2];
    }
  }
  const int n = b.width() * b.height();
  return Rgb{static_cast<std::uint8_t>((sum[0] + n / 2) / n), static_cast<std::uint8_t>((sum[1] + n / 2) / n),
             static_cast<std::uint8_t>((sum[2] + n / 2) / n)};
}

// The best line across a block so far: a colour that fills a whole source row or
// column of it, when it fills at most half of them. A thin line (the rows or
// columns beside it, inside the block or out, are not all of its colour) beats a
// wide area's edge; then the rarest wins.
struct LineChoice {
  int colour = -1;
  int share = 0;
  bool thin = false;
  void consider(int c, int uniform, int lines, bool is_thin) {
    if (uniform * 2 > lines) return;
    if (colour < 0 || (is_thin && !thin) || (is_thin == thin && uniform < share)) {
      colour = c;
      share = uniform;
      thin = is_thin;
    }
  }
};

// Finds the line across each block of one frame. Per block: how many of its rows
// (columns) are all of one colour, and whether one of them is thin. The counts
// are kept from block to block; only the colours a block touched are cleared again.
class LineFinder {
 public:
  explicit LineFinder(const std::uint8_t* frame) : frame_(frame) { colours_.reserve(256); }

  // The colour of the line across the block, or -1 for none.
  int find(const Block& b) {
    if (b.width() <= 1 && b.height() <= 1) return -1;
    if (b.height() > 1) count_rows(b);
    if (b.width() > 1) count_columns(b);
    // In colour order, rows before columns, as ties are settled.
    std::sort(colours_.begin(), colours_.end());
    LineChoice line;
    for (int c : colours_) {
      const auto k = static_cast<std::size_t>(c);
      if (row_runs_[k] > 0) line.consider(c, row_runs_[k], b.height(), row_thin_[k]);
      if (col_runs_[k] > 0) line.consider(c, col_runs_[k], b.width(), col_thin_[k]);
      row_runs_[k] = col_runs_[k] = 0;
      row_thin_[k] = col_thin_[k] = touched_[k] = false;
    }
    colours_.clear();
    return line.colour;
  }

 private:
  // Whether source row y (column x) is colour c over the block's columns (rows).
  // Beyond the picture counts as the same colour: a line along the picture's
  // edge is the edge of whatever lies beyond, not a thin line.
  bool row_is(const Block& b, int y, std::uint8_t c) const {
    if (y < 0 || y >= kSrcH) return true;
    const std::uint8_t* p = frame_ + y * kSrcW;
    for (int x = b.x0; x < b.x1; ++x) {
      if (p[x] != c) return false;
    }
    return true;
  }
  bool column_is(const Block& b, int x, std::uint8_t c) const {
    if (x < 0 || x >= kSrcW) return true;
    for (int y = b.y0; y < b.y1; ++y) {
      if (frame_[y * kSrcW + x] != c) return false;
    }
    return true;
  }

  void touch(std::uint8_t c) {
    if (!touched_[c]) {
      touched_[c] = true;
      colours_.push_back(c);
    }
  }

  void count_rows(const Block& b) {
    for (int y = b.y0; y < b.y1; ++y) {
      const std::uint8_t* p = frame_ + y * kSrcW;
      const std::uint8_t c = p[b.x0];
      bool same = true;
      for (int x = b.x0 + 1; x < b.x1 && same; ++x) same = p[x] == c;
      // A block one pixel wide: its pixel is a row of a line only where the
      // line goes on to both sides.
      if (same && b.width() == 1) {
        same = (b.x0 == 0 || p[b.x0 - 1] == c) && (b.x0 + 1 == kSrcW || p[b.x0 + 1] == c);
      }
      if (!same) continue;
      touch(c);
      ++row_runs_[c];
      row_thin_[c] = row_thin_[c] || (!row_is(b, y - 1, c) && !row_is(b, y + 1, c));
    }
  }

  void count_columns(const Block& b) {
    for (int x = b.x0; x < b.x1; ++x) {
      const std::uint8_t c = frame_[b.y0 * kSrcW + x];
      bool same = true;
      for (int y = b.y0 + 1; y < b.y1 && same; ++y) same = frame_[y * kSrcW + x] == c;
      // A block one pixel high: the same, along the column.
      if (same && b.height() == 1) {
        same = (b.y0 == 0 || frame_[(b.y0 - 1) * kSrcW + x] == c) &&
               (b.y0 + 1 == kSrcH || frame_[(b.y0 + 1) * kSrcW + x] == c);
      }
      if (!same) continue;
      touch(c);
      ++col_runs_[c];
      col_thin_[c] = col_thin_[c] || (!column_is(b, x - 1, c) && !column_is(b, x + 1, c));
    }
  }

  const std::uint8_t* frame_;
  std::array<int, 256> row_runs_{};
  std::array<int, 256> col_runs_{};
  std::array<bool, 256> row_thin_{};
  std::array<bool, 256> col_thin_{};
  std::array<bool, 256> touched_{};
  std::vector<int> colours_;
};

}  // namespace

// Each side takes the tighter of two limits, the terminal's own and the one the other side
// imposes. 80x25 gives 80 by 50; 80x24 gives min(80, 76) by min(48, 50), so 76 by 48.
void picture_size(int cols, int rows, int& width, int& height) {
  // 320:200 is 8:5.
  width = std::min(cols, (2 * rows * 8) / 5);
  height = std::min(2 * rows, (cols * 5) / 8);
  // One column would give a height of 5 / 8 = 0, a picture with no pixels.
  width = std::max(width, 1);
  height = std::max(height, 1);
}

ScaledPicture scale_frame(const std::uint8_t* frame, const std::uint8_t* dac, int width, int height) {
  ScaledPicture out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width * height));
  const std::array<Rgb, 256> rgb = dac_colours(dac);
  std::vector<Span> columns(static_cast<std::size_t>(width));
  for (int ox = 0; ox < width; ++ox) columns[static_cast<std::size_t>(ox)] = span(ox, width, kSrcW);
  LineFinder lines(frame);
  for (int oy = 0; oy < height; ++oy) {
    const Span rows = span(oy, height, kSrcH);
    for (int ox = 0; ox < width; ++ox) {
      const Span& cols = columns[static_cast<std::size_t>(ox)];
      const Block block{cols.start, cols.end, rows.start, rows.end};
      const int line = lines.find(block);
      out.pixels[static_cast<std::size_t>(oy * width + ox)] =
          line >= 0 ? rgb[static_cast<std::size_t>(line)] : block_mean(frame, rgb, block);
    }
  }
  return out;
}

int nearest_256(const Rgb& c) {
  static const int levels[6] = {0, 95, 135, 175, 215, 255};
  auto nearest_level = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
      if (std::abs(levels[i] - v) < std::abs(levels[best] - v)) best = i;
    }
    return best;
  };
  auto dist = [](int r1, int g1, int b1, int r2, int g2, int b2) {
    return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
  };
  int r = nearest_level(c[0]);
  int g = nearest_level(c[1]);
  int b = nearest_level(c[2]);
  int cube = 16 + 36 * r + 6 * g + b;
  int cube_d = dist(c[0], c[1], c[2], levels[r], levels[g], levels[b]);
  int grey_avg = (c[0] + c[1] + c[2]) / 3;
  // Ramp step i has the shade 8 + 10 * i, so + 5 rounds to the nearest step, and the clamp keeps
  // black and white on the ramp's ends. An average of 100 gives 97 / 10 = 9, shade 98.
  int gi = std::clamp((grey_avg - 8 + 5) / 10, 0, 23);
  int gv = 8 + 10 * gi;
  int grey_d = dist(c[0], c[1], c[2], gv, gv, gv);
  // A tie goes to the cube. For 100, 100, 100 the grey's squared distance is 12 and that of the
  // cube's 95 is 75, so the result is 232 + 9 = 241.
  return grey_d < cube_d ? 232 + gi : cube;
}

int nearest_ansi(const Rgb& c, int colours) {
  int best = 0;
  int best_d = 0;
  for (int n = 0; n < (colours >= 16 ? 16 : 8); ++n) {
    const int lo = n < 8 ? 0 : 85;
    const int hi = n < 8 ? 170 : 255;
    // ANSI order: bit 0 red, bit 1 green, bit 2 blue.
    const int r = (n & 1) != 0 ? hi : lo;
    const int g = (n & 2) != 0 ? hi : lo;
    const int b = (n & 4) != 0 ? hi : lo;
    const int d = (c[0] - r) * (c[0] - r) + (c[1] - g) * (c[1] - g) + (c[2] - b) * (c[2] - b);
    // The strict comparison leaves a tie with the lower number.
    if (n == 0 || d < best_d) {
      best = n;
      best_d = d;
    }
  }
  return best;
}

std::string render_picture(const ScaledPicture& pic, PictureColours colours) {
  return render_picture(pic, colours, ColourMatch::Nearest);
}

std::string render_picture(const ScaledPicture& pic, PictureColours colours, ColourMatch match) {
  std::string out;
  out.reserve(static_cast<std::size_t>(pic.width * pic.height) * 12);
  // A picture holds few colours: each is matched once.
  std::unordered_map<std::uint32_t, int> matched;
  auto index_of = [&](const Rgb& c, auto&& find) {
    const std::uint32_t key = std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
    auto it = matched.find(key);
    if (it == matched.end()) it = matched.emplace(key, find(c)).first;
    return it->second;
  };
  const bool perceptual = match == ColourMatch::Perceptual;
  auto colour = [&](const Rgb& c, bool fg) {
    switch (colours) {
      case PictureColours::Eight:
      case PictureColours::Sixteen: {
        const int n = perceptual && colours == PictureColours::Sixteen
                          ? index_of(c, [](const Rgb& x) { return nearest_16_perceptual(x); })
                          : nearest_ansi(c, colours == PictureColours::Eight ? 8 : 16);
        const int base = n < 8 ? (fg ? 30 : 40) : (fg ? 90 : 100);
        out += "\x1b[" + std::to_string(base + n % 8) + "m";
        break;
      }
      case PictureColours::Cube:
        out += (fg ? "\x1b[38;5;" : "\x1b[48;5;") +
               std::to_string(perceptual ? index_of(c, [](const Rgb& x) { return nearest_256_perceptual(x); })
                                         : nearest_256(c)) +
               "m";
        break;
      case PictureColours::Direct:
        out += (fg ? "\x1b[38;2;" : "\x1b[48;2;") + std::to_string(c[0]) + ";" + std::to_string(c[1]) + ";" +
               std::to_string(c[2]) + "m";
        break;
    }
  };
  for (int row = 0; 2 * row < pic.height; ++row) {
    out += "\x1b[" + std::to_string(row + 1) + ";1H";
    bool have = false;
    Rgb last_fg{};
    Rgb last_bg{};
    for (int col = 0; col < pic.width; ++col) {
      const Rgb& up = pic.at(col, 2 * row);
      const Rgb& down = 2 * row + 1 < pic.height ? pic.at(col, 2 * row + 1) : Rgb{0, 0, 0};
      if (!have || up != last_fg) colour(up, true);
      if (!have || down != last_bg) colour(down, false);
      have = true;
      last_fg = up;
      last_bg = down;
      append_utf8(out, U'\u2580');
    }
  }
  out += "\x1b[0m";
  return out;
}

}  // namespace host::terminal
