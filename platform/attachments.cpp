/*
 * Keeps attached inputs and folders in two lists and names each by its position, counted from 1. A
 * lookup rebuilds the reserved names and compares, so entries are only appended and a name stays
 * valid while its table does. The table owns the inputs' held descriptors, and the free functions
 * at the end consult the current machine's table.
 */
#include "platform/attachments.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/codepage.h"
#include "platform/dos_internal.h"

namespace host::dos {

namespace {

constexpr std::string_view kInputPrefix = "<IN";
constexpr std::string_view kFolderPrefix = "<DIR";

// "<" + kind + n + ">": n counts from 1.
std::string reserved(std::string_view prefix, std::size_t n) { return std::string(prefix) + std::to_string(n) + ">"; }

}  // namespace

Attachments::~Attachments() { close_all(); }

// The source must be left with no entries, or both destructors would close the same descriptors.
Attachments::Attachments(Attachments&& other) noexcept
    : inputs_(std::move(other.inputs_)), folders_(std::move(other.folders_)) {
  other.inputs_.clear();
}

Attachments& Attachments::operator=(Attachments&& other) noexcept {
  if (this == &other) return *this;
  // Our own descriptors go first: the vector's move would drop the entries without closing them.
  close_all();
  inputs_ = std::move(other.inputs_);
  folders_ = std::move(other.folders_);
  other.inputs_.clear();
  return *this;
}

void Attachments::close_all() noexcept {
  for (AttachedInput& in : inputs_) {
    if (in.fd >= 0) ::close(in.fd);
    // Marked closed, so a second pass cannot close a number the system has since given to another
    // file.
    in.fd = -1;
  }
}

std::string Attachments::add_input(AttachedInput input) {
  // The size after the append is the new entry's number: the first input is <IN1>.
  inputs_.push_back(std::move(input));
  return reserved(kInputPrefix, inputs_.size());
}

std::string Attachments::add_folder(std::string host_dir, std::string shown) {
  // An empty folder is stored as "." while its shown form stays as given, so messages gain no
  // "./".
  folders_.emplace_back(host_dir.empty() ? std::string(".") : std::move(host_dir), std::move(shown));
  return reserved(kFolderPrefix, folders_.size()) + "/";
}

// The whole name must match exactly: <IN1> is found, <IN01> or <IN1>X is not. The pointer refers
// into the list, so a later add_input can invalidate it.
const AttachedInput* Attachments::input(std::string_view dos_name) const {
  if (dos_name.substr(0, kInputPrefix.size()) != kInputPrefix) return nullptr;
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (dos_name == reserved(kInputPrefix, i + 1)) return &inputs_[i];
  }
  return nullptr;
}

const std::string* Attachments::folder(std::string_view name, std::size_t* prefix_length) const {
  if (name.substr(0, kFolderPrefix.size()) != kFolderPrefix) return nullptr;
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    // The closing ">/" is part of the comparison, which keeps <DIR1>/ from matching <DIR12>/. For
    // <DIR2>/OUT.GIF the prefix length is 7. It is written only on a match.
    const std::string token = reserved(kFolderPrefix, i + 1) + "/";
    if (name.substr(0, token.size()) == token) {
      if (prefix_length != nullptr) *prefix_length = token.size();
      return &folders_[i].first;
    }
  }
  return nullptr;
}

std::string Attachments::shown(std::string_view dos_name, std::uint16_t codepage) const {
  if (const AttachedInput* in = input(dos_name)) return in->shown;
  std::size_t prefix = 0;
  if (folder(dos_name, &prefix) != nullptr) {
    // folder() gives the host path, not the position, so the entry is found again for its shown
    // form. Only the part after the prefix is converted; the typed part is UTF-8 already.
    for (std::size_t i = 0; i < folders_.size(); ++i) {
      if (dos_name.substr(0, prefix) == reserved(kFolderPrefix, i + 1) + "/") {
        return folders_[i].second + codepage_to_utf8(dos_name.substr(prefix), codepage);
      }
    }
  }
  return codepage_to_utf8(dos_name, codepage);
}

const AttachedInput* attached_input(std::string_view dos_name) {
  return has_machine() ? state().attachments.input(dos_name) : nullptr;
}

const std::string* attached_folder(std::string_view name, std::size_t* prefix_length) {
  return has_machine() ? state().attachments.folder(name, prefix_length) : nullptr;
}

// On success the caller owns the returned descriptor and must close it; the held one stays open.
int open_attached(const AttachedInput& input, struct stat& st) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path names a FIFO.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  if (input.fd >= 0) {
    // The held file opened again through its descriptor: the same file (never
    // one that replaced it under its name since), with a read position of its
    // own. Where /proc cannot do that, a duplicate taken back to the start.
    fd = ::open(("/proc/self/fd/" + std::to_string(input.fd)).c_str(), kFlags);
    // Device and inode must both equal those recorded at attachment; otherwise the duplicate below
    // is used.
    if (fd >= 0 && (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_ino) != input.id.ino ||
                    static_cast<std::uint64_t>(st.st_dev) != input.id.dev)) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      // A duplicate shares its offset with the held descriptor, so the seek moves both. A pipe
      // cannot seek and ends in the error branch.
      fd = ::fcntl(input.fd, F_DUPFD_CLOEXEC, 0);
      if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        set_error(errno_to_dos(errno, false));
        return -1;
      }
    }
    return fd;
  }
  fd = ::open(input.path.c_str(), kFlags);
  if (fd < 0) {
    set_error(errno_to_dos(errno, false));
    return -1;
  }
  // A path can name something else by now, so the type is checked on the opened descriptor, not on
  // the name.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    set_error(DosError::AccessDenied);
    return -1;
  }
  return fd;
}

std::string shown_name(std::string_view dos_name) {
  // With no machine there is no code page to convert from, so the bytes pass through unchanged.
  if (!has_machine()) return std::string(dos_name);
  return state().attachments.shown(dos_name, machine().font_codepage);
}

}  // namespace host::dos
