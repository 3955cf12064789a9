// The FLI chunk decoder on one frame's data, given exactly: every read stays in
// the span and every write in a Page of exactly 64000 bytes, and the fast paths
// make the same picture and colours as the checked ways, into a DAC copy as
// into the machine's DAC.
//
// Input: a first byte with its low bit clear, then the chunk count (16-bit),
// then the frame's data. With its low bit set, the rest is the data of one
// line-delta chunk, repeated to 4096 bytes and more (the first byte's other
// bits add to that), so that the chunk is long enough for the fast way.
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "engine/engine.h"
#include "engine/fast_paths.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

struct Decoded {
  std::vector<std::uint8_t> page = std::vector<std::uint8_t>(64000, 0);
  std::vector<std::uint8_t> dac = std::vector<std::uint8_t>(768, 0);
};

Decoded decode(const std::vector<std::uint8_t>& frame, std::uint16_t count, engine_fast::Paths paths) {
  engine_fast::set_paths(paths);
  Decoded out;
  engine_fli::decode_frame(frame, count, out.page.data(), std::span<std::uint8_t, 768>(out.dac.data(), 768));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::vector<std::uint8_t> frame;  // exact size: an overread is caught
  std::uint16_t count = 1;
  if ((data[0] & 1) != 0) {
    const std::size_t length = 4096 + data[0] / 2;
    const std::uint32_t chunk_size = 6 + static_cast<std::uint32_t>(length);
    frame = {static_cast<std::uint8_t>(chunk_size), static_cast<std::uint8_t>(chunk_size >> 8), 0, 0, 12, 0};
    while (frame.size() < 6 + length) frame.insert(frame.end(), data + 1, data + std::min(size, 1 + 6 + length - frame.size()));
  } else {
    if (size < 3) return 0;
    count = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
    frame.assign(data + 3, data + size);
  }
  const Decoded fast = decode(frame, count, engine_fast::Paths::Fast);
  const Decoded checked = decode(frame, count, engine_fast::Paths::Scalar);
  if (fast.page != checked.page || fast.dac != checked.dac) __builtin_trap();

  host::HeadlessMachine hm;  // the DAC the palette chunks go to
  host::MachineScope scope(hm.m);
  hm.m.dac.rgb.fill(0);
  std::vector<std::uint8_t> page(64000, 0);
  engine_fli::decode_frame(std::span<const std::uint8_t>(frame.data(), frame.size()), count, page.data());
  if (page != checked.page || !std::equal(hm.m.dac.rgb.begin(), hm.m.dac.rgb.end(), checked.dac.begin())) {
    __builtin_trap();
  }
  return 0;
}
