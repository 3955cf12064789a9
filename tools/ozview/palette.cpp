/*
 * Finds a sprite's palette file by name alone: a folder is listed for .pal files, and a list of
 * names is matched against the sprite's stem. The choice comes back with a few words on how it was
 * reached, left empty when there is nothing to explain. No palette is opened here.
 */
#include "tools/ozview/palette.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/dos.h"

namespace ozview {

namespace {

bool is_palette_name(const std::string& name) {
  // The length test turns down a bare .pal and keeps the subtraction from wrapping below zero.
  return name.size() > 4 && host::dos::upper_ascii(name.substr(name.size() - 4)) == ".PAL";
}

// The name among `names` that is `want` in any case: the exact spelling, else
// the first in byte order; empty for none.
std::string spelled(const std::vector<std::string>& names, const std::string& want) {
  const std::string key = host::dos::upper_ascii(want);
  std::string found;
  for (const std::string& n : names) {
    if (n == want) return n;
    // For spr.pal among Spr.pal and SPR.PAL this gives SPR.PAL in either list order, as P sorts
    // before p.
    if (host::dos::upper_ascii(n) == key && (found.empty() || n < found)) found = n;
  }
  return found;
}

}  // namespace

PaletteChoice choose_palette(const std::vector<std::string>& names, const std::string& stem) {
  if (std::string own = spelled(names, stem + ".pal"); !own.empty()) return {own, ""};
  // The sprite number is the decimal number at the end of the stem.
  std::string base = stem;
  while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.pop_back();
  // SPR12 gives the base SPR; a stem of digits only, such as 123, leaves no base to look for.
  const bool numbered = !base.empty() && base.size() < stem.size();
  if (numbered) {
    if (std::string b = spelled(names, base + ".pal"); !b.empty()) return {b, "the sprites' base without the number"};
  }
  std::vector<std::string> palettes;
  std::copy_if(names.begin(), names.end(), std::back_inserter(palettes), is_palette_name);
  if (palettes.size() == 1) return {palettes[0], "the only palette file there"};
  if (palettes.empty()) return {};
  return {"", std::to_string(palettes.size()) + " palette files there, none of them " + stem + ".pal" +
                  (numbered ? " or " + base + ".pal" : std::string()) + ": give -p"};
}

std::vector<std::string> palette_files_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  const int fd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!is_palette_name(name)) continue;
    struct stat st{};
    // Links and entries of unknown type go on to fstatat, which follows a link, so a link to a
    // regular file counts.
    if (e->d_type == DT_REG || (::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ozview
