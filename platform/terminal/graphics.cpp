/*
 * Converts a 320x200 frame of palette indices into terminal escape sequences, in stages that share
 * no state. The size found for a terminal bounds the scaled picture; scaling resolves indices
 * through the DAC and reduces each block of source pixels to one 8-bit RGB colour; rendering pairs
 * the scaled rows two to a character cell. Only rendering depends on what colours the terminal
 * has, so one scaled picture can be rendered at any colour depth.
 */
#include "platform/terminal/graphics.h"

#include <algorithm>
#include <cstdlib>

#include "platform/terminal/attributes.h"

namespace host::terminal {

namespace {
constexpr int kSrcW = 320;
constexpr int kSrcH = 200;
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

// The frame must hold 320 * 200 bytes and the DAC 256 * 3, since a frame byte can be any index.
ScaledPicture scale_frame(const std::uint8_t* frame, const std::uint8_t* dac, int width, int height) {
  ScaledPicture out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width * height));
  auto rgb_of = [&](std::uint8_t index) {
    return Rgb{dac_to_8bit(dac[index * 3]), dac_to_8bit(dac[index * 3 + 1]), dac_to_8bit(dac[index * 3 + 2])};
  };
  for (int oy = 0; oy < height; ++oy) {
    int y0 = oy * kSrcH / height;
    // When the picture is larger than the source, both ends can round to the same row: at height
    // 400, output row 0 gives 0 and 200 / 400 = 0. The + 1 keeps one source row in the block;
    // without it the mean below would divide by n = 0.
    int y1 = std::max(y0 + 1, (oy + 1) * kSrcH / height);
    for (int ox = 0; ox < width; ++ox) {
      int x0 = ox * kSrcW / width;
      int x1 = std::max(x0 + 1, (ox + 1) * kSrcW / width);
      const int bw = x1 - x0;
      const int bh = y1 - y0;
      // A line across the block: a colour that fills a whole source row or column
      // of it, when it fills at most half of them. A thin line (the rows or
      // columns beside it, inside the block or out, are not all of its colour)
      // beats a wide area's edge; then the rarest wins.
      int line = -1;
      int line_share = 0;
      bool line_thin = false;
      auto consider = [&](std::uint8_t c, int uniform, int lines, bool thin) {
        // In a block four rows high a colour may fill one or two rows; at three it counts as
        // background.
        if (uniform * 2 > lines) return;
        // A thin candidate replaces a wide one whatever their shares, never the reverse. On a full
        // tie the earlier one stays: the lower index and, within a colour, rows before columns.
        if (line < 0 || (thin && !line_thin) || (thin == line_thin && uniform < line_share)) {
          line = c;
          line_share = uniform;
          line_thin = thin;
        }
      };
      // Whether source row y (column x) is colour c over the block's columns (rows).
      // Beyond the picture counts as the same colour: a line along the picture's
      // edge is the edge of whatever lies beyond, not a thin line.
      auto row_is = [&](int y, std::uint8_t c) {
        if (y < 0 || y >= kSrcH) return true;
        const std::uint8_t* p = frame + y * kSrcW;
        for (int x = x0; x < x1; ++x) {
          if (p[x] != c) return false;
        }
        return true;
      };
      auto col_is = [&](int x, std::uint8_t c) {
        if (x < 0 || x >= kSrcW) return true;
        for (int y = y0; y < y1; ++y) {
          if (frame[y * kSrcW + x] != c) return false;
        }
        return true;
      };
      // A block of one source pixel skips the search and takes the mean, which is that pixel's own
      // colour.
      if (bw > 1 || bh > 1) {
        std::array<int, 256> row_runs{};
        std::array<int, 256> col_runs{};
        std::array<bool, 256> row_thin{};
        std::array<bool, 256> col_thin{};
        for (int y = y0; y < y1 && bh > 1; ++y) {
          const std::uint8_t* p = frame + y * kSrcW;
          const std::uint8_t c = p[x0];
          bool same = true;
          for (int x = x0 + 1; x < x1 && same; ++x) same = p[x] == c;
          // A block one pixel wide: its pixel is a row of a line only where the
          // line goes on to both sides.
          if (same && bw == 1) same = (x0 == 0 || p[x0 - 1] == c) && (x0 + 1 == kSrcW || p[x0 + 1] == c);
          if (!same) continue;
          ++row_runs[c];
          // One thin row marks the colour as thin. A colour in row 1 alone is thin; in rows 2 and
          // 3, each has the other beside it and neither is.
          row_thin[c] = row_thin[c] || (!row_is(y - 1, c) && !row_is(y + 1, c));
        }
        for (int x = x0; x < x1 && bw > 1; ++x) {
          const std::uint8_t c = frame[y0 * kSrcW + x];
          bool same = true;
          for (int y = y0 + 1; y < y1 && same; ++y) same = frame[y * kSrcW + x] == c;
          // In a block one row high every pixel is trivially a uniform column, so it counts only
          // where its colour goes on above and below.
          if (same && bh == 1) {
            same = (y0 == 0 || frame[(y0 - 1) * kSrcW + x] == c) && (y0 + 1 == kSrcH || frame[(y0 + 1) * kSrcW + x] == c);
          }
          if (!same) continue;
          ++col_runs[c];
          col_thin[c] = col_thin[c] || (!col_is(x - 1, c) && !col_is(x + 1, c));
        }
        for (int c = 0; c < 256; ++c) {
          const auto k = static_cast<std::size_t>(c);
          if (row_runs[k] > 0) consider(static_cast<std::uint8_t>(c), row_runs[k], bh, row_thin[k]);
          if (col_runs[k] > 0) consider(static_cast<std::uint8_t>(c), col_runs[k], bw, col_thin[k]);
        }
      }
      Rgb colour;
      if (line >= 0) {
        colour = rgb_of(static_cast<std::uint8_t>(line));
      } else {
        int sum[3] = {0, 0, 0};
        for (int y = y0; y < y1; ++y) {
          for (int x = x0; x < x1; ++x) {
            Rgb c = rgb_of(frame[y * kSrcW + x]);
            for (int k = 0; k < 3; ++k) sum[k] += c[static_cast<std::size_t>(k)];
          }
        }
        int n = bw * bh;
        // Adding n / 2 rounds to the nearest: a sum of 40 over 16 pixels gives 48 / 16 = 3.
        colour = Rgb{static_cast<std::uint8_t>((sum[0] + n / 2) / n), static_cast<std::uint8_t>((sum[1] + n / 2) / n),
                     static_cast<std::uint8_t>((sum[2] + n / 2) / n)};
      }
      out.pixels[static_cast<std::size_t>(oy * width + ox)] = colour;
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
  std::string out;
  out.reserve(static_cast<std::size_t>(pic.width * pic.height) * 12);
  auto colour = [&](const Rgb& c, bool fg) {
    switch (colours) {
      case PictureColours::Eight:
      case PictureColours::Sixteen: {
        const int n = nearest_ansi(c, colours == PictureColours::Eight ? 8 : 16);
        // Colour 9 becomes 91 as a foreground and 101 as a background.
        const int base = n < 8 ? (fg ? 30 : 40) : (fg ? 90 : 100);
        out += "\x1b[" + std::to_string(base + n % 8) + "m";
        break;
      }
      case PictureColours::Cube:
        out += (fg ? "\x1b[38;5;" : "\x1b[48;5;") + std::to_string(nearest_256(c)) + "m";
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
      // An odd height leaves the last cell row without a lower pixel, so black stands in. The
      // conditional yields a temporary, which the reference keeps alive until the end of the
      // iteration.
      const Rgb& down = 2 * row + 1 < pic.height ? pic.at(col, 2 * row + 1) : Rgb{0, 0, 0};
      // A colour is sent only when it differs from the cell to the left; at the start of a row
      // both are sent, so no row relies on the colours of the one above.
      if (!have || up != last_fg) colour(up, true);
      if (!have || down != last_bg) colour(down, false);
      have = true;
      last_fg = up;
      last_bg = down;
      append_utf8(out, U'\u2580');
    }
  }
  // Without the reset, text written afterwards would take on the last cell's colours.
  out += "\x1b[0m";
  return out;
}

}  // namespace host::terminal
