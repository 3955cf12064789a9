// The still PNG reader on any bytes, through libpng from memory: its header
// alone, then the whole picture as indices (kept or mapped by the options the
// last byte picks), both within the input and the limits.
#include "formats/png.h"
#include "tests/fuzz/fuzz_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const formats::DecodeOptions o = fuzz_formats::options_for(data, size);
  const auto info = formats::png::read_info(bytes, o.limits);
  if (!info.ok() && info.error().offset > size) std::abort();
  const auto r = formats::png::decode(bytes, o);
  fuzz_formats::check(r, o, size);
  // A picture whose pixels decode has a header that reads alone.
  if (r.ok() && !info.ok()) std::abort();
  return 0;
}
