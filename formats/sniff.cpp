#include "formats/sniff.h"

#include <array>

#include "formats/apng.h"
#include "formats/gif.h"
#include "formats/png.h"

namespace formats {

namespace {

// The engine's PCX loader reads 8-bit pictures of one plane: manufacturer 0Ah,
// run-length encoding 1, 8 bits a pixel.
bool is_pcx(std::span<const std::uint8_t> b) { return b.size() >= 4 && b[0] == 0x0A && b[2] == 1 && b[3] == 8; }

// FLI (AF11h) and FLC (AF12h): the type word after the 32-bit file size.
bool is_fli(std::span<const std::uint8_t> b) {
  return b.size() >= 6 && b[5] == 0xAF && (b[4] == 0x11 || b[4] == 0x12);
}

constexpr std::array<InputFormat, 5> kFormats = {{
    {InputKind::Apng, "APNG", apng::sniff, apng::decode},
    {InputKind::Png, "PNG", png::sniff, png::decode},
    {InputKind::Gif, "GIF", gif::sniff, gif::decode},
    {InputKind::Pcx, "PCX", is_pcx, nullptr},
    {InputKind::Fli, "FLI", is_fli, nullptr},
}};

}  // namespace

std::span<const InputFormat> input_formats() { return kFormats; }

const InputFormat* find_format(std::span<const std::uint8_t> bytes) {
  for (const InputFormat& f : kFormats) {
    if (f.sniff(bytes)) return &f;
  }
  return nullptr;
}

InputKind sniff(std::span<const std::uint8_t> bytes) {
  const InputFormat* f = find_format(bytes);
  return f != nullptr ? f->kind : InputKind::Unknown;
}

Result<IndexedFrames> decode_any(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
  const InputFormat* f = find_format(bytes);
  if (f == nullptr) return DecodeError{ErrorKind::Unsupported, 0, "not a PNG, APNG, GIF, PCX or FLI file"};
  if (f->decode == nullptr) {
    return DecodeError{ErrorKind::Unsupported, 0, std::string("a ") + f->name + " file is read by the engine"};
  }
  return f->decode(bytes, options);
}

}  // namespace formats
