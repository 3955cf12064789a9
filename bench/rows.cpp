// The in-process rows of scripts/bench: the time of one whole job, repeated.
//
//   bench_rows fli DIR ANIMATION JOBS         kt_openfli, then kt_nextframe until every
//                                             frame the header counts has been decoded
//                                             (the ring frame after them is not)
//   bench_rows fli-decode DIR ANIMATION JOBS  the player's chunk decoder alone over the
//                                             same frames, the file read into memory
//                                             before the timing
//   bench_rows pcx DIR PICTURE JOBS           kt_loadpcx of a 320x200 picture
//   bench_rows pcx-decode DIR PICTURE JOBS    the loader's decoder alone over the file
//                                             in memory, the palette taken as the
//                                             loader takes it; exit code 69 where the
//                                             engine has no decoder over memory
//   bench_rows zarnpack DIR                   one interactive zarnpack run on the
//                                             headless machine in DIR, the keys typed
//                                             ahead: a key for the banner, BENCH, Enter,
//                                             Enter at the end (its exit code is ours)
//   bench_rows time OUT PROGRAM [ARG...]      runs PROGRAM and writes its wall time in
//                                             microseconds to OUT (its exit code is ours)
//
// Runs a tenth of JOBS (at least one) first, then prints the median of JOBS
// timed jobs in microseconds on stdout. Works on the headless machine in DIR,
// the engine started as a program starts it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/engine.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "platform/program.h"
#if OZ_BENCH_ZARNPACK
#include "tools/zarnpack/zarnpack.h"
#endif
// The engine's decoders over bytes in memory, where the engine has them.
#if __has_include("engine/pcx_decode.h")
#include "engine/pcx_decode.h"
#define OZ_BENCH_PCX_DECODE 1
#elif __has_include("engine/pcx.h")
#include "engine/pcx.h"
#define OZ_BENCH_PCX_DECODE 1
#endif

namespace {

#if !OZ_BENCH_PCX_DECODE
constexpr int kUnavailable = 69;  // sysexits' EX_UNAVAILABLE: the job does not exist in this build
#endif

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(get16(p)) | static_cast<std::uint32_t>(get16(p + 2)) << 16;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void decode_every_frame(const std::string& name) {
  kt_setfli(10, 1, 0);
  kt_openfli(name);
  do {
    kt_nextframe();
  } while (!kt_fliend);
}

// One frame's chunks as the player hands them to its decoder: the data after
// the 16-byte frame header, as much of it as the 65535-byte frame buffer holds.
struct FliFrame {
  std::span<const std::uint8_t> data;
  std::uint16_t chunks = 0;
};

// The frames the header counts, from byte 128 on; a frame without data is left
// out, as the player decodes nothing for it.
std::vector<FliFrame> fli_frames(std::span<const std::uint8_t> file) {
  constexpr std::size_t kFileHeader = 128;
  constexpr std::size_t kFrameHeader = 16;
  constexpr std::size_t kFrameBuffer = 65535;
  std::vector<FliFrame> frames;
  if (file.size() < kFileHeader) return frames;
  std::size_t at = kFileHeader;
  for (unsigned k = get16(file.data() + 6); k > 0 && file.size() - at >= kFrameHeader; --k) {
    const std::uint32_t size = get32(file.data() + at);
    const std::size_t left = file.size() - at - kFrameHeader;
    const std::size_t data = size > kFrameHeader ? std::min<std::size_t>(size - kFrameHeader, left) : 0;
    if (data > 0) frames.push_back({file.subspan(at + kFrameHeader, std::min(data, kFrameBuffer)), get16(file.data() + at + 6)});
    at += std::max<std::size_t>(size, kFrameHeader);
    if (at > file.size()) break;
  }
  return frames;
}

// The chunk decoder: its colour changes into `dac` where the engine's decoder
// takes one, else to the machine's DAC. (Both the page and the colours are
// template parameters so that only the call the engine has is compiled.)
template <typename Target, typename Dac>
void decode_frames(const std::vector<FliFrame>& frames, Target page, Dac& dac) {
  for (const FliFrame& f : frames) {
    if constexpr (requires { engine_fli::decode_frame(f.data, f.chunks, page, std::span<std::uint8_t, 768>(dac)); }) {
      engine_fli::decode_frame(f.data, f.chunks, page, std::span<std::uint8_t, 768>(dac));
    } else {
      engine_fli::decode_frame(f.data, f.chunks, page);
    }
  }
}

#if OZ_BENCH_PCX_DECODE
// The image data from byte 128 into page, then the palette after its marker
// byte, each component 0..255 to the DAC's 0..63, as kt_loadpcx takes them.
void decode_picture(std::span<const std::uint8_t> file, Page page) {
  const engine_pcx::Decoded d = engine_pcx::decode_image(file, 128, std::span<std::uint8_t, 64000>(page, 64000));
  const std::size_t from = std::min(d.end + 1, file.size());
  const std::size_t n = std::min<std::size_t>(kt_palette.size(), file.size() - from);
  for (std::size_t k = 0; k < n; ++k) kt_palette[k] = static_cast<std::uint8_t>(file[from + k] >> 2);
}
#endif

int usage() {
  std::fprintf(stderr,
               "usage: bench_rows fli|fli-decode|pcx|pcx-decode DIR FILE JOBS | zarnpack DIR | time OUT PROGRAM [ARG...]\n");
  return 64;
}

// Wall time of a whole program, measured by its parent.
int time_program(const char* out, char** argv) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto t1 = std::chrono::steady_clock::now();
  if (FILE* f = std::fopen(out, "w")) {
    std::fprintf(f, "%.1f\n", std::chrono::duration<double, std::micro>(t1 - t0).count());
    std::fclose(f);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "time") return time_program(argv[2], argv + 3);
#if OZ_BENCH_ZARNPACK
  if (argc == 3 && std::string(argv[1]) == "zarnpack") {
    host::HeadlessMachine hm;
    hm.set_cwd(argv[2]);
    hm.key(' ');
    hm.type("BENCH\r\r");
    return hm.run(zarnpack_main);
  }
#endif
  if (argc != 5) return usage();
  const std::string what = argv[1];
  const std::string name = argv[3];
  const int jobs = std::max(1, std::atoi(argv[4]));
  if (what != "fli" && what != "fli-decode" && what != "pcx" && what != "pcx-decode") return usage();
#if !OZ_BENCH_PCX_DECODE
  if (what == "pcx-decode") return kUnavailable;
#endif

