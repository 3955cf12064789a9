// The FLI player's frame rate on the sample animations (kt_nextframe as fli2ozl
// calls it, looping through the ring frame), and a whole fli2ozl conversion on
// the headless machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "platform/program.h"
#if OZ_BENCH_FLI2OZL
#include "tools/converters/fli2ozl.h"
#endif

namespace {

const std::string kSamples = std::string(OZ_SOURCE_DIR) + "/tests/data/fli";

// A headless machine installed for the benchmark, the engine started up (its
// work Pages are the player's frame buffer), working in the samples' directory.
struct EngineOnMachine {
  host::HeadlessMachine hm;
  host::MachineScope scope{hm.m};
  EngineOnMachine() {
    hm.set_cwd(kSamples);
    host::run_static_inits();
    OZR_init();
    kt_showlog = false;
  }
};

void BM_NextFrame(benchmark::State& state, const char* name) {
  EngineOnMachine e;
  kt_setfli(10, 1, 0);
  kt_openfli(name);
  for (auto _ : state) {
    kt_nextframe();
    benchmark::DoNotOptimize(kt_screen[0]);
  }
  if (host::dos::pending_error() != 0) state.SkipWithError("the animation did not read cleanly");
  state.SetItemsProcessed(state.iterations());  // items per second: frames per second
  state.counters["frames"] = engine_fli::frame_count();
}
BENCHMARK_CAPTURE(BM_NextFrame, ANN2, "ANN2.FLI");
BENCHMARK_CAPTURE(BM_NextFrame, BBALL, "BBALL.FLI");
BENCHMARK_CAPTURE(BM_NextFrame, MERCURY, "MERCURY.FLI");
BENCHMARK_CAPTURE(BM_NextFrame, a_fli, "a.fli");

#if OZ_BENCH_FLI2OZL
// The whole program: title screen, form, both passes, the library and the
// palette file, in a scratch directory of its own.
void BM_Fli2ozlConversion(benchmark::State& state, const char* name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "oz_fli2ozl_bench";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(kSamples + "/" + name, dir / name, std::filesystem::copy_options::overwrite_existing);
  const std::string stem = std::filesystem::path(name).stem().string();
  std::int64_t library_bytes = 0;
  for (auto _ : state) {
    host::HeadlessMachine hm;
    hm.set_cwd(dir.string());
    hm.type(std::string(name) + "\tOUT\tOUT\t\t\r   ");  // the form, the wait between passes, two messages
    if (hm.run(fli2ozl_main) != 0) {
      state.SkipWithError("fli2ozl failed");
      break;
    }
    library_bytes = static_cast<std::int64_t>(std::filesystem::file_size(dir / "OUT.ozl"));
  }
  state.counters["library_bytes"] = static_cast<double>(library_bytes);
  std::filesystem::remove_all(dir);
}
BENCHMARK_CAPTURE(BM_Fli2ozlConversion, ANN2, "ANN2.FLI")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fli2ozlConversion, MERCURY, "MERCURY.FLI")->Unit(benchmark::kMillisecond);
#endif

}  // namespace
