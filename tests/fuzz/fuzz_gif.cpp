// The GIF reader on any bytes, through giflib record by record: both passes
// over the file, interlaced rows, clipping, disposal, and the colours mapped
// when the tables differ, all within the input and the limits.
#include "formats/gif.h"
#include "tests/fuzz/fuzz_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const formats::DecodeOptions o = fuzz_formats::options_for(data, size);
  fuzz_formats::check(formats::gif::decode(std::span<const std::uint8_t>(data, size), o), o, size);
  return 0;
}
