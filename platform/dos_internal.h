// What the parts of the file service share with each other (not for programs):
//
//   dos_names.cpp    8.3 names, a DOS name split into its host directory and
//                    last component, the lookup of an entry with DOS meaning
//   dos_listing.cpp  the listing of the last directory searched
//   dos_search.cpp   find first / find next
//   dos_files.cpp    file variables: open, create, read, write, seek, close, delete
//   dos_outputs.cpp  the program's set of outputs, and a file's own set of one
//   dos_copy.cpp     the data copy from file to file
//   dos_errors.cpp   the run time's I/O result and the run-time error report
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/machine.h"

namespace host::dos {

// The host buffer of a file variable.
inline constexpr std::size_t kBufferBytes = 128 * 1024;

inline DosState& state() { return machine().dos; }

// Marks the file that the operation under way works on, so that an error it sets
// can be reported with the file's name.
class Operating {
 public:
  explicit Operating(const std::string& name) : previous_(std::move(state().operating_on)) {
    state().operating_on = name;
  }
  ~Operating() { state().operating_on = std::move(previous_); }
  Operating(const Operating&) = delete;
  Operating& operator=(const Operating&) = delete;

 private:
  std::string previous_;
};

// The operation under way makes a file: an error it sets is one of an output
// that cannot be made, not of an input that cannot be read.
class Creating {
 public:
  Creating() : previous_(state().creating) { state().creating = true; }
  ~Creating() { state().creating = previous_; }
  Creating(const Creating&) = delete;
  Creating& operator=(const Creating&) = delete;

 private:
  bool previous_;
};

// The program is at work: the front end may bring the screen up to date (it does
// so at most about 60 times a second, so this costs a clock reading).
void at_work();

// What the fault hook says of the operation: the error to report, or None to
// let it run (for reads and writes it may cut the count instead, in *allowed).
DosError fault(FileOp op, const std::string& name, std::int64_t pos, std::size_t count, std::size_t* allowed);

// The DOS error a host error stands for; one of no DOS meaning is a disk read
// or write error, as the operation was.
DosError errno_to_dos(int e, bool writing);

// Names cross the file system's edge here: the programs build them in the font's
// code page, the host keeps them in UTF-8.
std::string to_host_name(std::string_view dos_name);
std::optional<std::string> to_dos_name(std::string_view host_name);

// Why a name could not be looked up: the error, and the host's own words for
// it where the error number alone would mislead (the entries of a name that
// means more than one). None: the lookup went well (the name may still be
// missing).
struct LookupFailure {
  DosError error = DosError::None;
  std::string detail;  // UTF-8, for messages; empty: the number says it all
  explicit operator bool() const { return error != DosError::None; }
};
// The pending I/O result from a failed lookup, with its words.
void set_error(const LookupFailure& failure);

struct Split {
  DosError error = DosError::None;
  std::string detail;  // as LookupFailure::detail
  std::string dir;     // host directory
  std::string base;    // last component, as given
  LookupFailure failure() const { return {error, detail}; }
};
// Splits a DOS name into its host directory (each component found with DOS
// meaning) and its last component.
Split split_name(std::string_view dos_name);

// The entry of dir that a DOS name means: the exact name; only when no entry
// has the exact name, the one entry that differs from it in case alone. Empty
// when there is none. Two or more such entries (and no exact one) are no
// answer: AccessDenied, the detail naming them. A system call that fails on
// the way (the name's lstat, the directory's read) is its error, never "not
// there". When the exact name is there and seen is given, *seen is what lstat
// said of it.
std::string find_entry(const std::string& dir, std::string_view name, LookupFailure& failure,
                       struct stat* seen = nullptr);

// Whether path is a directory: None, PathNotFound when it is not one (or not
// there), else the error of a stat that failed.
DosError directory_check(const std::string& path);
bool is_dir(const std::string& path);

// Writes out what the write buffer holds; false when the host refused some of it.
bool flush_writes(File& f);

}  // namespace host::dos
