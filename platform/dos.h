// Files and directory search with DOS meaning on a Linux directory, and the run
// time's I/O result.
//
// Names are built by the programs in the font's code page (437, or 737 for the
// Greek font) and kept by the host in UTF-8: every name is converted at this
// edge, both ways. A host name with no form in the code page has no 8.3 form.
//
// Names are case-insensitive as on DOS: an existing entry is found whatever its
// case; a new file takes the name as the program built it. The host may hold
// names that DOS could not tell apart, so the exact name comes first; only when
// no entry has it is the one entry that differs from it in case alone taken.
// Two or more such entries (and no exact one) are no answer: error 5, and a
// batch run's message names them all. "\" in a name is "/", and a drive
// prefix gives error 3 (path not found).
//
// A lookup never guesses: a system call that fails on the way (a stat, the
// read of a directory) is that call's error (5 for a permission, 4 for too
// many open files, 100 for the rest), never "not found"; lookups that set no
// I/O result of their own (exists, file_id, find_first) set it then.
//
// Every file operation sets the run time's I/O result:
//   2 file not found      3 path not found     4 too many open files
//   5 access denied       100 disk read error  101 disk write error
//   103 file not open     203 heap overflow
// The first error wins and stays pending until io_result() takes it or a checked
// operation (check_io) ends the program with the run-time error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_file.h"
#include "platform/output_set.h"

namespace host {
struct Machine;
}

namespace host::dos {

// A file's host buffer. It starts on a cache line, which the kernel's copy of a
// read into it favours (the heap alone puts a block this large 16 bytes past one;
// bench/RESULTS.md has the figures).
struct BufferRelease {
  void operator()(std::uint8_t* bytes) const;
};
using HostBuffer = std::unique_ptr<std::uint8_t[], BufferRelease>;

// The run time's I/O results: the DOS error numbers that the file services and
// the directory search give (below 100), and the run time's own (100 and up).
// A program sees them as numbers (io_result(), the exit code of the run-time
// error report); the host names them here and nowhere else.
enum class DosError : int {
  None = 0,
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  NoMoreFiles = 18,
  DiskReadError = 100,
  DiskWriteError = 101,
  FileNotOpen = 103,
  HeapOverflow = 203,
};

// The number the run time reports for an error.
constexpr int number(DosError e) { return static_cast<int>(e); }

inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;
// Not a DOS attribute of files: in a search mask, entries that are neither a
// regular file nor a directory (FIFOs, devices, sockets) are listed too, with
// this attribute, so that a program can name what it passes over.
inline constexpr std::uint8_t kAttrDevice = 0x40;

// A file variable of the run time: assigned a name, then opened for reading
// (reset) or created for writing (rewrite). Data goes through a host buffer, so a
// program's small block reads and writes cost no system call each.
//
// Nothing is lost: a file being written is an OutputFile (output_file.h), a new
// file in the target directory without a name (or under a hidden temporary
// name) until close() has written it whole, and only then does it take the
// final name (an existing entry keeps its stored name and its permission bits;
// a symbolic link keeps pointing at the file it names). A file variable that
// goes away unclosed (the program ended, a failure, a signal) takes its new file
// with it, and an existing file of that name is exactly as it was.
//
// Each file is a set of one (output_set.h): its folder is locked from rewrite
// to close, and close() commits it. Between begin_output_set() and
// commit_output_set() the files a program writes are one set: close() only
// completes each, and the commit places them all at once.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  friend void assign(File&, std::string_view);
  friend void reset(File&);
  friend void rewrite(File&);
  friend bool check_input(File&);
  friend std::size_t block_read(File&, void*, std::size_t);
  friend void block_write(File&, const void*, std::size_t);
  friend std::size_t copy_data(File&, File&, std::size_t);
  friend void seek(File&, std::int64_t);
  friend std::int64_t file_size(File&);
  friend std::int64_t file_pos(File&);
  friend void close(File&);
  friend bool flush_writes(File&);
  friend struct DataCopy;

  void drop();
  void take_buffer();
  bool commit_alone();
  void take_input(int fd, std::int64_t size);  // reset's end: fd open for reading, position 0

