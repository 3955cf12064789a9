// The names of the last directory searched case-insensitively, kept so that a
// program that looks up many names there (or creates many new files there) reads
// the directory once, not once a name.
//
// The listing is trusted while the directory is the one it was made of (the
// same device and inode) and its modification time is the one the listing
// recorded. This process's own creates, renames and removes there are entered
// in it as they are made, and the directory's new time is recorded right after
// each (when the listing held the directory right before it: a change by anyone
// else in between shows as a time the listing does not know). Anyone else's
// change moves the time on, and the next lookup reads the directory again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/output_file.h"

namespace host::dos {

class Listing final : public DirectoryListener {
 public:
  // Whether the listing holds dir as stat() saw it just now (dst).
  bool holds(const std::string& dir, const struct stat& dst) const;
  // Reads dir's names afresh. The listing holds dir from now on when dst (what
  // stat() said of it just before) is given; else it is only good for this
  // lookup. 0, or the errno value of the open or of a read that failed (the
  // listing then holds nothing: a directory read in part is not its listing).
  int relist(const std::string& dir, const struct stat* dst);
  // The host names of that upper-case form, in byte order; none when there is none.
  std::vector<std::string> variants(const std::string& upper_key) const;

  // This process is about to change the directory of path / has changed it.
  void changing(const std::string& path) override;
  void changed(std::string_view added, std::string_view removed) override;

 private:
  void add(std::string_view host_name);
  void remove(std::string_view host_name);

  bool valid_ = false;
  std::string dir_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  timespec mtime_{};
  bool change_held_ = false;  // the listing held the directory just before the change under way
  std::unordered_map<std::string, std::vector<std::string>> names_;  // host names of each upper-case form
};

}  // namespace host::dos
