// Directory search: DOS functions 4Eh (find first) and 4Fh (find next), over a
// directory's names in byte order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// The identity of this process's executable: 0 once known, ENOENT where /proc
// cannot tell (then no entry is the program), else the error of a stat that
// failed (asked again next time).
int self_identity(struct stat& self) {
  static struct stat known{};
  static int state = -1;  // -1: not yet known
  if (state < 0) {
    if (stat("/proc/self/exe", &known) == 0) {
      state = 0;
    } else if (errno == ENOENT) {
      state = ENOENT;
    } else {
      return errno;
    }
  }
  self = known;
  return state;
}

bool superuser() {
  static const bool root = geteuid() == 0;
  return root;
}

// dfd: the directory opened, so that each entry is looked at without walking the
// whole path again (-1: by the path);
// known: what lstat already said of the entry, when it is no link.
// 0, or the errno value of a look that failed: ENOENT for an entry that went
// since it was listed (a link to nothing, or one in a loop of links, is an
// entry, marked broken_link).
int fill_entry(int dfd, const std::string& dir, const std::string& host_name, SearchRec::Entry& e,
               const struct stat* known = nullptr) {
  struct stat st{};
  std::string path = dfd >= 0 ? std::string() : dir + "/" + host_name;
  bool broken_link = false;
  if (known != nullptr) {
    st = *known;
  } else if ((dfd >= 0 ? fstatat(dfd, host_name.c_str(), &st, 0) : stat(path.c_str(), &st)) != 0) {
    if (errno != ENOENT && errno != ELOOP) return errno;
    // Gone, or a link that leads to no file: only the link's own look tells.
    if ((dfd >= 0 ? fstatat(dfd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) : lstat(path.c_str(), &st)) != 0) {
      return errno;
    }
    if (!S_ISLNK(st.st_mode)) return ENOENT;  // there again, changed meanwhile: not this entry
    broken_link = true;
  }
  std::uint8_t attr;
  if (S_ISDIR(st.st_mode)) attr = kAttrDirectory;
  else if (S_ISREG(st.st_mode)) attr = kAttrArchive;
  else attr = kAttrDevice;  // devices, sockets, pipes, links to nothing: listed only when asked for
  if (!host_name.empty() && host_name[0] == '.') attr |= kAttrHidden;
  if ((attr & (kAttrDirectory | kAttrDevice)) == 0 && !superuser() &&
      (dfd >= 0 ? faccessat(dfd, host_name.c_str(), W_OK, 0) : access(path.c_str(), W_OK)) != 0) {
    // Only a refusal says read-only; any other failure says nothing of it.
    if (errno != EACCES && errno != EROFS && errno != EPERM && errno != ETXTBSY) return errno;
    attr |= kAttrReadOnly;
  }
  bool is_program = false;
  if (S_ISREG(st.st_mode)) {
    struct stat self{};
    const int e_self = self_identity(self);
    if (e_self != 0 && e_self != ENOENT) return e_self;
    is_program = e_self == 0 && st.st_dev == self.st_dev && st.st_ino == self.st_ino;
  }
  e.host_name = host_name;
  // A name that has no form in the code page (not UTF-8, or a character the
  // code page lacks) has no 8.3 form either.
  const std::optional<std::string> dos_name = to_dos_name(host_name);
  e.exact = dos_name ? *dos_name : host_name;
  e.name = upper_ascii(e.exact);
  e.attr = attr;
  e.size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  e.has_83_form = dos_name && has_83_form(*dos_name);
  e.is_running_program = is_program;
  e.broken_link = broken_link;
  e.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
  return 0;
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
  rec.exact = e.exact;
  rec.attr = e.attr;
  rec.size = e.size;
  rec.has_83_form = e.has_83_form;
  rec.is_running_program = e.is_running_program;
  rec.broken_link = e.broken_link;
  rec.id = e.id;
  rec.dos_error = 0;
  return true;
}

// A search that a failure ends: its error in rec and as the pending I/O
// result. False, for the caller to return.
bool search_fails(SearchRec& rec, std::string_view pattern, const LookupFailure& failure) {
  rec.entries.clear();
  rec.dos_error = number(failure.error);
  Operating on{std::string(pattern)};
  set_error(failure);
  return false;
}

LookupFailure from_errno(int e) {
  return {e == ENOENT || e == ENOTDIR ? DosError::PathNotFound : errno_to_dos(e, false), {}};
}

