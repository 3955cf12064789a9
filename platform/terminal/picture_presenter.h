// Mode 13h on the terminal: the frame buffer through the DAC's colours, in the
// best form the terminal offers (kitty graphics, sixel, coloured half blocks),
// or a note on a terminal without colours.
//
// Pictures are written to the terminal directly, past curses. That keeps
// curses' idea of the terminal true because curses clears the terminal first
// (its last word: blanks in pair 0, which text never uses on these terminals),
// nothing but pictures is written until the mode changes back (the front end
// then has the text redrawn whole, after the picture is taken away: the clear
// takes sixel images and half blocks with it, a kitty image is deleted), and
// every half-block picture ends with the attributes reset.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "platform/machine.h"
#include "platform/terminal/attributes.h"
#include "platform/terminal/graphics.h"
#include "platform/terminal/pixels.h"

namespace host::terminal {

class Tty;

// At most about 60 pictures a second.
inline constexpr int kFrameIntervalMs = 16;

class PicturePresenter {
 public:
  // How pictures reach this terminal: from the environment, what the terminal
  // answered at start-up and its colours (after curses has started).
  void choose(const TerminalReport& report, ColourDepth depth, int tty_fd);
  bool uses_kitty() const { return form_ == Form::Kitty; }

  // Shows the frame buffer: `whole` clears the terminal and draws it afresh;
  // otherwise a new picture goes out only when the frame buffer or the DAC has
  // changed, at most once a frame interval. Returns true while a newer frame
  // waits for its interval (the caller draws again soon).
  bool draw(const Machine& m, bool whole, const Tty& tty);
  // Deletes a kitty image from the terminal (others go with a clear).
  void take_away(const Tty& tty);
  // The terminal has lost the picture (the handlers of a stop deleted it).
  void forget() { kitty_shown_ = false; }
  bool deferred() const { return deferred_; }

 private:
  enum class Form {
    Kitty,       // real pixels, kitty graphics protocol
    Sixel,       // real pixels, sixel
    HalfBlocks,  // coloured half blocks (graphics.h)
    None,        // a terminal without colours: a note only
  };
  using Clock = std::chrono::steady_clock;

  Form form_ = Form::None;
  PictureColours half_block_colours_ = PictureColours::Eight;
  int cell_width_ = 0, cell_height_ = 0;  // pixels, 0 unknown (sixel is then drawn 1:1)
  bool kitty_shown_ = false;              // a kitty image is on the terminal
  bool deferred_ = false;                 // a newer frame waits for the frame interval
  Clock::time_point last_picture_{};
  std::array<std::uint8_t, kGfxBytes> shown_vga_{};
  std::array<std::uint8_t, 768> shown_dac_{};
};

}  // namespace host::terminal
