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

namespace zarnpack {

inline constexpr int kMaxEntries = 1000;
inline constexpr std::int64_t kMaxOffset = 0x7FFFFFFF;  // the offset and size fields are signed 32-bit
inline constexpr std::size_t kBlockBytes = 2048;

struct Entry {
  std::string name;  // at most 12 characters
  std::int32_t size = 0;
};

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