// One pass over the directory: its names, sorted, then each match looked at
// through the directory already open. 0, or the errno value of the first
// look that failed.
int list_matches(const Split& s, std::uint8_t attr_mask, SearchRec& rec) {
  DIR* d = opendir(s.dir.c_str());
  if (d == nullptr) return errno;
  const int dfd = dirfd(d);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;  // readdir tells its end from its failure by errno alone
    const dirent* de = readdir(d);
    if (de == nullptr) break;
    std::string n = de->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(std::move(n));
  }
  int error = errno;
  std::sort(names.begin(), names.end());
  const bool any = upper_ascii(s.base) == "*.*";
  const std::string dos_pattern = to_dos_name(s.base).value_or(s.base);
  for (std::size_t i = 0; error == 0 && i < names.size(); ++i) {
    const std::string& host_name = names[i];
    // The name decides the match (as fill_entry names it); only a match is looked at.
    const std::optional<std::string> dos_name = to_dos_name(host_name);
    bool match = dos_name && has_83_form(*dos_name) ? matches_83_pattern(dos_pattern, upper_ascii(*dos_name))
                                                    : glob_match(s.base, host_name) || any;
    if (!match) continue;
    SearchRec::Entry e;
    if (const int looked = fill_entry(dfd, s.dir, host_name, e); looked != 0) {
      if (looked != ENOENT) error = looked;  // ENOENT: gone since it was listed
      continue;
    }
    if (attr_admits(e.attr, attr_mask)) rec.entries.push_back(std::move(e));
  }
  closedir(d);
  return error;
}

}  // namespace

bool find_first(std::string_view pattern, std::uint8_t attr_mask, SearchRec& rec) {
  rec = SearchRec{};
  if (const AttachedInput* in = attached_input(pattern)) {
    // A plain file, which every mask admits: the one entry of its own name.
    rec.entries.push_back({in->shown, std::string(pattern), std::string(pattern), kAttrArchive, in->size, false, false,
                           false, in->id});
    return take_next(rec);
  }
  Split s = split_name(pattern);
  if (s.error == DosError::PathNotFound) {
    rec.dos_error = number(s.error);
    return false;
  }
  if (s.error != DosError::None) return search_fails(rec, pattern, s.failure());
  // A name found by its exact spelling shows that the directory is there.
  struct stat seen{};
  const bool plain = !s.base.empty() && !has_wildcards(s.base);
  LookupFailure failure;
  const std::string entry = plain ? find_entry(s.dir, s.base, failure, &seen) : std::string();
  if (failure.error == DosError::PathNotFound) {
    rec.dos_error = number(failure.error);
    return false;
  }
  if (failure) return search_fails(rec, pattern, failure);
  if (seen.st_mode == 0) {
    if (const DosError e = directory_check(s.dir); e == DosError::PathNotFound) {
      rec.dos_error = number(e);
      return false;
    } else if (e != DosError::None) {
      return search_fails(rec, pattern, {e, {}});
    }
  }
  if (s.base.empty()) {
    rec.dos_error = number(DosError::FileNotFound);
    return false;
  }
  if (plain) {
    // Resolved exactly as open resolves it, so the check and the open agree.
    SearchRec::Entry e;
    const struct stat* known = S_ISLNK(seen.st_mode) || seen.st_mode == 0 ? nullptr : &seen;
    if (!entry.empty()) {
      const int looked = fill_entry(-1, s.dir, entry, e, known);
      if (looked != 0 && looked != ENOENT) return search_fails(rec, pattern, from_errno(looked));
      if (looked == 0 && attr_admits(e.attr, attr_mask)) rec.entries.push_back(e);
    }
  } else if (const int e = list_matches(s, attr_mask, rec); e != 0) {
    return search_fails(rec, pattern, from_errno(e));
  }
  if (rec.entries.empty()) {
    rec.dos_error = number(DosError::FileNotFound);
    return false;
  }
  return take_next(rec);
}

bool find_next(SearchRec& rec) { return take_next(rec); }

bool search_failed(const SearchRec& rec) {
  return rec.dos_error != 0 && rec.dos_error != number(DosError::NoMoreFiles) &&
         rec.dos_error != number(DosError::FileNotFound) && rec.dos_error != number(DosError::PathNotFound);
}

}  // namespace host::dos
