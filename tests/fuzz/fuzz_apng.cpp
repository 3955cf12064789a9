// The APNG reader on any bytes: the chunk splitter, each frame rebuilt as a
// plain PNG for libpng, and the dispose and blend ops on the canvas. Through
// the table of inputs too, which must pick the same reader whenever the sniff
// says APNG.
#include "formats/apng.h"
#include "formats/sniff.h"
#include "tests/fuzz/fuzz_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const formats::DecodeOptions o = fuzz_formats::options_for(data, size);
  const auto r = formats::apng::decode(bytes, o);
  fuzz_formats::check(r, o, size);
  const bool animated = formats::apng::sniff(bytes);
  if (formats::sniff(bytes) == formats::InputKind::Apng) {
    if (!animated) std::abort();
    const auto any = formats::decode_any(bytes, o);
    if (any.ok() != r.ok() || (!any.ok() && any.error().what != r.error().what)) std::abort();
  }
  return 0;
}
