// How a batch run ends when the run time, the engine or the toolkit stops it:
// one line on stderr that says the cause in the user's terms (the file as the
// user named it, what went wrong with it; the run time's or the engine's own
// number and text after it, never a routine's name), and an exit code of the
// one table (common/exit_codes.h):
//
//   stopped by                          exit code
//   run-time error 2, 3, 4, 5           73 when the file was being made (its folder
//                                       missing or read-only, its name taken);
//                                       66 when it was being opened to be read
//   run-time error 100, 101             74 (a read or a write failed)
//   other run-time errors               70
//   an input not read whole             65 (it ends early), 74 (a read failed)
//   engine error 2 (no such file)       66
//   engine error 4 (wrong file type)    65
//   other engine and toolkit errors     70
//   a sprite too large for its record   65
//
// Each function reports and returns the code to end with in a batch run; in an
// interactive run it reports nothing and returns the interactive code given.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

// The run time's I/O error `code`, set by an operation on `dos_file` (empty:
// none named); `creating`: that operation was making the file. `cause`: the
// host's own words for it (UTF-8), said in place of the usual ones.
int batch_runtime_error(int code, std::string_view dos_file, bool creating, std::string_view cause = {});
// An input that was not read whole: `code` the pending read error, 0 when the
// reads went well but the data ended early; `cause` as above.
int batch_input_error(int code, std::string_view dos_file, std::string_view cause = {});
// A folder whose listing could not be read whole (`folder_shown` as the user
// names it): the run time's error `code`, 74 for a read that failed, else 66.
int batch_folder_error(int code, std::string_view folder_shown);
// The engine's fatal error report: its number, description and parameters.
int batch_engine_error(std::uint8_t error, std::string_view description, std::string_view parameters);
// The toolkit's fatal error n with its message.
int batch_toolkit_error(std::uint8_t n, std::string_view message);
// An input that holds something the program cannot make a file of (the text in
// the font's code page); `interactive_code` what the interactive program ends with.
int batch_data_error(std::string_view text, int interactive_code);

}  // namespace host
