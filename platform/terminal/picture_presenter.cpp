/*
 * Puts the VGA frame on the terminal. choose() has to run first: it settles the output form from
 * the environment, the terminal's report and the colour depth, and draw() encodes for that form.
 * draw() compares frame and palette with copies of those last sent, so an unchanged picture costs
 * no output, and kFrameInterval paces rapid changes. kitty_shown_ links draw() to take_away(),
 * which deletes the image by its id.
 */
#include "platform/terminal/picture_presenter.h"

#include <curses.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <string>

#include "platform/terminal/tty.h"

namespace host::terminal {

namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(kFrameIntervalMs);

// Shown in graphics mode on a terminal that has no way to show a picture.
constexpr char kNoPicturesNote[] = "Graphics mode: this terminal cannot show pictures.";

}  // namespace

void PicturePresenter::choose(const TerminalReport& report, ColourDepth depth, int tty_fd) {
  const char* colorterm = std::getenv("COLORTERM");
  const std::string ct = colorterm != nullptr ? colorterm : "";
  const bool truecolor = ct.find("truecolor") != std::string::npos || ct.find("24bit") != std::string::npos;
  if (kitty_environment(std::getenv("TERM"), std::getenv("KITTY_WINDOW_ID"), std::getenv("TMUX"))) {
    form_ = Form::Kitty;
  } else if (report.sixel) {
    form_ = Form::Sixel;
    winsize ws{};
    // A failed ioctl leaves all sizes zero, so cell_size() skips the sources that divide by
    // columns or rows.
    if (ioctl(tty_fd, TIOCGWINSZ, &ws) != 0) ws = winsize{};
    cell_size(report, ws.ws_col, ws.ws_row, ws.ws_xpixel, ws.ws_ypixel, cell_width_, cell_height_);
  } else if (depth == ColourDepth::Mono) {
    form_ = Form::None;
  } else {
    form_ = Form::HalfBlocks;
    if (depth == ColourDepth::Eight) {
      half_block_colours_ = PictureColours::Eight;
    } else if (truecolor) {
      half_block_colours_ = PictureColours::Direct;
    } else {
      half_block_colours_ = COLORS >= 256 ? PictureColours::Cube : PictureColours::Sixteen;
    }
  }
}

void PicturePresenter::take_away(const Tty& tty) {
  if (!kitty_shown_) return;
  tty.write_all(kitty_delete(kKittyImageId));
  kitty_shown_ = false;
}

bool PicturePresenter::draw(const Machine& m, bool whole, const Tty& tty) {
  const auto now = Clock::now();
  if (whole) {
    erase();
    if (form_ == Form::None) mvaddstr(0, 0, kNoPicturesNote);
    // clearok makes the next refresh wipe the real terminal; doupdate must send that before the
    // picture bytes, or the wipe would erase them.
    clearok(curscr, TRUE);
    curs_set(0);
    wnoutrefresh(stdscr);
    doupdate();
  } else {
    // A frame already known to be waiting skips the comparison of whole frames until the interval
    // is over.
    if (deferred_ && now - last_picture_ < kFrameInterval) return true;
    if (m.vga == shown_vga_ && m.dac.rgb == shown_dac_) {
      deferred_ = false;
      return false;  // nothing new to show
    }
    if (now - last_picture_ < kFrameInterval) {
      deferred_ = true;
      return true;
    }
  }
  deferred_ = false;
  int width = 0, height = 0;
  picture_size(COLS, LINES, width, height);
  switch (form_) {
    case Form::Kitty:
      // height counts half rows, two to a cell, so it is rounded up to whole rows: 25 becomes 13.
      tty.write_all(encode_kitty(m.vga.data(), m.dac.rgb.data(), width, (height + 1) / 2, kKittyImageId));
      kitty_shown_ = true;
      break;
    case Form::Sixel:
      tty.write_all(encode_sixel(m.vga.data(), m.dac.rgb.data(), sixel_scale(COLS, LINES, cell_width_, cell_height_)));
      break;
    case Form::HalfBlocks:
      tty.write_all(render_picture(scale_frame(m.vga.data(), m.dac.rgb.data(), width, height), half_block_colours_));
      break;
    case Form::None:
      break;
  }
  last_picture_ = now;
  shown_vga_ = m.vga;
  shown_dac_ = m.dac.rgb;
  return false;
}

}  // namespace host::terminal
