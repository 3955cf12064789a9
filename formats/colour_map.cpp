/*
 * Turns RGBA pixels into palette indices by exact match, either against a given palette or by
 * gathering a new one as colours appear. The constructor fills a small open-addressing hash table
 * from the options; map looks each pixel up there and, without a given palette, adds what it does
 * not find. Palette and table carry over from one map call to the next, so frames must be mapped
 * in order by one object to share indices. Index 0 stands for transparent throughout.
 */
#include "formats/colour_map.h"

#include <algorithm>

namespace formats {

namespace {

// Fills the low 24 bits only; kEmpty has to lie outside them, as it marks both a free slot and "no
// last colour".
constexpr std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b;
}

// The key of a 6-bit colour: 18 bits.
constexpr std::uint32_t key6(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r << 12 | g << 6 | b; }

// The DAC keeps 6 bits of a palette file's value: the top two are dropped.
constexpr std::uint8_t dac(std::uint8_t v) { return static_cast<std::uint8_t>(v & 63); }
// Repeats the top two bits at the bottom so that the full range is reached: 63 becomes 252 + 3 =
// 255, and 32 becomes 128 + 2 = 130.
constexpr std::uint8_t expand6(std::uint8_t v) { return static_cast<std::uint8_t>(dac(v) << 2 | dac(v) >> 4); }

}  // namespace

std::string hex_colour(Rgb c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s(6, '0');
  const std::uint8_t parts[3] = {c.r, c.g, c.b};
  for (int i = 0; i < 3; ++i) {
    s[static_cast<std::size_t>(2 * i)] = kDigits[parts[i] >> 4];
    s[static_cast<std::size_t>(2 * i + 1)] = kDigits[parts[i] & 15];
  }
  return s;
}

ColourMapper::ColourMapper(const ColourOptions& options, bool input_has_alpha, bool name_frames)
    : given_(options.use_palette.has_value()),
      six_bit_(given_ && options.use_palette->six_bit),
      has_alpha_(input_has_alpha),
      name_frames_(name_frames),
      keys_(kSlots, kEmpty),
      values_(kSlots, 0) {
  if (given_) {
    const GivenPalette& p = *options.use_palette;
    entries_ = std::clamp(p.entries, 0, 256);
    for (int i = 0; i < entries_; ++i) {
      const auto at = static_cast<std::size_t>(3 * i);
      if (six_bit_) {
        // The palette is handed out in 8 bits, but the table is keyed by the 6-bit values, so
        // pixels are compared at that precision.
        for (std::size_t c = 0; c < 3; ++c) palette_[at + c] = expand6(p.colours[at + c]);
        insert(key6(dac(p.colours[at]), dac(p.colours[at + 1]), dac(p.colours[at + 2])), i);
      } else {
        for (std::size_t c = 0; c < 3; ++c) palette_[at + c] = p.colours[at + c];
        insert(pack(p.colours[at], p.colours[at + 1], p.colours[at + 2]), i);
      }
    }
    return;
  }
  // Entry 0 is set aside for transparent, so gathered colours start at index 1.
  entries_ = 1;
  if (options.transparent) {
    const Rgb t = *options.transparent;
    palette_[0] = t.r;
    palette_[1] = t.g;
    palette_[2] = t.b;
    // When alpha marks transparency, an opaque pixel of this same colour is a real one and gets
    // its own index.
    if (!has_alpha_) key_colour_ = pack(t.r, t.g, t.b);
  }
  if (key_colour_) insert(*key_colour_, 0);
}

// A red of 128 to 131 gives 32, so all four match a six-bit entry of 32.
std::uint32_t ColourMapper::key(std::uint32_t rgb) const {
  if (!six_bit_) return rgb;
  return key6(rgb >> 18 & 63, rgb >> 10 & 63, rgb >> 2 & 63);  // each component's top 6 bits
}

