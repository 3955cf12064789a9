// Mode 13h as real pixels, on terminals that can show them: the kitty graphics
// protocol (the environment says so) and sixel (the terminal says so in its
// answer to a Primary Device Attributes query). Everything here only builds or
// reads bytes; the front end sends and receives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host::terminal {

// ---- What the terminal says about itself ----------------------------------

// Asked once at start-up: the text area in pixels (answer CSI 4 ; h ; w t), one
// cell in pixels (CSI 6 ; h ; w t), then the Primary Device Attributes
// (CSI ? p ; ... c). Terminals answer in order and nearly all answer the last,
// so its answer ends the exchange; the first two are optional extras that many
// terminals ignore.
inline constexpr std::string_view kTerminalQueries = "\x1b[14t\x1b[16t\x1b[c";
// How long to wait for the answer before going on without it.
inline constexpr int kQueryTimeoutMs = 100;

struct TerminalReport {
  bool answered = false;  // a whole Device Attributes answer came
  bool sixel = false;     // ... and 4 (sixel graphics) is among its parameters
  int area_width = 0, area_height = 0;  // pixels, 0 when not reported
  int cell_width = 0, cell_height = 0;  // pixels, 0 when not reported
  // Read by the capability exchange (replies.h) only.
  bool kitty_graphics = false;  // kitty's graphics query was answered OK
  int graphics_max_width = 0, graphics_max_height = 0;  // the largest sixel image, 0 when not reported
  std::string version;  // the terminal's name and version as it gave them ("XTerm(379)")
  // Bytes that were no answer (keys typed meanwhile), in their order. A cut-off
  // answer at the end is dropped.
  std::string other;
};

TerminalReport parse_terminal_report(std::string_view bytes);

// The numbers of a CSI parameter string ("62;4;22"); an empty one counts as 0.
// Values are capped so that a hostile answer cannot overflow them.
std::vector<int> csi_numbers(std::string_view params);

// The size of one cell in pixels, from the report, else from the text area's
// size over cols x rows, else from the kernel's idea of the window in pixels
// (xpixel, ypixel; 0 when it has none); 0 x 0 when nothing tells.
void cell_size(const TerminalReport& report, int cols, int rows, int xpixel, int ypixel, int& width,
               int& height);

// The kitty graphics protocol is spoken by the terminal that the environment
// names (TERM=xterm-kitty, or KITTY_WINDOW_ID set), unless a multiplexer sits
// between (TMUX set, TERM screen* or tmux*), which would not pass it on.
bool kitty_environment(const char* term, const char* kitty_window_id, const char* tmux);

// ---- Sixel ----------------------------------------------------------------
//
//   ESC P 9 ; 1 ; 0 q            DCS: 1:1 pixels, unset pixels left alone
//   " 1 ; 1 ; W ; H              raster attributes: aspect 1:1, W x H pixels
//   # n ; 2 ; r ; g ; b          colour register n, RGB in percent (0..100)
//   # n <sixels> $ # m ... -     a band of six pixel rows: per colour its
//                                columns ('?' + bits, bit 0 the top row),
//                                "$" back to the band's start, "-" next band
//   ! count <sixel>              the same sixel count times
//   ESC and a backslash          ST
//
// The 256 DAC colours are registers 0..255; every source pixel is `scale` x
// `scale` pixels. The image starts at the top-left cell (the cursor is put there
// first) and is followed by no line feed, so a picture on the last rows does not
// scroll the screen.
std::string encode_sixel(const std::uint8_t* frame, const std::uint8_t* dac, int scale);

// The same encoding of any picture, without the cursor move: width x height
// register numbers in `indices` (row by row), each pixel scale x scale; the
// registers, RGB in percent (3 bytes each, at most 256), defined in order. A
// picture of no pixels, or of fewer indices than width x height, is the raster
// attributes alone.
std::string encode_sixel_registers(std::span<const std::uint8_t> indices, int width, int height,
                                   std::span<const std::uint8_t> percent, int scale);

// The DAC's 6-bit value as a sixel colour percentage, 0..63 onto 0..100.
inline int dac_to_percent(std::uint8_t v) { return ((v & 0x3F) * 100 + 31) / 63; }

// The largest whole factor at which 320x200 fits on cols x rows cells of
// cell_width x cell_height pixels, one row kept free (a sixel that reaches the
// bottom row scrolls the screen on some terminals); 1 when the cell size is not
// known or nothing larger fits.
int sixel_scale(int cols, int rows, int cell_width, int cell_height);

// ---- Kitty ----------------------------------------------------------------
//
//   ESC _ G a=T,f=24,s=320,v=200,i=<id>,p=1,c=<cols>,r=<rows>,C=1,q=2,m=1 ; <base64> ST
//   ESC _ G q=2,m=1 ; <base64> ST        ... more chunks ...
//   ESC _ G q=2,m=0 ; <base64> ST        the last one (ST is ESC and a backslash)
//
// The picture as 24-bit RGB through the DAC, transmitted and shown at the
// top-left cell over cols x rows cells as image `id`, placement 1 (sending the
// same id again replaces the image), the cursor left where it is (C=1), no
// replies (q=2). Each chunk carries at most kKittyChunkBytes of base64.
inline constexpr std::size_t kKittyChunkBytes = 4096;
inline constexpr int kKittyImageId = 1320;

std::string encode_kitty(const std::uint8_t* frame, const std::uint8_t* dac, int cols, int rows, int id);
// Takes image `id` off the screen and frees its data.
std::string kitty_delete(int id);

std::string base64(const std::uint8_t* data, std::size_t size);

}  // namespace host::terminal
