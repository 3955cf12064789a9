// Directory search: DOS functions 4Eh (find first) and 4Fh (find next), over a
// directory's names in byte order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/dos_internal.h"

namespace host::dos {

namespace {

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool has_wildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// A simple case-insensitive glob for host names that have no 8.3 form.
bool glob_match(std::string_view pat, std::string_view s) {
  if (pat.empty()) return s.empty();
  if (pat[0] == '*') {
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (glob_match(pat.substr(1), s.substr(i))) return true;
    }
    return false;
  }
  if (s.empty()) return false;
  if (pat[0] == '?' || ieq(pat.substr(0, 1), s.substr(0, 1))) return glob_match(pat.substr(1), s.substr(1));
  return false;
}

bool running_program(const struct stat& st) {
  static struct stat self{};
  static bool have_self = stat("/proc/self/exe", &self) == 0;
  return have_self && st.st_dev == self.st_dev && st.st_ino == self.st_ino;
}

bool superuser() {
  static const bool root = geteuid() == 0;
  return root;
}

// dfd: the directory opened, so that each entry is looked at without walking the
// whole path again (-1: by the path);
// known: what lstat already said of the entry, when it is no link.
bool fill_entry(int dfd, const std::string& dir, const std::string& host_name, SearchRec::Entry& e,
                const struct stat* known = nullptr) {
  struct stat st{};
  std::string path = dfd >= 0 ? std::string() : dir + "/" + host_name;
  if (known != nullptr) {
    st = *known;
  } else if ((dfd >= 0 ? fstatat(dfd, host_name.c_str(), &st, 0) : stat(path.c_str(), &st)) != 0) {
    return false;
  }
  std::uint8_t attr;
  if (S_ISDIR(st.st_mode)) attr = kAttrDirectory;
  else if (S_ISREG(st.st_mode)) attr = kAttrArchive;
  else attr = kAttrDevice;  // devices, sockets, pipes: listed only when asked for
  if (!host_name.empty() && host_name[0] == '.') attr |= kAttrHidden;
  if ((attr & (kAttrDirectory | kAttrDevice)) == 0 && !superuser() &&
      (dfd >= 0 ? faccessat(dfd, host_name.c_str(), W_OK, 0) : access(path.c_str(), W_OK)) != 0) {
    attr |= kAttrReadOnly;
  }
  e.host_name = host_name;
  // A name that has no form in the code page (not UTF-8, or a character the
  // code page lacks) has no 8.3 form either.
  const std::optional<std::string> dos_name = to_dos_name(host_name);
  e.name = upper_ascii(dos_name ? *dos_name : host_name);
  e.attr = attr;
  e.size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  e.has_83_form = dos_name && has_83_form(*dos_name);
  e.is_running_program = S_ISREG(st.st_mode) && running_program(st);
  e.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
  return true;
}

bool attr_admits(std::uint8_t attr, std::uint8_t mask) {
  if ((attr & kAttrDevice) != 0 && (mask & kAttrDevice) == 0) return false;
  if ((attr & kAttrDirectory) != 0 && (mask & kAttrDirectory) == 0) return false;
  if ((attr & kAttrHidden) != 0 && (mask & kAttrHidden) == 0) return false;
  if ((attr & kAttrSystem) != 0 && (mask & kAttrSystem) == 0) return false;
  return true;
}

bool take_next(SearchRec& rec) {
  if (rec.next >= rec.entries.size()) {
    rec.dos_error = number(DosError::NoMoreFiles);
    return false;
  }
  if (DosError err = fault(FileOp::Search, rec.entries[rec.next].name, static_cast<std::int64_t>(rec.next), 0, nullptr);
      err != DosError::None) {
    rec.dos_error = number(err);
    return false;
  }
  const SearchRec::Entry& e = rec.entries[rec.next++];
  rec.name = e.name;
  rec.host_name = e.host_name;
  rec.attr = e.attr;
  rec.size = e.size;
  rec.has_83_form = e.has_83_form;
  rec.is_running_program = e.is_running_program;
  rec.id = e.id;
  rec.dos_error = 0;
  return true;
}

// One pass over the directory: its names, sorted, then each match looked at
// through the directory already open.
void list_matches(const Split& s, std::uint8_t attr_mask, SearchRec& rec) {
  DIR* d = opendir(s.dir.c_str());
  const int dfd = d != nullptr ? dirfd(d) : -1;
  std::vector<std::string> names;
  if (d != nullptr) {
    while (dirent* de = readdir(d)) {
      std::string n = de->d_name;
      if (n == "." || n == "..") continue;
      names.push_back(std::move(n));
    }
    std::sort(names.begin(), names.end());
  }
  const bool any = upper_ascii(s.base) == "*.*";
  const std::string dos_pattern = to_dos_name(s.base).value_or(s.base);
  for (const std::string& host_name : names) {
    // The name decides the match (as fill_entry names it); only a match is looked at.
    const std::optional<std::string> dos_name = to_dos_name(host_name);
    bool match = dos_name && has_83_form(*dos_name) ? matches_83_pattern(dos_pattern, upper_ascii(*dos_name))
                                                    : glob_match(s.base, host_name) || any;
    if (!match) continue;
    SearchRec::Entry e;
    if (!fill_entry(dfd, s.dir, host_name, e) || !attr_admits(e.attr, attr_mask)) continue;
    rec.entries.push_back(std::move(e));
  }
  if (d != nullptr) closedir(d);
}

}  // namespace

bool find_first(std::string_view pattern, std::uint8_t attr_mask, SearchRec& rec) {
  rec = SearchRec{};
  if (const AttachedInput* in = attached_input(pattern)) {
    // A plain file, which every mask admits: the one entry of its own name.
    rec.entries.push_back({in->shown, std::string(pattern), kAttrArchive, in->size, false, false, in->id});
    return take_next(rec);
  }
  Split s = split_name(pattern);
  if (s.error != DosError::None) {
    rec.dos_error = number(s.error);
    return false;
  }
  // A name found by its exact spelling shows that the directory is there.
  struct stat seen{};
  const bool plain = !s.base.empty() && !has_wildcards(s.base);
  const std::string entry = plain ? find_entry(s.dir, s.base, &seen) : std::string();
  if (seen.st_mode == 0 && !is_dir(s.dir)) {
    rec.dos_error = number(DosError::PathNotFound);
    return false;
  }
  if (s.base.empty()) {
    rec.dos_error = number(DosError::FileNotFound);
    return false;
  }
  if (plain) {
    // Resolved exactly as open resolves it, so the check and the open agree.
    SearchRec::Entry e;
    const struct stat* known = S_ISLNK(seen.st_mode) || seen.st_mode == 0 ? nullptr : &seen;
    if (!entry.empty() && fill_entry(-1, s.dir, entry, e, known) && attr_admits(e.attr, attr_mask)) {
      rec.entries.push_back(e);
    }
  } else {
    list_matches(s, attr_mask, rec);
  }
  if (rec.entries.empty()) {
    rec.dos_error = number(DosError::FileNotFound);
    return false;
  }
  return take_next(rec);
}

bool find_next(SearchRec& rec) { return take_next(rec); }

}  // namespace host::dos
