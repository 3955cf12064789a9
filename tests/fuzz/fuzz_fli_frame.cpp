// The FLI chunk decoder on one frame's data, given exactly: every read stays in
// the span and every write in a Page of exactly 64000 bytes.
#include <span>
#include <vector>

#include "engine/engine.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  host::HeadlessMachine hm;  // the DAC the palette chunks go to
  host::MachineScope scope(hm.m);
  std::vector<std::uint8_t> frame(data + 2, data + size);  // exact size: an overread is caught
  std::vector<std::uint8_t> page(64000, 0);
  const auto count = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  engine_fli::decode_frame(std::span<const std::uint8_t>(frame.data(), frame.size()), count, page.data());
  return 0;
}
