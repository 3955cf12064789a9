/*
 * Finds the palette entry nearest to a colour by converting both to Oklab and comparing weighted
 * squared distances. Each palette is converted once, at its first lookup, and kept, so a later
 * lookup converts only the colour asked for. colour_shown() turns the index found back into RGB
 * through the function that built the table.
 */
#include "platform/terminal/colour_match.h"

#include <cmath>

namespace host::terminal {

namespace {

struct Lab {
  float l = 0, a = 0, b = 0;
};

// Undoes the sRGB curve, since the sums in oklab() need linear light. Byte 10 (0.039) is under the
// threshold and is divided by 12.92; byte 11 (0.043) takes the power.
float linear(std::uint8_t v) {
  const float c = static_cast<float>(v) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

Lab oklab(const Rgb& c) {
  // One entry for each byte value, so the power is not computed again for every channel.
  static const std::array<float, 256> lin = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = linear(static_cast<std::uint8_t>(i));
    return t;
  }();
  const float r = lin[c[0]], g = lin[c[1]], b = lin[c[2]];
  const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return Lab{0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
             1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
             0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

// It multiplies squares, so 4 doubles a tint difference: 0.1 in a or b counts as much as 0.2 in
// lightness.
float kChromaWeight = 4.0f;
float distance(const Lab& x, const Lab& y) {
  const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
  return dl * dl + kChromaWeight * (da * da + db * db);
}

// Only the order of distances matters, so no root is taken. On a tie the lower index stays; first
// turns the table position into a palette number.
template <std::size_t N>
int nearest(const std::array<Lab, N>& table, int first, const Rgb& c) {
  const Lab want = oklab(c);
  int best = 0;
  float best_d = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const float d = distance(want, table[i]);
    if (i == 0 || d < best_d) best = static_cast<int>(i), best_d = d;
  }
  return first + best;
}

}  // namespace

// index must be 16..255, as a lower one can give negative subscripts. For 208, i is 192, the
// levels are 5, 2 and 0, and the colour is 255, 135, 0.
Rgb palette_256(int index) {
  static constexpr std::uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
  if (index >= 232) {
    const auto v = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return Rgb{v, v, v};
  }
  const int i = index - 16;
  return Rgb{kLevels[i / 36 % 6], kLevels[i / 6 % 6], kLevels[i % 6]};
}

Rgb palette_16(int index) {
  if (index == 3) return Rgb{170, 85, 0};  // the VGA's brown, not a dark yellow
  // Index 12 has only bit 2 set below the bright bit, so it gives 85, 85, 255.
  const std::uint8_t lo = index < 8 ? 0 : 85, hi = index < 8 ? 170 : 255;
  return Rgb{(index & 1) != 0 ? hi : lo, (index & 2) != 0 ? hi : lo, (index & 4) != 0 ? hi : lo};
}

int nearest_256_perceptual(const Rgb& c) {
  static const std::array<Lab, 240> table = [] {
    std::array<Lab, 240> t{};
    for (int i = 0; i < 240; ++i) t[static_cast<std::size_t>(i)] = oklab(palette_256(16 + i));
    return t;
  }();
  return nearest(table, 16, c);
}

int nearest_16_perceptual(const Rgb& c) {
  static const std::array<Lab, 16> table = [] {
    std::array<Lab, 16> t{};
    for (int i = 0; i < 16; ++i) t[static_cast<std::size_t>(i)] = oklab(palette_16(i));
    return t;
  }();
  return nearest(table, 0, c);
}

Rgb colour_shown(const Rgb& c, PictureColours colours) {
  switch (colours) {
    case PictureColours::Direct: return c;
    case PictureColours::Cube: return palette_256(nearest_256_perceptual(c));
    case PictureColours::Sixteen: return palette_16(nearest_16_perceptual(c));
    // The 8-colour mode takes its index from nearest_ansi(), not from the Oklab search.
    case PictureColours::Eight: return palette_16(nearest_ansi(c, 8));
  }
  return c;
}

}  // namespace host::terminal
