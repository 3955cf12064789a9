// The PCX loader on any file: it decodes 64000 pixels into a Page of exactly
// 64000 bytes and reads nothing outside its buffer; the fast paths make the
// same picture and colours as the checked ways; and the decoder over the file
// in memory makes the loader's pixels as far as the file holds them, and
// leaves the rest of its Page alone. The reader of a picture of any size
// reads inside the file, and a picture it gives is whole: its size's pixels
// and the palette after them.
#include <algorithm>
#include <span>
#include <vector>

#include "engine/engine.h"
#include "engine/fast_paths.h"
#include "engine/pcx.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

std::uint8_t transparent = 255;

struct Loaded {
  std::vector<std::uint8_t> page = std::vector<std::uint8_t>(64000, 9);  // exactly the pixels: no slack to hide an overrun
  Palette palette{};
  bool complete = false;
};
Loaded loaded;

Loaded load(engine_fast::Paths paths) {
  engine_fast::set_paths(paths);
  loaded = Loaded{};
  fuzz::run([] {
    kt_loadpcx(loaded.page.data(), "F.PCX", transparent);
    loaded.palette = kt_palette;
    loaded.complete = kt_pcxcomplete;
  });
  return loaded;
}

struct InMemory {
  std::vector<std::uint8_t> page = std::vector<std::uint8_t>(64000, 9);
  engine_pcx::Decoded d;
};

InMemory decode(const std::vector<std::uint8_t>& file, engine_fast::Paths paths) {
  engine_fast::set_paths(paths);
  InMemory out;
  out.d = engine_pcx::decode_image(file, 128, std::span<std::uint8_t, 64000>(out.page.data(), 64000));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  transparent = size > 0 ? data[0] : 255;
  fuzz::write_input("F.PCX", data, size);
  const Loaded fast = load(engine_fast::Paths::Fast);
  const Loaded checked = load(engine_fast::Paths::Scalar);
  if (fast.page != checked.page || fast.palette != checked.palette || fast.complete != checked.complete) {
    __builtin_trap();
  }

  const std::vector<std::uint8_t> file(data, data + size);  // exact size: an overread is caught
  const InMemory fast_in_memory = decode(file, engine_fast::Paths::Fast);
  const InMemory in_memory = decode(file, engine_fast::Paths::Scalar);
  if (fast_in_memory.page != in_memory.page || fast_in_memory.d.pixels != in_memory.d.pixels ||
      fast_in_memory.d.end != in_memory.d.end) {
    __builtin_trap();
  }
  const auto n = static_cast<std::ptrdiff_t>(in_memory.d.pixels);
  if (in_memory.d.pixels > 64000 || !std::all_of(in_memory.page.begin() + n, in_memory.page.end(), [](std::uint8_t v) { return v == 9; })) {
    __builtin_trap();
  }
  if (transparent == 255 && !std::equal(in_memory.page.begin(), in_memory.page.begin() + n, checked.page.begin())) {
    __builtin_trap();
  }

  // Small limits keep each input quick; the checks are the same at any size.
  const engine_pcx::PictureResult r = engine_pcx::read_picture(file, 1024, 1024);
  if (r.picture.has_value() == r.failure.has_value()) __builtin_trap();
  if (r.picture) {
    const engine_pcx::Picture& p = *r.picture;
    if (p.pixels.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) ||
        p.data_end > file.size() || p.width > 1024 || p.height > 1024) {
      __builtin_trap();
    }
  }
  return 0;
}
