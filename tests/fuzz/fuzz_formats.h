// Shared by the harnesses of the PNG, APNG and GIF readers: the options a run
// takes from the input's last byte (so that the file's own first bytes stay as
// they are), smaller limits so that a run stays quick, and what every result
// must hold: frames of exactly width x height indices within the limits, built
// palettes that every index is inside of, offsets inside the input.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

#include "formats/frames.h"

namespace fuzz_formats {

inline formats::DecodeOptions options_for(const std::uint8_t* data, std::size_t size) {
  formats::DecodeOptions o;
  o.limits.max_width = 1024;
  o.limits.max_height = 1024;
  o.limits.max_frames = 256;
  o.limits.max_total_pixels = 4u << 20;
  const std::uint8_t last = size > 0 ? data[size - 1] : 0;
  if ((last & 1) != 0) {
    // A palette of greys and of the 6-bit ramp, in part twice over.
    formats::GivenPalette p;
    p.entries = 1 + (last >> 2) % 256;
    p.six_bit = (last & 2) != 0;
    for (std::size_t i = 0; i < 768; ++i) p.colours[i] = static_cast<std::uint8_t>(p.six_bit ? (i / 3) % 64 : i / 3);
    o.colours.use_palette = p;
  } else if ((last & 2) != 0) {
    o.colours.transparent = formats::Rgb{last, 0, static_cast<std::uint8_t>(~last)};
  }
  return o;
}

inline void check(const formats::Result<formats::IndexedFrames>& r, const formats::DecodeOptions& o, std::size_t size) {
  if (!r.ok()) {
    if (r.error().offset > size || r.error().what.empty()) std::abort();
    return;
  }
  const formats::IndexedFrames& f = r.value();
  if (f.width < 1 || f.height < 1 || f.width > o.limits.max_width || f.height > o.limits.max_height) std::abort();
  if (f.frames.empty() || f.frames.size() > o.limits.max_frames) std::abort();
  const std::size_t canvas = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height);
  if (canvas * f.frames.size() > o.limits.max_total_pixels) std::abort();
  if (f.data_end > size || f.palette_entries < 0 || f.palette_entries > 256) std::abort();
  for (const formats::Frame& frame : f.frames) {
    if (frame.pixels.size() != canvas) std::abort();
    if (f.indexed) continue;
    // Mapped: every index is an entry of the palette (index 0 always is).
    for (const std::uint8_t index : frame.pixels) {
      if (index != 0 && index >= f.palette_entries) std::abort();
    }
  }
}

}  // namespace fuzz_formats
