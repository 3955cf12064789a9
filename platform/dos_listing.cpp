/*
 * Keeps one directory's names in a map from ASCII upper-case form to the host spellings sharing
 * it. A lookup asks holds, calls relist if the answer is no, then reads variants. This process's
 * own changes are bracketed: changing, called before, decides whether the map may be patched, and
 * changed, called after, patches it and records the new time.
 */
#include "platform/dos_listing.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos.h"

namespace host::dos {

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// "/x/a" gives "/x", "/a" gives "/", and a bare "a" gives ".", the current directory.
std::string dir_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool Listing::holds(const std::string& dir, const struct stat& dst) const {
  return valid_ && dev_ == dst.st_dev && ino_ == dst.st_ino && same_time(mtime_, dst.st_mtim) && dir_ == dir;
}

int Listing::relist(const std::string& dir, const struct stat* dst) {
  valid_ = false;
  names_.clear();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return errno;
  for (;;) {
    // readdir tells its end from its failure by errno alone.
    errno = 0;
    const dirent* e = readdir(d);
    if (e == nullptr) break;
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    add(n);
  }
  // Saved before closedir, which may overwrite errno.
  const int e = errno;
  closedir(d);
  if (e != 0) {
    names_.clear();
    return e;
  }
  if (dst != nullptr) {
    valid_ = true;
    dir_ = dir;
    dev_ = dst->st_dev;
    ino_ = dst->st_ino;
    mtime_ = dst->st_mtim;
  }
  return 0;
}

std::vector<std::string> Listing::variants(const std::string& upper_key) const {
  auto it = names_.find(upper_key);
  if (it == names_.end()) return {};
  std::vector<std::string> v = it->second;
  std::sort(v.begin(), v.end());
  return v;
}

void Listing::changing(const std::string& path) {
  change_held_ = false;
  if (!valid_) return;
  const std::string dir = dir_of(path);
  struct stat dst{};
  change_held_ = stat(dir.c_str(), &dst) == 0 && holds(dir, dst);
}

void Listing::changed(std::string_view added, std::string_view removed) {
  if (!change_held_) return;
  change_held_ = false;
  // Removal goes first, so a name passed as both removed and added stays listed.
  if (!removed.empty()) remove(last_component(removed));
  if (!added.empty()) add(last_component(added));
  // The directory's time as this change left it.
  struct stat dst{};
  // If the path now leads to another directory, recording its time would vouch for names that are
  // not its own.
  if (stat(dir_.c_str(), &dst) != 0 || dst.st_dev != dev_ || dst.st_ino != ino_) {
    valid_ = false;
    return;
  }
  mtime_ = dst.st_mtim;
}

void Listing::add(std::string_view host_name) {
  std::vector<std::string>& v = names_[upper_ascii(host_name)];
  // A spelling entered twice would count as two variants, and find_entry would refuse the name as
  // ambiguous.
  if (std::find(v.begin(), v.end(), host_name) == v.end()) v.emplace_back(host_name);
}

void Listing::remove(std::string_view host_name) {
  auto it = names_.find(upper_ascii(host_name));
  if (it == names_.end()) return;
  std::erase(it->second, host_name);
  if (it->second.empty()) names_.erase(it);
}

}  // namespace host::dos