// The shift leaves ten bits, so a search starts at slot 0 to 1023, and kSlots must be a power of
// two no smaller than 1024. It ends at a match or a free slot; with at most 256 colours stored
// there is always a free one.
int ColourMapper::find(std::uint32_t k) const {
  for (std::size_t s = (k * 2654435761u) >> 22;; s = (s + 1) & (kSlots - 1)) {
    if (keys_[s] == k) return values_[s];
    if (keys_[s] == kEmpty) return -1;
  }
}

void ColourMapper::insert(std::uint32_t k, int index) {
  for (std::size_t s = (k * 2654435761u) >> 22;; s = (s + 1) & (kSlots - 1)) {
    if (keys_[s] == k) return;  // kept: the lowest index holding a colour wins
    if (keys_[s] == kEmpty) {
      keys_[s] = k;
      values_[s] = static_cast<std::uint8_t>(index);
      return;
    }
  }
}

DecodeError ColourMapper::colour_error(std::string what, int x, int y, std::size_t frame, std::size_t offset) const {
  std::string where = "pixel (" + std::to_string(x) + "," + std::to_string(y) + ")";
  if (name_frames_) where += " of frame " + std::to_string(frame + 1);
  return DecodeError{ErrorKind::Colours, offset, where + " " + what};
}

// On an error, out is only partly filled and colours gathered so far remain in the palette.
std::optional<DecodeError> ColourMapper::map(std::span<const std::uint8_t> rgba, int width, int height,
                                             std::size_t frame, std::size_t error_offset,
                                             std::vector<std::uint8_t>& out) {
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  const std::size_t h = height > 0 ? static_cast<std::size_t>(height) : 0;
  if (rgba.size() / 4 != w * h || rgba.size() % 4 != 0) {
    return DecodeError{ErrorKind::Damaged, error_offset, "the picture's pixels do not fill its size"};
  }
  out.assign(w * h, 0);
  // Applies to the first call alone: an empty first picture leaves the key colour unset for good.
  if (!given_ && !has_alpha_ && !first_frame_seen_ && !key_colour_ && w * h > 0) {
    // The sheet's background: its top-left pixel.
    key_colour_ = pack(rgba[0], rgba[1], rgba[2]);
    palette_[0] = rgba[0];
    palette_[1] = rgba[1];
    palette_[2] = rgba[2];
    insert(*key_colour_, 0);
  }
  first_frame_seen_ = true;
  // Pictures come in runs of one colour: the last lookup is kept.
  std::uint32_t last_rgb = kEmpty;
  std::uint8_t last_index = 0;
  const std::uint8_t* p = rgba.data();
  for (std::size_t i = 0; i < w * h; ++i, p += 4) {
    const std::uint8_t alpha = p[3];
    if (alpha == 0) continue;  // fully transparent: index 0 already
    const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);  // for a message only
    if (alpha != 255) {
      return colour_error("is partly transparent (alpha " + std::to_string(alpha) +
                              "): a sprite pixel is either opaque or transparent",
                          x, y, frame, error_offset);
    }
    const std::uint32_t rgb = pack(p[0], p[1], p[2]);
    if (rgb != last_rgb) {
      const int found = find(key(rgb));
      if (found >= 0) {
        last_index = static_cast<std::uint8_t>(found);
      } else if (given_) {
        return colour_error("has the colour " + hex_colour({p[0], p[1], p[2]}) + ", which is not in the palette", x,
                            y, frame, error_offset);
      } else if (entries_ == 256) {
        return colour_error("has the colour " + hex_colour({p[0], p[1], p[2]}) +
                                ": more than 255 colours besides the transparent one",
                            x, y, frame, error_offset);
      } else {
        last_index = static_cast<std::uint8_t>(entries_);
        // The plain colour serves as its key here, since six-bit keys occur only with a given
        // palette, which never reaches this branch.
        insert(rgb, entries_);
        const auto at = static_cast<std::size_t>(3 * entries_);
        palette_[at] = p[0];
        palette_[at + 1] = p[1];
        palette_[at + 2] = p[2];
        ++entries_;
      }
      last_rgb = rgb;
    }
    out[i] = last_index;
  }
  return std::nullopt;
}

}  // namespace formats