  host::HeadlessMachine hm;
  host::MachineScope scope{hm.m};
  hm.set_cwd(argv[2]);
  host::run_static_inits();
  OZR_init();
  kt_showlog = false;
  std::uint8_t* block = nullptr;
  Page page = nullptr;
  kt_newpage(block, page);

  // The decode-only jobs' input, in memory before the timing.
  const bool decode_only = what == "fli-decode" || what == "pcx-decode";
  const std::vector<std::uint8_t> file = decode_only ? read_file(std::string(argv[2]) + "/" + name)
                                                     : std::vector<std::uint8_t>{};
  const std::vector<FliFrame> frames = what == "fli-decode" ? fli_frames(file) : std::vector<FliFrame>{};
  if (what == "fli-decode" && frames.empty()) {
    std::fprintf(stderr, "bench_rows: %s holds no frames\n", name.c_str());
    return 1;
  }
  Palette dac{};
  std::function<void()> job;
  if (what == "fli") {
    job = [&] { decode_every_frame(name); };
  } else if (what == "fli-decode") {
    job = [&] { decode_frames(frames, kt_screen, dac); };
  } else if (what == "pcx") {
    job = [&] { kt_loadpcx(page, name, 255); };
  } else {
#if OZ_BENCH_PCX_DECODE
    job = [&] { decode_picture(file, page); };
#endif
  }
  for (int k = 0; k < std::max(1, jobs / 10); ++k) job();
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(jobs));
  for (int k = 0; k < jobs; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    job();
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  // A decode-only job must end with the picture (and a PCX's colours) that the
  // whole job gives, or its row would time other work: the decoded picture is
  // kept, and the whole job run once more to compare.
  if (decode_only) {
    const Page target = what == "fli-decode" ? kt_screen : page;
    const std::vector<std::uint8_t> decoded(target, target + kPagePixels);
    const Palette colours = kt_palette;
    if (what == "fli-decode") {
      decode_every_frame(name);
    } else {
      kt_loadpcx(page, name, 255);
    }
    if (!std::equal(decoded.begin(), decoded.end(), target) || (what == "pcx-decode" && colours != kt_palette)) {
      std::fprintf(stderr, "bench_rows: %s decoded from memory differs from the whole job's picture\n", name.c_str());
      return 1;
    }
  }
  if (host::dos::pending_error() != 0) {
    std::fprintf(stderr, "bench_rows: %s did not read cleanly\n", name.c_str());
    return 1;
  }
  std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(us.size() / 2), us.end());
  std::printf("%.3f\n", us[us.size() / 2]);
  return 0;
}
