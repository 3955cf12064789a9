/*
 * Turns one state of the viewer into a string of escape sequences and picture data, which the
 * caller writes out. draw() clears when the window's measurements changed, lets picture() add the
 * image in one of three forms, then puts the hints and status line below it. picture() also writes
 * the scale, pan and pan steps it arrived at back into the ViewState, so the next key starts from
 * what was on show. The drawn_ fields and kitty_shown_ carry over between drawings and decide what
 * has to be wiped.
 */
#include "tools/ozview/screen.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/terminal/graphics.h"
#include "platform/terminal/pixels.h"

namespace ozview {

namespace term = host::terminal;

namespace {

// Takes 0-based cells, while the sequence counts from 1: at(0, 0) gives "1;1".
std::string at(int row, int col) { return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H"; }

}  // namespace

// The size sent is width x height but the data is all of `pixels`, so the two must agree.
std::string kitty_picture(const std::vector<Rgb>& pixels, int width, int height, int col, int row, int x_offset,
                          int y_offset, int id) {
  std::vector<std::uint8_t> rgb(pixels.size() * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) std::memcpy(&rgb[i * 3], pixels[i].data(), 3);
  // Pixel art compresses well: the fastest level is enough.
  uLongf packed_size = compressBound(static_cast<uLong>(rgb.size()));
  // packed_size goes in as the room in the buffer and comes back as the bytes used, the only ones
  // encoded.
  std::vector<std::uint8_t> packed(packed_size);
  std::string payload;
  std::string format = "f=24,";
  if (compress2(packed.data(), &packed_size, rgb.data(), static_cast<uLong>(rgb.size()), 1) == Z_OK) {
    payload = term::base64(packed.data(), packed_size);
    format += "o=z,";
  } else {
    // When compression fails the raw bytes go out without o=z, so the keys still describe the
    // payload.
    payload = term::base64(rgb.data(), rgb.size());
  }
  std::string out = at(row, col);
  out.reserve(payload.size() + payload.size() / term::kKittyChunkBytes * 16 + 160);
  std::size_t pos = 0;
  // Runs at least once, so that even an empty payload sends the keys of the first chunk.
  do {
    const std::size_t len = std::min(term::kKittyChunkBytes, payload.size() - pos);
    out += "\x1b_G";
    if (pos == 0) {
      out += "a=T," + format + "s=" + std::to_string(width) + ",v=" + std::to_string(height) +
             ",i=" + std::to_string(id) + ",p=1,X=" + std::to_string(x_offset) + ",Y=" + std::to_string(y_offset) +
             ",C=1,";
    }
    // m=1 announces another chunk and m=0 ends the image. A payload of exactly one chunk gets m=0
    // at once.
    out += pos + len < payload.size() ? "q=2,m=1;" : "q=2,m=0;";
    out.append(payload, pos, len);
    out += "\x1b\\";
    pos += len;
  } while (pos < payload.size());
  return out;
}

std::string Screen::picture(const Document& doc, ViewState& s, const Window& w, int picture_rows) {
  std::string out;
  int cw = caps_.cell_width, ch = caps_.cell_height;
  if (w.xpixel > 0 && w.ypixel > 0) {  // the kernel's idea follows font changes
    cw = w.xpixel / w.cols;
    ch = w.ypixel / w.rows;
  }
  // Without a cell size in pixels no image can be placed, so half blocks serve even where graphics
  // are supported.
  const bool pixels = caps_.graphics != term::GraphicsForm::HalfBlocks && cw > 0 && ch > 0;
  Placement p;
  if (pixels) {
    const bool kitty = caps_.graphics == term::GraphicsForm::Kitty;
    // kitty places an image at any pixel of a cell; sixel starts on a cell.
    p = kitty ? place_picture(doc, s, w.cols * cw, picture_rows * ch)
              : place_picture(doc, s, w.cols * cw, picture_rows * ch, cw, ch, caps_.max_width, caps_.max_height);
    if (kitty) {
      const int x0 = std::max(p.picture_x, 0), y0 = std::max(p.picture_y, 0);
      const int x1 = std::min(p.picture_x + p.shown_width, p.image_width);
      const int y1 = std::min(p.picture_y + p.shown_height, p.image_height);
      // Only the overlap of picture and image area is sent. With picture_x 100, 320 pixels shown,
      // an image area 640 wide and cells 8 wide, that is 320 pixels from cell 12, 4 pixels in.
      if (x1 > x0 && y1 > y0) {
        out += kitty_picture(compose(doc, s, p, x0, y0, x1 - x0, y1 - y0), x1 - x0, y1 - y0, x0 / cw, y0 / ch, x0 % cw,
                             y0 % ch, kKittyViewerImageId);
        kitty_shown_ = true;
      }
    } else {
      out += at(p.image_y / ch, p.image_x / cw) +
             sixel(compose(doc, s, p, p.image_x, p.image_y, p.image_width, p.image_height), p.image_width,
                   p.image_height);
    }
  } else {
    // Half blocks: a cell is two pixels, one above the other, about square.
    p = place_picture(doc, s, w.cols, 2 * picture_rows, 1, 2);
    term::ScaledPicture pic;
    pic.width = w.cols;
    pic.height = 2 * picture_rows;
    const std::vector<Rgb> area = compose(doc, s, p, 0, 0, pic.width, pic.height);
    pic.pixels.assign(area.begin(), area.end());
    out += term::render_picture(pic, caps_.colours, term::ColourMatch::Perceptual);
  }
  // What the keys start from next: the scale shown, the pan as applied, a
  // quarter of what the window shows as one step of panning.
  if (s.fit) s.scale = p.scale;
  s.pan_x = p.pan_x;
  s.pan_y = p.pan_y;
  const int pixel = std::max(p.scale.up, 1), down = std::max(p.scale.down, 1);
  // Converts a quarter of the window to picture pixels: 640 wide gives 80 at x2 and 320 at 1/2.
  s.pan_step_x = std::max(1, p.image_width * down / pixel / 4);
  s.pan_step_y = std::max(1, p.image_height * down / pixel / 4);
  return out;
}

std::string Screen::draw(const Document& doc, ViewState& s, const Window& w) {
  std::string out = "\x1b[0m";
  const int text_rows = s.hints ? 2 : 1;
  const int picture_rows = w.rows - text_rows;
  // The fields start at -1, so the first drawing clears. Switching the hints changes picture_rows
  // and clears too.
  if (w.cols != drawn_cols_ || w.rows != drawn_rows_ || picture_rows != drawn_picture_rows_) {
    out += "\x1b[2J";
    if (kitty_shown_) out += term::kitty_delete(kKittyViewerImageId);
    kitty_shown_ = false;
  }
  drawn_cols_ = w.cols, drawn_rows_ = w.rows, drawn_picture_rows_ = picture_rows;
  if (w.cols < kMinCols || w.rows < kMinRows) {
    drawn_cols_ = -1;  // the next drawing clears the message
    return out + "\x1b[HPlease enlarge the terminal.";
  }
  out += picture(doc, s, w, picture_rows);
  // The last column is left free: writing the bottom-right cell scrolls some terminals.
  const auto width = static_cast<std::size_t>(w.cols - 1);
  if (s.hints) {
    std::string hints = hint_line(w.cols - 1);
    // Padded with spaces so that a shorter text wipes out the longer one before it.
    hints.resize(width, ' ');
    out += "\x1b[0m" + at(w.rows - 2, 0) + hints;
  }
  // Must follow picture(), which stores the fitted scale that this line reports.
  std::string status = status_line(doc, s, w.cols - 1);
  status.resize(width, ' ');
  out += at(w.rows - 1, 0) + "\x1b[0;7m" + status + "\x1b[0m";
  return out;
}

}  // namespace ozview
