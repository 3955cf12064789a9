// Files and folders that a batch run names by host path, handed to the file
// service under reserved names.
//
// The programs look their inputs up by DOS name (upper-cased, case-insensitive,
// 8.3), which cannot spell what a user types in a shell: a long name, spaces,
// a folder of any spelling. So the command line opens (or at least looks at) an
// input itself, exactly as typed, and attaches it: the program gets a reserved
// name that no 8.3 name can be, and every lookup of that name (find first,
// open, size, identity) means the attached file. The same for the folder part
// of an output's name: the program builds "<DIRn>/NAME" and the file service
// puts NAME in that host folder, as given.
//
//   reserved name   what it means
//   <INn>           attached input n: its held descriptor, or its host path
//   <DIRn>/NAME     NAME (DOS rules) in attached host folder n
//
// '<' and '>' are no DOS name characters and the engine's upper-casing leaves
// the names as they are. Messages name an attached file as the user typed it
// (shown_name).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace host::dos {

struct AttachedInput {
  std::string shown;  // as the user typed it (UTF-8), for messages
  std::string path;   // the host path; empty for an input held by its descriptor only (stdin)
  // Held open since the command line opened it (the converters' input, an
  // archive to list), or -1: opened by path at every reset (zarnpack's FILEs).
  int fd = -1;
  std::int64_t size = 0;
  FileId id;
};

class Attachments {
 public:
  Attachments() = default;
  ~Attachments();
  Attachments(Attachments&& other) noexcept;
  Attachments& operator=(Attachments&& other) noexcept;
  Attachments(const Attachments&) = delete;
  Attachments& operator=(const Attachments&) = delete;

  // Takes the input (and its descriptor); returns its reserved name.
  std::string add_input(AttachedInput input);
  // A host folder, exactly as given ("" for the current one), and how the user
  // spelled it with its "/" ("" for none); returns the prefix "<DIRn>/" that
  // names a file in it.
  std::string add_folder(std::string host_dir, std::string shown);

  const AttachedInput* input(std::string_view dos_name) const;
  // For a name that starts with an attached folder's prefix: the folder, and
  // how long the prefix is. nullptr otherwise.
  const std::string* folder(std::string_view name, std::size_t* prefix_length) const;
  // The name as the user would spell it (UTF-8): an attached input as typed, a
  // folder prefix as typed, the rest from the font's code page.
  std::string shown(std::string_view dos_name, std::uint16_t codepage) const;

 private:
  void close_all() noexcept;
  std::vector<AttachedInput> inputs_;
  std::vector<std::pair<std::string, std::string>> folders_;  // host folder, shown
};

// The current machine's attachments (platform/machine.h), for the file service.
const AttachedInput* attached_input(std::string_view dos_name);
const std::string* attached_folder(std::string_view name, std::size_t* prefix_length);
// A descriptor on the attached input with a read position of its own, at 0,
// never blocking; st is its fstat. -1 with the I/O error set when it cannot be
// had (a file named by path that went, or is no longer a plain file).
int open_attached(const AttachedInput& input, struct stat& st);
// A name as the messages of a batch run show it (UTF-8).
std::string shown_name(std::string_view dos_name);

}  // namespace host::dos
