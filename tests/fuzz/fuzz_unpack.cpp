// zarnpack's listing and extraction on any archive: a damaged one is refused
// before anything is written; from one it accepts, every extracted file holds
// exactly the bytes the directory gives its member, and nothing else appears.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/wad_directory.h"
#include "tests/fuzz/fuzz_common.h"
#include "platform/machine.h"
#include "tools/zarnpack/zarnpack.h"

namespace {

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int g_code = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;  // the listing
  (void)quiet;
  const std::string dir = fuzz::scratch();
  for (const std::string& n : names_in(dir)) unlink((dir + "/" + n).c_str());
  fuzz::write_input("IN.WAD", data, size);

  (void)fuzz::run([] { g_code = zarnpack::list_archive("IN.WAD"); });
  g_code = -1;
  host::HeadlessMachine hm;
  hm.set_cwd(dir);
  const int code = hm.run_code([] { g_code = zarnpack::extract_archive("IN.WAD", {}); });
  const std::vector<std::string> after = names_in(dir);
  if (g_code != 0) {
    // Refused (or failed): nothing of it is left.
    if (code == 0 && g_code == -1) std::abort();
    if (after.size() != 1) std::abort();
    return 0;
  }
  // Accepted: the directory, read from a copy of the input, gives every file's
  // bytes. Names are unique whatever their case (an archive with two of one name
  // is refused); a member named as the archive itself takes its place.
  static const std::string copy_dir = [] {
    std::string tmpl = fuzz::scratch() + ".copy.XXXXXX";
    const char* d = mkdtemp(tmpl.data());
    return std::string(d != nullptr ? d : "/tmp");
  }();
  {
    std::FILE* f = std::fopen((copy_dir + "/IN.WAD").c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  host::HeadlessMachine check;
  check.set_cwd(copy_dir);
  check.run_code([&] {
    host::dos::File f;
    host::dos::assign(f, "IN.WAD");
    host::dos::reset(f);
    wad::Directory d;
    if (!wad::read_directory(f, d).empty()) std::abort();
    bool replaces_archive = false;
    host::machine().dos.cwd = dir;  // where the files went, found as the program names them
    for (const wad::Member& m : d.members) {
      replaces_archive = replaces_archive || host::dos::upper_ascii(m.name) == "IN.WAD";
      int error = 0;
      const std::string path = host::dos::host_path_of(m.name, true, &error);
      if (error != 0) std::abort();
      const std::string got = read_all(path);
      if (got != std::string(reinterpret_cast<const char*>(data) + m.offset, static_cast<std::size_t>(m.size))) std::abort();
    }
    if (after.size() != d.members.size() + (replaces_archive ? 0 : 1)) std::abort();
  });
  return 0;
}