  std::string name_;
  int fd_ = -1;
  bool writing_ = false;
  std::int64_t pos_ = 0;  // logical position of the program
  HostBuffer buf_;
  std::size_t buf_len_ = 0;       // bytes held (read: valid bytes; write: bytes not yet written)
  std::size_t buf_off_ = 0;       // read: next byte to hand out
  std::int64_t host_pos_ = 0;     // where the host descriptor stands
  OutputFile out_;                // writing: the new file, until close() puts it in place
  std::unique_ptr<OutputSet> own_set_;  // writing, outside a program's set: this file's set of one
  bool failed_ = false;           // writing: a write went wrong, so the file is not complete
  std::int64_t opened_size_ = -1;  // reading: the size the open saw, until the first read or seek
};

void assign(File& f, std::string_view dos_name);
// Opens an existing file for reading, position 0. Anything but a regular file (a
// directory, a FIFO, a device, a socket) is refused with error 5, without
// blocking: the open does not wait for a FIFO's writer.
void reset(File& f);
// For a file the program reads nothing from: the checks that reset makes (the
// name found, a regular file, one the user may read), with the same errors, and
// no descriptor taken; f stays closed. Where a fault hook watches the operations
// it is reset itself, so that they are the same. True when f was opened.
bool check_input(File& f);
// Creates a file for writing: a new file that close() puts in place of the
// entry of that name (or of a new entry with the name as built). A directory,
// FIFO or device of that name, or a file the user may not write, is refused
// with error 5.
void rewrite(File& f);
// Whether rewrite() follows a symbolic link of the name (the default: the file
// it names is the one replaced, wherever it is) or replaces the link itself by
// the new file, so that what a program writes stays inside the folder it
// writes into (an extraction). For the rest of the program's run.
void set_links_followed(bool followed);
// Reads up to count bytes; fewer than asked is error 100. Returns the bytes read.
std::size_t block_read(File& f, void* buffer, std::size_t count);
// Writes count bytes; a short write is error 101.
void block_write(File& f, const void* buffer, std::size_t count);
// Copies count bytes from the read position of `from` to the end of `to`: the
// bytes and errors of a block_read of count bytes followed by a block_write of
// what it got, without passing them through the program (the kernel copies them
// where it can). Returns the bytes copied; fewer than asked is error 100.
std::size_t copy_data(File& from, File& to, std::size_t count);
void seek(File& f, std::int64_t position);
std::int64_t file_size(File& f);
std::int64_t file_pos(File& f);
// Closes the file. A file being written is written out, forced to the disk
// (output_file.h) and put in place; when any of that fails, the new file goes,
// the old file of that name stays as it was, and the I/O result is 101 (or the
// placing's error; 101 also for a file in place whose replaced file could
// not be deleted, as commit_output_set says). The fault hook sees Close, then
// Rename. Inside a program's set (begin_output_set) the file is only
// completed: the set's commit places it.
//
// An ending signal (or, on the terminal, Ctrl+C) that comes while the file is
// put in place takes the placing back: the old file stands, and the program
// ends as the signal asks.
void close(File& f);

// The files this program writes from now on (each rewrite up to its close) are
// one set: none of them takes its name until commit_output_set() places them
// all at once. A program that ends without the commit leaves every old file as
// it was and no new one. Inside a set already: nothing changes.
void begin_output_set();
// Places every file of the set and removes those given to erase_on_commit, all
// or none of it. False when it failed: the old files stand, the I/O result is
// set (the placing's error, with the file's name; 101 for a sync that failed).
// False, with 101, also when the set is in place but a file it did away with
// (one it replaced, or removed) could not be deleted from its hidden name: the
// run is not clean, though every new file stands. Without a set: true.
bool commit_output_set();
// Every new file of the set goes, the old ones stand.
void abandon_output_set() noexcept;
// Whether a set is being written.
bool in_output_set();
// The set's commit also removes this file (a stale output of an earlier run);
// it stays until the commit, and stays for good when the set is abandoned.
// False (and nothing to do) when there is no set or no such file. The fault
// hook sees Delete: a refusal is the I/O result, as the removal's would be.
bool erase_on_commit(std::string_view dos_name);

// DOS function 41h: delete a file. Sets no I/O result; returns whether it went.
bool erase(std::string_view dos_name);

