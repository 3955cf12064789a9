// The sprite sheet scan and encoding of a full sheet (the example sheet's eight
// framed sprites, written as numbered sprite files), and the encoder alone on one
// large opaque sprite.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "engine/engine.h"
#include "platform/console.h"
#include "platform/headless.h"
#include "tools/converters/pcx2ozs.h"
#include "tools/converters/sprite.h"

namespace {

// Gives each benchmark a headless machine, a scratch directory and the buffers that the shared
// converters::sprite_output points into. The constructor fills that global for collision data and
// numbered files; a benchmark then overrides what it needs and sets source before encoding.
// Members are built in order, so hm exists before scope takes hm.m.
struct Bench {
  host::HeadlessMachine hm;
  host::MachineScope scope{hm.m};
  std::string dir = std::filesystem::temp_directory_path() / "converters-bench";
  std::vector<std::uint8_t> outbuf = std::vector<std::uint8_t>(converters::kOutputBufferBytes);
  std::vector<std::uint8_t> sheet = std::vector<std::uint8_t>(65536);
  std::vector<std::uint8_t> work = std::vector<std::uint8_t>(65536);

  Bench() {
    std::filesystem::create_directories(dir);
    hm.set_cwd(dir);
    // Needs scope in place first, because engine initialisers read host::machine(), for instance
    // to set kt_screen.
    host::run_static_inits();
    auto& out = converters::sprite_output;
    out.outbuf = outbuf.data();
    out.collision = true;
    out.filebase.assign(1, 'B');  // (assigning a literal trips a false -Wrestrict in GCC 12)
    out.destination = converters::Destination::NumberedFiles;
  }
  ~Bench() { std::filesystem::remove_all(dir); }
};

void BM_ScanAndEncodeExampleSheet(benchmark::State& state) {
  Bench b;
  // The sheet is read from the examples directory, then the scratch directory is restored so the
  // numbered sprite files land there.
  b.hm.set_cwd(OZ_SOURCE_DIR "/examples");
  kt_loadpcx(b.sheet.data(), "SHEET.PCX", 255);
  b.hm.set_cwd(b.dir);
  host::console::set_window(21, 3, 59, 21);
  for (auto _ : state) {
    // Every pass starts from the same pixels, whatever the last one left in work; the copy is part
    // of the timed loop.
    b.work = b.sheet;
    converters::sprite_output.source = b.work.data();
    // Restarting the number keeps the "sprites" counter at one pass's result instead of a running
    // total.
    converters::sprite_output.spritenumber = 0;
    converters::scan_sheet(b.work.data());
    benchmark::DoNotOptimize(b.work.data());
  }
  state.counters["sprites"] = converters::sprite_output.spritenumber;
}
BENCHMARK(BM_ScanAndEncodeExampleSheet)->Unit(benchmark::kMicrosecond);

void BM_EncodeFullScreenSprite(benchmark::State& state) {
  Bench b;
  // Values run from 1 to 200, never 0: i = 29 gives 1 + 203 % 200 = 4.
  for (std::size_t i = 0; i < 64000; ++i) b.sheet[i] = static_cast<std::uint8_t>(1 + (i * 7) % 200);
  converters::sprite_output.collision = false;
  host::dos::File lib;
  host::dos::assign(lib, "BENCH.OZL");
  host::dos::rewrite(lib);
  converters::sprite_output.destination = converters::Destination::Library;
  converters::sprite_output.library = &lib;
  for (auto _ : state) {
    b.work = b.sheet;
    converters::sprite_output.source = b.work.data();
    // Rewinding makes each pass write from the start of the library instead of appending to it.
    host::dos::seek(lib, 0);
    converters::savesprite(0, 0, 319, 199);
  }
  host::dos::close(lib);
  // Counts the 320 x 200 source pixels, not the encoded bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64000);
}
BENCHMARK(BM_EncodeFullScreenSprite)->Unit(benchmark::kMicrosecond);

}  // namespace
