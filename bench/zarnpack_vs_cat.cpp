// Whole-run benchmark: zarnpack packing a directory of many files against `cat`
// of the same files into one file, in one run, and the peak memory of each run.
//
// zarnpack runs on the headless machine (scripted keys: the banner, the name,
// the final Enter) in a child process, so its whole-run peak RSS is measured by
// the kernel; the terminal front end adds no per-block work (its drawing is
// limited to about 60 frames a second). Each side runs three times, alternating;
// the best time counts.
//
// Usage: zarnpack_vs_cat [total MiB, default 512] [files, default 300]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "tools/zarnpack/zarnpack.h"

namespace {

struct Result {
  double seconds;
  long peak_kib;
  int status;
};

template <typename F>
Result in_child(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), ru.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128};
}

Result run_cat(const std::string& dir, const std::vector<std::string>& names, const std::string& out) {
  return in_child([&] {
    if (chdir(dir.c_str()) != 0) return 127;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("cat"));
    for (const std::string& n : names) argv.push_back(const_cast<char*>(n.c_str()));
    argv.push_back(nullptr);
    FILE* f = std::freopen(out.c_str(), "wb", stdout);
    if (f == nullptr) return 127;
    execvp("cat", argv.data());
    return 127;
  });
}

Result run_zarnpack(const std::string& dir) {
  std::filesystem::remove(dir + "/BENCH.ozw");
  Result r = in_child([&] {
    host::HeadlessMachine hm;
    hm.set_cwd(dir);
    hm.key(' ');
    hm.type("BENCH\r\r");
    return hm.run(zarnpack_main);
  });
  return r;
}

void make_files(const std::string& dir, std::size_t total_mib, int files, std::vector<std::string>& names) {
  std::vector<char> chunk(1 << 20);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) ^ (i >> 9));
  std::size_t total = total_mib << 20;
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.DAT", i);
    names.emplace_back(name);
    // Sizes vary around the mean, and are not multiples of the 2048-byte block.
    std::size_t size = total / static_cast<std::size_t>(files) + static_cast<std::size_t>((i % 7) * 1001) - 3003;
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    for (std::size_t left = size; left > 0;) {
      std::size_t n = left < chunk.size() ? left : chunk.size();
      std::fwrite(chunk.data(), 1, n, f);
      left -= n;
    }
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t total_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  int files = argc > 2 ? std::atoi(argv[2]) : 300;
  std::string root = std::filesystem::temp_directory_path() / ("zarnpack-bench." + std::to_string(getpid()));
  std::string dir = root + "/in";
  std::filesystem::create_directories(dir);
  std::vector<std::string> names;
  make_files(dir, total_mib, files, names);
  std::uintmax_t bytes = 0;
  for (const std::string& n : names) bytes += std::filesystem::file_size(dir + "/" + n);

  Result best_cat{1e9, 0, 0};
  Result best_zp{1e9, 0, 0};
  for (int round = 0; round < 3; ++round) {
    Result c = run_cat(dir, names, root + "/cat.out");
    std::filesystem::remove(root + "/cat.out");
    Result z = run_zarnpack(dir);
    if (z.status != 0) {
      std::fprintf(stderr, "zarnpack ended with exit code %d\n", z.status);
      return 1;
    }
    if (c.seconds < best_cat.seconds) best_cat = c;
    if (z.seconds < best_zp.seconds) best_zp = z;
  }
  std::uintmax_t archive = std::filesystem::file_size(dir + "/BENCH.ozw");
  std::filesystem::remove_all(root);

  double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("files: %d, data: %.1f MiB, archive: %ju bytes (expected %ju)\n", files, mib, archive,
              bytes + 2 + 21 * static_cast<std::uintmax_t>(files));
  std::printf("cat:      %.3f s  %.0f MiB/s  peak %ld KiB\n", best_cat.seconds, mib / best_cat.seconds,
              best_cat.peak_kib);
  std::printf("zarnpack: %.3f s  %.0f MiB/s  peak %ld KiB\n", best_zp.seconds, mib / best_zp.seconds,
              best_zp.peak_kib);
  std::printf("throughput ratio zarnpack/cat: %.2f (target >= 0.90); zarnpack peak %.1f MiB (target < 16)\n",
              best_cat.seconds / best_zp.seconds, static_cast<double>(best_zp.peak_kib) / 1024.0);
  return 0;
}
