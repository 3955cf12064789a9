// The FLI player on any file: opening it and playing through its frames (and
// round its ring frame) stays inside the frame data, the block and the Page.
#include "engine/engine.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_input("F.FLI", data, size);
  fuzz::run([] {
    OZR_init();
    kt_showlog = false;
    kt_graphicsmode();
    kt_setfli(10, 1, 0);
    kt_openfli("F.FLI");
    for (int i = 0; i < 24; ++i) kt_nextframe();
  });
  return 0;
}
