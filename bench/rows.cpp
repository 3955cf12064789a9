// The in-process rows of scripts/bench: the time of one whole job, repeated.
//
//   bench_rows fli DIR ANIMATION ROUNDS   kt_openfli, then kt_nextframe until every
//                                         frame of the animation has been decoded
//   bench_rows pcx DIR PICTURE ROUNDS     kt_loadpcx of a 320x200 picture
//
// Runs a tenth of ROUNDS (at least one) first, then prints the median of
// ROUNDS timed jobs in microseconds on stdout. Works on the headless machine in
// DIR, the engine started as a program starts it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "platform/program.h"

namespace {

void decode_every_frame(const std::string& name) {
  kt_setfli(10, 1, 0);
  kt_openfli(name);
  do {
    kt_nextframe();
  } while (!kt_fliend);
}

int usage() {
  std::fprintf(stderr, "usage: bench_rows fli|pcx DIR FILE ROUNDS\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return usage();
  const std::string what = argv[1];
  const std::string name = argv[3];
  const int rounds = std::max(1, std::atoi(argv[4]));
  if (what != "fli" && what != "pcx") return usage();

  host::HeadlessMachine hm;
  host::MachineScope scope{hm.m};
  hm.set_cwd(argv[2]);
  host::run_static_inits();
  OZR_init();
  kt_showlog = false;
  std::uint8_t* block = nullptr;
  Page page = nullptr;
  kt_newpage(block, page);

  auto job = [&] {
    if (what == "fli") {
      decode_every_frame(name);
    } else {
      kt_loadpcx(page, name, 255);
    }
  };
  for (int k = 0; k < std::max(1, rounds / 10); ++k) job();
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(rounds));
  for (int k = 0; k < rounds; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    job();
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  if (host::dos::pending_error() != 0) {
    std::fprintf(stderr, "bench_rows: %s did not read cleanly\n", name.c_str());
    return 1;
  }
  std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(us.size() / 2), us.end());
  std::printf("%.3f\n", us[us.size() / 2]);
  return 0;
}
