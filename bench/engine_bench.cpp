// The engine's hot paths: loading a 320x200 sheet, and the per-pixel and
// whole-Page primitives that the sprite encoder and the sheet scan call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "platform/headless.h"
#include "platform/program.h"

namespace {

// A headless machine installed for the benchmark, with the engine's static
// initialisation run as at program start, working in the sample pictures' directory.
struct EngineOnMachine {
  host::HeadlessMachine hm;
  host::MachineScope scope{hm.m};
  std::uint8_t* block = nullptr;
  Page page = nullptr;
  EngineOnMachine() {
    hm.set_cwd(std::string(OZ_SOURCE_DIR) + "/tests/data/pcx");
    host::run_static_inits();
    kt_newpage(block, page);
  }
};

void BM_LoadPcx(benchmark::State& state) {
  EngineOnMachine e;
  for (auto _ : state) {
    kt_loadpcx(e.page, "mysha.pcx", 255);
    benchmark::DoNotOptimize(e.page[63999]);
  }
  if (host::dos::pending_error() != 0) state.SkipWithError("mysha.pcx did not load");
  state.SetBytesProcessed(state.iterations() * kPagePixels);
}
BENCHMARK(BM_LoadPcx);

void BM_LoadPcxTransparent(benchmark::State& state) {
  EngineOnMachine e;
  for (auto _ : state) {
    kt_loadpcx(e.page, "mysha.pcx", 0);
    benchmark::DoNotOptimize(e.page[63999]);
  }
  state.SetBytesProcessed(state.iterations() * kPagePixels);
}
BENCHMARK(BM_LoadPcxTransparent);

// The lookup alone (existence check, open, length, close): the part of a load
// that is not decoding.
void BM_LookupLooseFile(benchmark::State& state) {
  EngineOnMachine e;
  for (auto _ : state) {
    host::dos::File file;
    benchmark::DoNotOptimize(kt_searchinwad(file, "mysha.pcx"));
    host::dos::close(file);
  }
}
BENCHMARK(BM_LookupLooseFile);

// The sheet scan's pattern: every pixel of a Page through kt_getpixel.
void BM_GetPixelWholePage(benchmark::State& state) {
  EngineOnMachine e;
  kt_loadpcx(e.page, "mysha.pcx", 255);
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (std::int16_t y = 0; y < kPageHeight; ++y) {
      for (std::int16_t x = 0; x < kPageWidth; ++x) sum += kt_getpixel(e.page, x, y);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPagePixels);
}
BENCHMARK(BM_GetPixelWholePage);

void BM_PutPixelWholePage(benchmark::State& state) {
  EngineOnMachine e;
  for (auto _ : state) {
    for (std::int16_t y = 0; y < kPageHeight; ++y) {
      for (std::int16_t x = 0; x < kPageWidth; ++x) kt_putpixel(e.page, x, y, static_cast<std::uint8_t>(x ^ y));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPagePixels);
}
BENCHMARK(BM_PutPixelWholePage);

void BM_ClearPage(benchmark::State& state) {
  EngineOnMachine e;
  std::uint8_t colour = 0;
  for (auto _ : state) {
    kt_clearpage(e.page, ++colour);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPagePixels);
}
BENCHMARK(BM_ClearPage);

void BM_CopyPage(benchmark::State& state) {
  EngineOnMachine e;
  std::uint8_t* block2 = nullptr;
  Page second = nullptr;
  kt_newpage(block2, second);
  for (auto _ : state) {
    kt_copypage(e.page, second);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPagePixels);
}
BENCHMARK(BM_CopyPage);

// A filled rectangle of the whole Page: 200 runs of 320.
void BM_FilledRectangle(benchmark::State& state) {
  EngineOnMachine e;
  for (auto _ : state) {
    kt_rectangle(e.page, 0, 0, 319, 199, 7, true);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPagePixels);
}
BENCHMARK(BM_FilledRectangle);

}  // namespace
