// The archive lookup on any file: it finds members or ends with error 2, and
// never acts on an entry it did not read.
#include "engine/engine.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_input("F.WAD", data, size);
  fuzz::run([] {
    kt_usewad("F.WAD");
    host::dos::File f;
    std::int32_t n = kt_searchinwad(f, "a");
    std::uint8_t buf[64];
    host::dos::block_read(f, buf, n > 0 && n < 64 ? static_cast<std::size_t>(n) : 0);
    host::dos::close(f);
    kt_loadpcx(kt_screen, "A", 255);
  });
  return 0;
}
