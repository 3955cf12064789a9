// The archive builder: packs every ordinary file of the current directory into
// one WAD archive, revision 2.0.
//
// Archive layout (all integers little-endian, no signature):
//   offset 0        2 bytes   entry count n (signed)
//   offset 2        n x 21    directory entries, in the order the search found the files:
//                               0   1 byte   name length (1..12)
//                               1  12 bytes  name, upper-case 8.3; bytes past the length are 0
//                              13   4 bytes  size (signed)
//                              17   4 bytes  offset of the member's first byte in the file
//   offset 2+21n    the members' bytes, concatenated in directory order, no gaps
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/exit_codes.h"

namespace zarnpack {

inline constexpr int kMaxEntries = 1000;
inline constexpr std::int64_t kMaxOffset = 0x7FFFFFFF;  // the offset and size fields are signed 32-bit
inline constexpr std::size_t kCopyBytes = 1 << 20;  // a member is copied this much at a time

struct Entry {
  std::string name;  // at most 12 characters
  std::int32_t size = 0;
  std::string source;  // the file to copy, when not the name in the current directory
};

// A file named on the command line, checked there (a plain readable file below
// 2 GiB, a member name of its own) and attached to the file service by path.
struct NamedFile {
  std::string member;  // its member name: upper-case 8.3
  std::string source;  // the attached input's reserved name
  std::string shown;   // as typed
  std::int64_t size = 0;
};

// What the name prompt (or the command line) settles before the work starts.
struct Settings {
  std::string archive_name;      // as the file is created: the default extension applied
  std::vector<NamedFile> files;  // the files to pack, in order; empty: the current directory
  std::string folder_shown;      // a batch run's folder as typed, for its messages ("": the current one)
};

// Exit codes of a batch run that the interactive program ends with 0.
inline constexpr int kExitNothingToPack = exit_codes::kNoInput;  // "No files found!"
inline constexpr int kExitTooMuch = exit_codes::kDataErr;        // more than 1000 files, or 2 GiB or more

// Lists what to pack (the current directory, or the named files) and writes the
// archive: the work after the name prompt, shared by the interactive program and
// a batch run.
void pack(const Settings& settings);

// The program's own file routines. fileexists looks the name up without opening
// anything: an unreadable file or a FIFO exists (a directory does not).
// erasefile is DOS function 41h, its outcome unchecked; the program itself no
// longer deletes the old archive (the new one replaces it when complete).
bool fileexists(std::string_view name);
void erasefile(std::string_view name);

// The default extension rule: a name without a "." gets ".ozw", cut to 12 characters.
std::string with_default_extension(std::string_view name);

}  // namespace zarnpack

// The program's main routine, run on the current machine.
void zarnpack_main();

// The batch routines, run on a batch machine: pack with the given settings; list
// an archive's members on stdout; extract members into the current directory.
namespace zarnpack {
void batch_pack(const Settings& settings);
int list_archive(const std::string& archive);
int extract_archive(const std::string& archive, const std::vector<std::string>& members);
}  // namespace zarnpack
