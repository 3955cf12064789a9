// The PCX loader on any file: it decodes 64000 pixels into a Page of exactly
// 64000 bytes and reads nothing outside its buffer.
#include <vector>

#include "engine/engine.h"
#include "tests/fuzz/fuzz_common.h"

namespace {
std::uint8_t transparent = 255;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  transparent = size > 0 ? data[0] : 255;
  fuzz::write_input("F.PCX", data, size);
  fuzz::run([] {
    std::vector<std::uint8_t> page(64000, 9);  // exactly the pixels: no slack to hide an overrun
    kt_loadpcx(page.data(), "F.PCX", transparent);
  });
  return 0;
}
