// Names with DOS meaning: the 8.3 rules, a DOS name split into its host directory
// and last component, and the lookup of the entry a name means (the exact name,
// else the one entry that differs from it in case alone).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/names.h"
#include "platform/codepage.h"
#include "platform/dos_internal.h"

namespace host::dos {

namespace {

const char* const kValidSpecials = "!#$%&'()-@^_`{}~";

bool valid_83_char(unsigned char c) {
  if (c >= 128) return true;  // the code page's upper half: accented letters and the like
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr(kValidSpecials, c) != nullptr && c != 0;
}

// Splits an upper-case name into its 8-character name field and 3-character
// extension field, blank-filled, the way DOS compares them.
void fields(std::string_view name, char out[11]) {
  std::memset(out, ' ', 11);
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  for (std::size_t i = 0; i < base.size() && i < 8; ++i) out[i] = base[i];
  for (std::size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = ext[i];
}

void pattern_fields(std::string_view pattern, char out[11]) {
  std::memset(out, ' ', 11);
  std::size_t dot = pattern.find('.');
  std::string_view base = pattern.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : pattern.substr(dot + 1);
  auto fill = [](std::string_view part, char* field, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      if (i >= part.size()) break;
      if (part[i] == '*') {
        for (std::size_t j = i; j < width; ++j) field[j] = '?';
        return;
      }
      field[i] = part[i];
    }
  };
  fill(base, out, 8);
  fill(ext, out + 8, 3);
}

}  // namespace

// --- The 8.3 rules ----------------------------------------------------------------

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool has_83_form(std::string_view n) {
  if (n.empty() || n.size() > 12) return false;
  std::size_t dot = n.find('.');
  std::string_view base = n.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos) {
    std::string_view ext = n.substr(dot + 1);
    if (ext.empty() || ext.size() > 3 || ext.find('.') != std::string_view::npos) return false;
    for (char c : ext) {
      if (!valid_83_char(static_cast<unsigned char>(c))) return false;
    }
  }
  for (char c : base) {
    if (!valid_83_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool matches_83_pattern(std::string_view pattern, std::string_view upper_name) {
  char p[11];
  char n[11];
  pattern_fields(upper_ascii(pattern), p);
  fields(upper_name, n);
  for (int i = 0; i < 11; ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

// --- Names on the host ------------------------------------------------------------

std::string to_host_name(std::string_view dos_name) { return codepage_to_utf8(dos_name, machine().font_codepage); }

std::optional<std::string> to_dos_name(std::string_view host_name) {
  return utf8_to_codepage(host_name, machine().font_codepage);
}

DosError directory_check(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? DosError::None : DosError::PathNotFound;
  if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return DosError::PathNotFound;
  return errno_to_dos(errno, false);
}

bool is_dir(const std::string& path) { return directory_check(path) == DosError::None; }

// The exact name is looked at first, so that a name given as it is stored costs
// one lstat. Only a name that is not there sends the lookup to the listing,
// while it holds the directory as it is now; else the directory is read again.
std::string find_entry(const std::string& dir, std::string_view name, LookupFailure& failure, struct stat* seen) {
  failure = {};
  struct stat st{};
  std::string exact;
  exact.reserve(dir.size() + 1 + name.size());
  exact.append(dir).append("/").append(name);
  if (lstat(exact.c_str(), &st) == 0) {
    if (seen != nullptr) *seen = st;
    return std::string(name);
  }
  if (errno == ENOTDIR) {
    failure.error = DosError::PathNotFound;
    return {};
  }
  // A name too long for the host is none of its entries either.
  if (errno != ENOENT && errno != ENAMETOOLONG) {
    failure.error = errno_to_dos(errno, false);
    return {};
  }
  const std::string key = upper_ascii(name);
  Listing& listing = state().listing;
  struct stat dst{};
  // The directory's own look only tells whether the listing can be trusted.
  const bool dir_known = stat(dir.c_str(), &dst) == 0;
  if (!dir_known || !listing.holds(dir, dst)) {
    if (const int e = listing.relist(dir, dir_known ? &dst : nullptr); e != 0) {
      failure.error = e == ENOENT || e == ENOTDIR ? DosError::PathNotFound : errno_to_dos(e, false);
      return {};
    }
  }
  std::vector<std::string> found = listing.variants(key);
  if (found.size() == 1) return std::move(found.front());
  if (found.size() > 1) {
    failure.error = DosError::AccessDenied;
    failure.detail = "no file has this very name, and " + std::to_string(found.size()) +
                     " differ from it in case alone: " + listed_names(found);
  }
  return {};
}

Split split_name(std::string_view dos_name) {
  Split s;
  std::string name = to_host_name(dos_name);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.size() >= 2 && name[1] == ':') {
    s.error = DosError::PathNotFound;
    return s;
  }
  std::string dir = state().cwd;
  std::size_t start = 0;
  std::size_t prefix = 0;
  if (const std::string* folder = attached_folder(name, &prefix)) {
    // A batch run's host folder, as given: what follows has DOS meaning in it.
    dir = *folder;
    start = prefix;
  } else if (!name.empty() && name[0] == '/') {
    dir = "";
    start = 1;
  }
  std::size_t slash = name.rfind('/');
  if (slash != std::string::npos && slash >= start) {
    std::size_t p = start;
    while (p < slash) {
      std::size_t q = name.find('/', p);
      std::string comp = name.substr(p, q - p);
      p = q + 1;
      if (comp.empty() || comp == ".") continue;
      if (comp == "..") {
        dir += "/..";
        continue;
      }
      LookupFailure failure;
      const std::string found = find_entry(dir.empty() ? "/" : dir, comp, failure);
      const DosError error = failure ? failure.error
                             : found.empty() ? DosError::PathNotFound
                                             : directory_check(dir + "/" + found);
      if (error != DosError::None) {
        s.error = error;
        s.detail = std::move(failure.detail);
        return s;
      }
      dir += "/" + found;
    }
    s.base = name.substr(slash + 1);
  } else {
    s.base = name.substr(start);
  }
  if (dir.empty()) dir = "/";
  s.dir = dir;
  return s;
}

// --- Lookups that open nothing ------------------------------------------------------

namespace {

// The entry of a DOS name, looked up for a question about it (exists, file_id):
// its host path, or empty when it is not there or the lookup failed (the
// pending I/O result then says why, naming the file).
std::string look_up(std::string_view dos_name, struct stat* seen) {
  Split s = split_name(dos_name);
  if (s.error == DosError::PathNotFound) return {};
  Operating on{std::string(dos_name)};
  if (s.error != DosError::None) {
    set_error(s.failure());
    return {};
  }
  if (s.base.empty()) return {};
  LookupFailure failure;
  const std::string entry = find_entry(s.dir, s.base, failure, seen);
  if (failure && failure.error != DosError::PathNotFound) set_error(failure);
  return entry.empty() ? std::string() : s.dir + "/" + entry;
}

}  // namespace

bool exists(std::string_view dos_name) {
  if (attached_input(dos_name) != nullptr) return true;
  struct stat seen{};
  const std::string path = look_up(dos_name, &seen);
  if (path.empty()) return false;
  // A link is what it names (a link to nothing is an entry all the same).
  if (seen.st_mode == 0 || S_ISLNK(seen.st_mode)) {
    if (stat(path.c_str(), &seen) != 0) {
      if (errno == ENOENT) return true;
      Operating on{std::string(dos_name)};
      set_error(errno_to_dos(errno, false));
      return false;
    }
  }
  return !S_ISDIR(seen.st_mode);
}

FileId file_id(std::string_view dos_name, bool for_output) {
  if (const AttachedInput* in = attached_input(dos_name)) return in->id;
  std::optional<Creating> making;
  if (for_output) making.emplace();
  const std::string path = look_up(dos_name, nullptr);
  struct stat st{};
  if (path.empty()) return {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      Operating on{std::string(dos_name)};
      set_error(errno_to_dos(errno, false));
    }
    return {};
  }
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

std::string host_path_of(std::string_view dos_name, bool must_exist, int* error) {
  Split s = split_name(dos_name);
  if (s.error != DosError::None) {
    if (error != nullptr) *error = number(s.error);
    return {};
  }
  LookupFailure failure;
  std::string entry = find_entry(s.dir, s.base, failure);
  if (failure) {
    if (error != nullptr) *error = number(failure.error);
    return {};
  }
  if (entry.empty()) {
    if (must_exist) {
      if (error != nullptr) *error = number(DosError::FileNotFound);
      return {};
    }
    entry = s.base;
  }
  if (error != nullptr) *error = 0;
  return s.dir + "/" + entry;
}

}  // namespace host::dos
