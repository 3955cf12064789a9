// Drawing primitives on Pages.
//
// A pixel's byte offset y * 320 + x is formed in 16 bits (modulo 65536), as the
// engine addresses a Page within its segment. Bytes at offsets 64000..65535 are
// never pixels: they are a Page's slack, or not there at all behind kt_screen,
// so every write that lands there is dropped and every read there gives 0. Within
// the picture nothing is clipped: a run past column 319 goes on in the next row.
#include <cstring>

#include "engine/engine.h"
#include "platform/bios.h"
#include "platform/program.h"

Palette kt_palette{};

namespace {

void reset_palette() { kt_palette.fill(0); }
const host::StaticInit palette_init(reset_palette);

constexpr std::uint32_t kPixels = kPagePixels;
constexpr std::uint32_t kSegment = 65536;

std::uint16_t offset_of(std::int16_t x, std::int16_t y) { return static_cast<std::uint16_t>(y * kPageWidth + x); }

// Fills length consecutive offsets from start, wrapping at the segment's end as
// a 16-bit address does, writing only the ones inside the picture.
void fill_run(Page page, std::uint16_t start, std::uint32_t length, std::uint8_t colour) {
  std::uint32_t end = start + length;  // one past the run, unwrapped
  if (start < kPixels) {
    std::uint32_t stop = end < kPixels ? end : kPixels;
    std::memset(page + start, colour, stop - start);
  }
  if (end > kSegment) {
    std::uint32_t wrapped = end - kSegment;
    std::memset(page, colour, wrapped < kPixels ? wrapped : kPixels);
  }
}

}  // namespace

void kt_clearpage(Page page, std::uint8_t colour) { std::memset(page, colour, kPixels); }

// kt_putpixel and kt_getpixel are inline in engine.h.

void kt_hline(Page page, std::int16_t x, std::int16_t y, std::int16_t length, std::uint8_t colour) {
  if (length <= 0) return;
  fill_run(page, offset_of(x, y), static_cast<std::uint32_t>(length), colour);
}

void kt_vline(Page page, std::int16_t x, std::int16_t y, std::int16_t length, std::uint8_t colour) {
  if (length <= 0) return;
  std::uint16_t at = offset_of(x, y);
  for (std::int16_t i = 0; i < length; ++i) {
    if (at < kPixels) page[at] = colour;
    at = static_cast<std::uint16_t>(at + kPageWidth);
  }
}

void kt_rectangle(Page page, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour,
                  bool filled) {
  // Lengths are 16-bit, as the runs take them.
  auto length = [](int n) { return static_cast<std::int16_t>(n); };
  if (filled) {
    std::int16_t width = length(x2 - x1 + 1);
    if (width <= 0) return;
    for (int row = y1; row <= y2; ++row) kt_hline(page, x1, static_cast<std::int16_t>(row), width, colour);
    return;
  }
  // Kept as four runs in this order: the top and bottom runs stop one column
  // short and the right run covers the last column, so the border still closes
  // and all four corners are drawn.
  kt_hline(page, x1, y1, length(x2 - x1), colour);
  kt_hline(page, x1, y2, length(x2 - x1), colour);
  kt_vline(page, x1, y1, length(y2 - y1), colour);
  kt_vline(page, x2, y1, length(y2 - y1 + 1), colour);
}

void kt_copypage(Page source, Page destination) {
  if (source == destination) return;
  std::memmove(destination, source, kPixels);
}

void kt_readpalette(Palette& destination) {
  // The whole read, from the index to the last data byte, runs without anything
  // else touching the DAC (interrupts off on the real machine; nothing else runs
  // here). No wait for the vertical retrace.
  host::bios::port_out(0x3C7, 0);
  for (std::uint8_t& component : destination) component = host::bios::port_in(0x3C9);
}
