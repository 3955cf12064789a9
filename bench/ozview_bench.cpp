// ozview against the conversion it looks at: MERCURY.FLI (30 frames) through
// fli2ozl into a 30-record library, then that library decoded to 30 PNG files
// (and to the grid) by ozview. The decoding is meant to take less time than the
// conversion that wrote it; compare the first two lines (wall-clock time: ozview
// compresses several files at once).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "tools/converters/fli2ozl.h"
#include "tools/ozview/ozview.h"

namespace {

namespace fs = std::filesystem;
const std::string kSamples = std::string(OZ_SOURCE_DIR) + "/tests/data/fli";

struct Workspace {
  fs::path dir = fs::temp_directory_path() / "oz_ozview_bench";
  fs::path out = dir / "png";
  Workspace() {
    fs::remove_all(dir);
    fs::create_directories(out);
    fs::copy_file(kSamples + "/MERCURY.FLI", dir / "MERCURY.FLI");
  }
  ~Workspace() { fs::remove_all(dir); }
  bool convert() const {
    host::HeadlessMachine hm;
    hm.set_cwd(dir.string());
    hm.type("MERCURY.FLI\tMERC\tMERC\t\t\r   ");  // the form, the wait between passes, two messages
    return hm.run(fli2ozl_main) == 0;
  }
};

int no_view(const ozview::Document&) { return 0; }

int ozview_png(const Workspace& w, bool grid) {
  std::vector<std::string> args = {"ozview", "--png", w.out.string(), (w.dir / "MERC.ozl").string()};
  if (grid) args.insert(args.begin() + 1, "--grid");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ozview::run(static_cast<int>(args.size()), argv.data(), no_view);
}

void BM_Fli2ozlWritesTheLibrary(benchmark::State& state) {
  Workspace w;
  for (auto _ : state) {
    if (!w.convert()) {
      state.SkipWithError("fli2ozl failed");
      break;
    }
  }
  state.counters["library_bytes"] = static_cast<double>(fs::file_size(w.dir / "MERC.ozl"));
}
BENCHMARK(BM_Fli2ozlWritesTheLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

// Into an empty directory, as after a conversion (emptying it is not timed), or
// over the files of the previous run (each rename then replaces a file, which
// the file system makes dearer).
void BM_OzviewWritesItsPngs(benchmark::State& state, bool grid, bool replacing) {
  Workspace w;
  if (!w.convert()) {
    state.SkipWithError("fli2ozl failed");
    return;
  }
  for (auto _ : state) {
    if (!replacing) {
      state.PauseTiming();
      fs::remove_all(w.out);
      fs::create_directories(w.out);
      state.ResumeTiming();
    }
    if (ozview_png(w, grid) != 0) {
      state.SkipWithError("ozview failed");
      break;
    }
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(w.out)) ++files;
  state.counters["png_files"] = static_cast<double>(files);
}
BENCHMARK_CAPTURE(BM_OzviewWritesItsPngs, records, false, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OzviewWritesItsPngs, records_and_grid, true, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OzviewWritesItsPngs, records_replacing, false, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
