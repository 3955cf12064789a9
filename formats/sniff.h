// The inputs told apart by content, never by name: one table of the kinds of
// input, each with its test of the first bytes and its reader. Probing asks each
// test in turn, in the table's order (an APNG is a PNG too, so it comes first).
// Adding a format is adding its file and one line in the table.
//
// PCX pictures and FLI animations are decoded by the engine onto its Pages: the
// table knows them by their first bytes only, and has no reader for them here.
#pragma once

#include <cstdint>
#include <span>

#include "formats/frames.h"

namespace formats {

enum class InputKind { Apng, Png, Gif, Pcx, Fli, Unknown };

struct InputFormat {
  InputKind kind = InputKind::Unknown;
  const char* name = "";
  bool (*sniff)(std::span<const std::uint8_t> bytes) = nullptr;
  // nullptr: read elsewhere (the engine's PCX loader and FLI player).
  Result<IndexedFrames> (*decode)(std::span<const std::uint8_t> bytes, const DecodeOptions& options) = nullptr;
};

std::span<const InputFormat> input_formats();

// The first format whose test takes the bytes, or nullptr.
const InputFormat* find_format(std::span<const std::uint8_t> bytes);
InputKind sniff(std::span<const std::uint8_t> bytes);

// Any input with a reader here; another is an Unsupported error.
Result<IndexedFrames> decode_any(std::span<const std::uint8_t> bytes, const DecodeOptions& options);

}  // namespace formats
