// The one in-memory shape between the input readers and the cutters: frames of
// palette indices over one palette, whatever file they came from. The sheet scan
// and the union-box cutter take this shape and never learn the format.
//
// Every reader here is a pure function over the file's bytes in memory: it reads
// nothing outside them, allocates only after the sizes passed the limits
// (formats/limits.h), and on damage hands back a DecodeError naming the byte
// offset where the data ended or went wrong.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "formats/limits.h"

namespace formats {

// 256 colours, red, green, blue of 0..255 each, colour 0 first.
using Rgb8Palette = std::array<std::uint8_t, 768>;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One picture of the animation, or the sheet: the whole canvas as it stands
// after this frame was drawn (disposal and blending of earlier frames applied).
struct Frame {
  std::vector<std::uint8_t> pixels;  // width x height palette indices, row by row from the top
  std::uint32_t duration_ms = 0;     // how long it shows; 0 for a still picture
};

struct IndexedFrames {
  int width = 0, height = 0;
  Rgb8Palette palette{};    // entries past palette_entries are black
  int palette_entries = 0;  // how many the file gave (or the built palette holds), 0..256
  // The alpha the file gave each entry (an indexed PNG's tRNS), 255 where it gave
  // none. Noted only: index 0 is the transparent colour of every sprite.
  std::array<std::uint8_t, 256> entry_alpha = filled_alpha();
  std::vector<Frame> frames;
  std::size_t data_end = 0;  // the offset just past the input's last byte of data
  // true: the indices are the file's own, unchanged; false: colours were mapped
  // to indices (formats/colour_map.h).
  bool indexed = false;

  static constexpr std::array<std::uint8_t, 256> filled_alpha() {
    std::array<std::uint8_t, 256> a{};
    for (std::uint8_t& v : a) v = 255;
    return a;
  }
};

enum class ErrorKind {
  Damaged,      // the data is not a valid file of its kind, or ends too early
  TooLarge,     // a size beyond formats/limits.h
  Unsupported,  // valid, but not something the readers take
  Colours,      // the colours cannot be indices: not in the palette, too many, partly transparent
};

struct DecodeError {
  ErrorKind kind = ErrorKind::Damaged;
  std::size_t offset = 0;  // byte offset in the input where the data ended or went wrong
  std::string what;
};

// A value or the error that stopped it.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}             // NOLINT: implicit, as a return value
  Result(DecodeError error) : v_(std::move(error)) {}   // NOLINT
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const DecodeError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, DecodeError> v_;
};

// A palette the colours must come from (--use-palette): a .pal file, or the
// palette of a PCX or PNG.
struct GivenPalette {
  Rgb8Palette colours{};
  int entries = 256;  // only the first `entries` colours are matched
  // A .pal holds the VGA DAC's 6-bit values: entry v matches the 8-bit colour c
  // when c >> 2 == v, so every usual 6-to-8-bit expansion maps back to it.
  bool six_bit = false;
};

struct ColourOptions {
  std::optional<GivenPalette> use_palette;
  // Without a given palette: the colour that becomes index 0 in an input without
  // alpha (--transparent RRGGBB); by default the first frame's top-left pixel.
  std::optional<Rgb> transparent;
};

struct DecodeOptions {
  Limits limits;
  ColourOptions colours;
};

}  // namespace formats
