// The run time's I/O result (the first error wins and stays pending) and the
// run-time error report that ends a program.
#include <cerrno>

#include "platform/batch.h"
#include "platform/batch_failure.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/dos_internal.h"
#include "platform/program.h"

namespace host::dos {

// The writing flag matters only for codes not listed here: ENOSPC becomes 101 when writing and EIO
// becomes 100 when reading, while ENOENT is 2 either way.
DosError errno_to_dos(int e, bool writing) {
  switch (e) {
    case ENOENT: return DosError::FileNotFound;
    case ENOTDIR: return DosError::PathNotFound;
    case EMFILE:
    case ENFILE: return DosError::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return DosError::AccessDenied;
    default: return writing ? DosError::DiskWriteError : DosError::DiskReadError;
  }
}

// Copies the current operation's name and creating flag along with the code, so the report still
// has them once other operations have begun. The detail is cleared because io_result() resets only
// the code and leaves an earlier error's text behind.
void set_error(DosError error) {
  if (state().pending_error != 0) return;
  state().pending_error = number(error);
  state().error_file = state().operating_on;
  state().error_creating = state().creating;
  state().error_detail.clear();
}

void set_error(const LookupFailure& failure) {
  // Tested here too: the call below returns silently when an error is pending, and this detail
  // would then overwrite the first error's. The detail is stored after that call because the call
  // clears it.
  if (state().pending_error != 0) return;
  set_error(failure.error);
  state().error_detail = failure.detail;
}

int io_result() {
  int code = state().pending_error;
  state().pending_error = 0;
  return code;
}

int pending_error() { return state().pending_error; }

void check_io() {
  // Read without clearing: runtime_error() compares the code with the pending one to recover the
  // file name and detail.
  int code = state().pending_error;
  if (code != 0) runtime_error(code);
}

std::string runtime_error_text(int code) {
  const char* what;
  // Any int may be cast, as the enum's underlying type is int. A number without a case, such as
  // 18, gives "Runtime error 18: I/O error."
  switch (static_cast<DosError>(code)) {
    case DosError::FileNotFound: what = "file not found"; break;
    case DosError::PathNotFound: what = "path not found"; break;
    case DosError::TooManyOpenFiles: what = "too many open files"; break;
    case DosError::AccessDenied: what = "file access denied"; break;
    case DosError::DiskReadError: what = "disk read error"; break;
    case DosError::DiskWriteError: what = "disk write error"; break;
    case DosError::FileNotOpen: what = "file not open"; break;
    case DosError::HeapOverflow: what = "heap overflow error"; break;
    default: what = "I/O error"; break;
  }
  return "Runtime error " + std::to_string(code) + ": " + what + ".";
}

// The stored name outlives io_result(), so it counts only while a code is pending.
std::string error_file() { return state().pending_error != 0 ? state().error_file : std::string(); }

[[noreturn]] void runtime_error(int code) {
  // A code that differs from the pending one is reported without file or detail, since those
  // belong to another error.
  const bool pending = code == state().pending_error;
  const std::string file = pending ? state().error_file : std::string();
  const bool creating = pending && state().error_creating;
  const std::string detail = pending ? state().error_detail : std::string();
  state().pending_error = 0;
  // A batch run says what went wrong with which file, and ends with its own code.
  const int exit_code = batch_runtime_error(code, file, creating, detail);
  if (bios::video_mode() == 0x13) bios::set_video_mode(3);
  if (console::where_x() != 1) console::write_line();
  console::write_line(runtime_error_text(code));
  end_program(exit_code);
}

[[noreturn]] void input_error(int code, std::string_view file_name) {
  const std::string detail = code != 0 && code == state().pending_error ? state().error_detail : std::string();
  // Gets the code as passed, 0 included; only afterwards does 0 become 100 for the printed report.
  const int exit_code = batch_input_error(code, file_name, detail);
  if (code == 0) code = number(DosError::DiskReadError);
  state().pending_error = 0;
  if (bios::video_mode() == 0x13) bios::set_video_mode(3);
  if (console::where_x() != 1) console::write_line();
  console::write_line(runtime_error_text(code));
  console::write_line(upper_ascii(file_name) + " was not read whole.");
  end_program(exit_code);
}

}  // namespace host::dos