// Whether the name is an existing entry other than a directory, found as open
// finds it. Nothing is opened: a FIFO or a file the user cannot read exists.
// False, with the I/O result set, when the lookup failed.
bool exists(std::string_view dos_name);

// The identity of a host file (device and inode), to tell whether two names
// mean the same file.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool valid = false;
  friend bool operator==(const FileId&, const FileId&) = default;
};
// The file a DOS name means, following symbolic links; not valid when there is
// none, or (with the I/O result set) when it cannot be told. `for_output`: the
// name is one the program is about to write, and an error is one of an output
// that cannot be made.
FileId file_id(std::string_view dos_name, bool for_output = false);

// Removes the temporary files of every output not yet put in place (output_file.h:
// every OutputFile's, not only the file variables'). Safe to call from a signal
// handler (atomics and unlink only), for handlers that end the process.
void discard_unfinished_outputs() noexcept;
// The same for the outputs of one machine's program: when the program has
// ended, a file variable that outlives it (a static one) was never closed.
void discard_unfinished_outputs(const Machine& m) noexcept;

// The run time's I/O result: takes the pending error and clears it.
int io_result();
int pending_error();
// The name of the file whose operation set the pending error (empty: none, or
// an error of no file).
std::string error_file();
// The first error wins: a later one, while one is pending, is dropped.
void set_error(DosError error);
// A checked operation: a pending error ends the program with the run-time report.
void check_io();
// The run-time error report, and the program ends with the error's number.
[[noreturn]] void runtime_error(int code);
[[noreturn]] inline void runtime_error(DosError error) { runtime_error(number(error)); }
// The report for an input that could not be read whole: the run-time error
// (100 when no error is pending), then a line that names the file.
[[noreturn]] void input_error(int code, std::string_view file_name);
std::string runtime_error_text(int code);

// Directory search ("find first / find next"), in a stable order (bytewise by
// host name). Attribute masks 0 and 20h list ordinary files; 10h adds
// directories, 02h hidden entries (names starting with "."), 40h the entries
// that are neither (kAttrDevice; a symbolic link that leads to no file is one
// of them).
// A batch run's attached input is found by its reserved name (attachments.h).
// Names are reported as DOS shows them: upper case. A name without an 8.3 form
// is reported too, marked, so that a program can say why it does not use it.
//
// Nothing is left out unsaid: a directory that cannot be read whole, or an
// entry that cannot be looked at (its stat fails, other than by the entry
// going), ends the search with that error (dos_error, and the pending I/O
// result naming the pattern), never with a shorter list; so does a plain name
// that means two entries (the file service's rule of names above).
struct SearchRec {
  std::string name;       // upper case
  std::string host_name;  // as the host has it
  std::string exact;      // the host name in the code page: the name that opens this very entry
  std::uint8_t attr = 0;
  std::int64_t size = 0;
  bool has_83_form = false;
  bool is_running_program = false;  // the executable of this very process
  bool broken_link = false;         // a symbolic link that leads to no file (kAttrDevice)
  FileId id;
  // 0; FileNotFound, PathNotFound or NoMoreFiles; or the error that ended the
  // search (search_failed() tells these apart).
  int dos_error = 0;

  struct Entry {
    std::string host_name;
    std::string name;
    std::string exact;
    std::uint8_t attr;
    std::int64_t size;
    bool has_83_form;
    bool is_running_program;
    bool broken_link;
    FileId id;
  };
  std::vector<Entry> entries;
  std::size_t next = 0;
};

bool find_first(std::string_view pattern, std::uint8_t attr_mask, SearchRec& rec);
bool find_next(SearchRec& rec);
// Whether the search ended by an error rather than by running out of entries
// (NoMoreFiles), or finding none (FileNotFound, PathNotFound).
bool search_failed(const SearchRec& rec);

// The 8.3 rules, on a name in the code page (bytes of 80h and up are letters
// of the code page and allowed, as DOS allows them).
bool has_83_form(std::string_view dos_name);
std::string upper_ascii(std::string_view s);
bool matches_83_pattern(std::string_view pattern, std::string_view upper_name);

// Where a DOS name lands on the host (for tests and tools): the host path of an
// existing entry, or the path a new file would get. Empty with error set on failure.
std::string host_path_of(std::string_view dos_name, bool must_exist, int* error);

}  // namespace host::dos
