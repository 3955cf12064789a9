#include "platform/codepage.h"

#include <algorithm>
#include <array>
#include <utility>

namespace host {

namespace {

// 00h..1Fh and 7Fh: the glyphs of the VGA font, shared by both code pages.
constexpr std::array<char32_t, 32> kLowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08h
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18h
};
constexpr char32_t kHouse = 0x2302;  // 7Fh

// 80h..FFh of code page 437: accented Latin letters, box drawing, shades, Greek
// and mathematical signs.
constexpr std::array<char32_t, 128> kUpper437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

// 80h..FFh of code page 737: the Greek alphabet where 437 has its accented
// letters, the same box drawing and shades in B0h..DFh, accented Greek after them.
constexpr std::array<char32_t, 128> kUpper737 = {
    0x0391, 0x0392, 0x0393, 0x0394, 0x0395, 0x0396, 0x0397, 0x0398,  // 80h
    0x0399, 0x039A, 0x039B, 0x039C, 0x039D, 0x039E, 0x039F, 0x03A0,  // 88h
    0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03A6, 0x03A7, 0x03A8, 0x03A9,  // 90h
    0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B5, 0x03B6, 0x03B7, 0x03B8,  // 98h
    0x03B9, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BE, 0x03BF, 0x03C0,  // A0h
    0x03C1, 0x03C3, 0x03C2, 0x03C4, 0x03C5, 0x03C6, 0x03C7, 0x03C8,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03C9, 0x03AC, 0x03AD, 0x03AE, 0x03CA, 0x03AF, 0x03CC, 0x03CD,  // E0h
    0x03CB, 0x03CE, 0x0386, 0x0388, 0x0389, 0x038A, 0x038C, 0x038E,  // E8h
    0x038F, 0x00B1, 0x2265, 0x2264, 0x03AA, 0x03AB, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

const std::array<char32_t, 128>& upper_half(std::uint16_t codepage) {
  return codepage == 737 ? kUpper737 : kUpper437;
}

// Unicode -> byte for the upper half, sorted by code point for a binary search.
using Reverse = std::array<std::pair<char32_t, std::uint8_t>, 128>;

Reverse make_reverse(const std::array<char32_t, 128>& upper) {
  Reverse r{};
  for (int i = 0; i < 128; ++i) r[i] = {upper[i], static_cast<std::uint8_t>(0x80 + i)};
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

char32_t glyph(std::uint8_t byte, std::uint16_t codepage) {
  if (byte < 0x20) return kLowGlyphs[byte];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return kHouse;
  return upper_half(codepage)[byte - 0x80];
}

std::optional<std::uint8_t> byte_for(char32_t ch, std::uint16_t codepage) {
  if (ch >= 0x20 && ch < 0x7F) return static_cast<std::uint8_t>(ch);
  static const Reverse reverse437 = make_reverse(kUpper437);
  static const Reverse reverse737 = make_reverse(kUpper737);
  const Reverse& r = codepage == 737 ? reverse737 : reverse437;
  auto it = std::lower_bound(r.begin(), r.end(), std::make_pair(ch, std::uint8_t{0}));
  if (it != r.end() && it->first == ch) return it->second;
  return std::nullopt;
}

std::string codepage_to_utf8(std::string_view bytes, std::uint16_t codepage) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      out.push_back(c);
      continue;
    }
    const char32_t ch = upper_half(codepage)[b - 0x80];
    if (ch < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
      out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
  return out;
}

std::optional<std::string> utf8_to_codepage(std::string_view utf8, std::uint16_t codepage) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<std::uint8_t>(utf8[i]);
    if (b < 0x80) {
      out.push_back(utf8[i++]);
      continue;
    }
    // The length of the sequence from its first byte; only the shortest form of
    // a character counts, so no ASCII byte (a "/" or ".") can hide in one.
    int length = 0;
    char32_t ch = 0;
    if (b >= 0xC2 && b <= 0xDF) length = 2, ch = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) length = 3, ch = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) length = 4, ch = b & 0x07;
    else return std::nullopt;
    if (utf8.size() - i < static_cast<std::size_t>(length)) return std::nullopt;
    for (int k = 1; k < length; ++k) {
      const auto cont = static_cast<std::uint8_t>(utf8[i + static_cast<std::size_t>(k)]);
      if ((cont & 0xC0) != 0x80) return std::nullopt;
      ch = (ch << 6) | (cont & 0x3F);
    }
    if ((length == 3 && ch < 0x800) || (length == 4 && (ch < 0x10000 || ch > 0x10FFFF))) return std::nullopt;
    i += static_cast<std::size_t>(length);
    const std::optional<std::uint8_t> byte = ch >= 0x80 ? byte_for(ch, codepage) : std::nullopt;
    if (!byte) return std::nullopt;  // a character the code page has no byte for (or a C1 control)
    out.push_back(static_cast<char>(*byte));
  }
  return out;
}

}  // namespace host
