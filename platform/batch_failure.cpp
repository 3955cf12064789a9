/*
 * Turns a failure code into one line of UTF-8 text and an exit code for a batch run. The public
 * functions first ask batch_mode(), and outside a batch run they hand back an interactive code
 * without composing any text. In a batch run the code picks the wording and the exit code
 * together, so the two agree. batch_input_error hands codes other than a read failure on to
 * batch_runtime_error. Nothing is stored here between calls.
 */
#include "platform/batch_failure.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "common/exit_codes.h"
#include "platform/attachments.h"
#include "platform/batch.h"
#include "platform/codepage.h"
#include "platform/dos.h"

namespace host {

namespace {

using dos::DosError;

// "runtime error 5: file access denied", from the report's own text.
std::string runtime_detail(int code) {
  // Reshapes the full sentence so that it fits inside brackets: "Runtime error 5: file access
  // denied." loses its full stop and its capital. Writing 'r' over the first character relies on
  // the text beginning with "Runtime".
  std::string s = dos::runtime_error_text(code);
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (!s.empty()) s[0] = 'r';
  return s;
}

// With no file named there is no prefix at all, so a message never starts with a stray colon.
std::string named(std::string_view dos_file) {
  return dos_file.empty() ? std::string() : dos::shown_name(dos_file) + ": ";
}

// Why a file could not be made, as its host path shows it now.
std::string create_cause(int code, std::string_view dos_file) {
  // Answered before the path is looked at, since nothing in the file system would show this cause.
  if (code == dos::number(DosError::TooManyOpenFiles)) return "too many files are open";
  int error = 0;
  // The file need not exist: false makes a missing name come back as the path it would have had.
  // An error here means the folder part could not be resolved.
  const std::string path = dos::host_path_of(dos_file, false, &error);
  if (code == dos::number(DosError::FileNotFound) || code == dos::number(DosError::PathNotFound) || error != 0) {
    return "its folder does not exist";
  }
  struct stat st{};
  const bool there = stat(path.c_str(), &st) == 0;
  if (there && S_ISDIR(st.st_mode)) return "a folder has its name";
  if (there && !S_ISREG(st.st_mode)) return "something that is not a plain file has its name";
  const std::size_t slash = path.find_last_of('/');
  // "out/a.txt" gives "out", "/a.txt" gives "/", and a bare "a.txt" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statvfs fs{};
  // Asked before the permission test, because access() also refuses W_OK on a read-only file
  // system and would give the less exact answer.
  if (statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return "its folder is on a read-only file system";
  if (access(folder.c_str(), W_OK) != 0) return "its folder is read-only";
  if (there && access(path.c_str(), W_OK) != 0) return "the file is read-only";
  return "access denied";
}

// Expects UTF-8; text still in a code page must be converted first. Returning the code lets
// callers report and return in one statement.
int report(const std::string& text, int code) {
  batch_error_utf8(text);
  return code;
}

}  // namespace

int batch_runtime_error(int code, std::string_view dos_file, bool creating, std::string_view cause) {
  if (!batch_mode()) return code;
  const std::string detail = " (" + runtime_detail(code) + ")";
  const std::string because = cause.empty() ? std::string() : ": " + std::string(cause);
  switch (static_cast<DosError>(code)) {
    case DosError::FileNotFound:
    case DosError::PathNotFound:
    case DosError::TooManyOpenFiles:
    case DosError::AccessDenied:
      if (creating) {
        // The file system is examined only when the caller gave no cause of its own.
        return report(named(dos_file) + "cannot be created: " +
                          (cause.empty() ? create_cause(code, dos_file) : std::string(cause)) + detail,
                      exit_codes::kCantCreate);
      }
      return report(named(dos_file) + "cannot be read" + because + detail, exit_codes::kNoInput);
    case DosError::DiskReadError:
      return report(named(dos_file) + (cause.empty() ? "a read failed" : std::string(cause)) + detail,
                    exit_codes::kIoErr);
    case DosError::DiskWriteError:
      return report(named(dos_file) + (cause.empty() ? "a write failed" : std::string(cause)) + detail,
                    exit_codes::kIoErr);
    // The detail stands as the message itself here, and a given cause is not shown.
    default: return report(named(dos_file) + runtime_detail(code) + " (an internal error)", exit_codes::kSoftware);
  }
}

int batch_folder_error(int code, std::string_view folder_shown) {
  if (!batch_mode()) return code;
  // Either transfer error counts as an I/O failure; other codes mean the folder could not be
  // opened for reading.
  const bool read_failed = code == dos::number(DosError::DiskReadError) || code == dos::number(DosError::DiskWriteError);
  return report(std::string(folder_shown) + ": its listing cannot be read (" + runtime_detail(code) + ")",
                read_failed ? exit_codes::kIoErr : exit_codes::kNoInput);
}

int batch_input_error(int code, std::string_view dos_file, std::string_view cause) {
  // Code 0 means the data ended early, which is still a failure, so the interactive code becomes
  // the disk read error instead of 0.
  if (!batch_mode()) return code != 0 ? code : dos::number(DosError::DiskReadError);
  if (code != 0 && code != dos::number(DosError::DiskReadError)) {
    return batch_runtime_error(code, dos_file, false, cause);
  }
  if (code != 0) {
    return report(named(dos_file) + "a read failed, so it was not read whole (" + runtime_detail(code) + ")",
                  exit_codes::kIoErr);
  }
  return report(named(dos_file) + "damaged: its data end before the file is read whole", exit_codes::kDataErr);
}

int batch_engine_error(std::uint8_t error, std::string_view description, std::string_view parameters) {
  if (!batch_mode()) return error;
  std::string text = parameters.empty() ? std::string() : dos::shown_name(parameters) + ": ";
  // to_string takes the byte as an integer, so error 2 prints as "2", not as a control character.
  text += codepage_to_utf8(description, 437) + " (engine error " + std::to_string(error) + ")";
  switch (error) {
    case 2: return report(text, exit_codes::kNoInput);
    case 4: return report(text, exit_codes::kDataErr);
    default: return report(text, exit_codes::kSoftware);
  }
}

int batch_toolkit_error(std::uint8_t n, std::string_view message) {
  if (!batch_mode()) return n;
  return report(codepage_to_utf8(message, 437) + " (toolkit error " + std::to_string(n) + ")", exit_codes::kSoftware);
}

int batch_data_error(std::string_view text, int interactive_code) {
  if (!batch_mode()) return interactive_code;
  // Goes through batch_error instead of report, because this text is in the font's code page and
  // still has to be turned into UTF-8.
  batch_error(text);
  return exit_codes::kDataErr;
}

}  // namespace host
