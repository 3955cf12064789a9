// Running a program from the command line: the same program routine on a machine
// that no one sees. Nothing is drawn and no key is read from anywhere: a wait for
// a key is answered at once with Enter, and pauses pass on a virtual clock. What
// the user must hear goes to stderr, each line prefixed with the program's name:
// errors always, the listing of the interactive screens with -v.
//
// In an interactive run there is no report: every function below does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/attachments.h"
#include "platform/program.h"

namespace host {

struct BatchOptions {
  std::string program;     // name that prefixes every line on stderr
  bool verbose = false;    // the listing too
  std::string cwd = ".";   // host directory that stands for the current DOS directory
  dos::Attachments attachments;  // the inputs and folders named by host path (attachments.h)
  // A folder of the run's own and the one file it may hold (an output bound for
  // standard output, written there first): an ending signal removes both,
  // whatever the run had done. Empty: none.
  std::string scratch_folder;
  std::string scratch_file;
};

// What a batch run tells its user (installed on the machine by run_in_batch; a
// test may install its own to collect the lines). Every text is UTF-8.
class BatchReport {
 public:
  virtual ~BatchReport() = default;
  virtual void error(std::string_view text) = 0;
  virtual void listing(std::string_view text) = 0;
  // What the user must hear though nothing failed (a file passed over): shown
  // with or without the listing.
  virtual void notice(std::string_view text) { error(text); }
  // Work in progress: i of n units done, on `what` (a terminal shows it when the
  // work takes long).
  virtual void progress(std::string_view, long long, long long) {}
  virtual void progress_done() {}
};

// Runs `main` on a fresh machine in batch mode and returns its exit code (70
// after an internal error, which is reported). A closed or full standard output
// is a write error that the run reports, never a SIGPIPE.
int run_in_batch(ProgramMain main, BatchOptions options);

bool batch_mode();
// The programs' texts are in the power-on font's code page (names in them
// included): these turn them into UTF-8.
void batch_error(std::string_view text);
void batch_listing(std::string_view text);
// Texts the host composed, already UTF-8 (names as the user typed them).
void batch_error_utf8(std::string_view text);
void batch_listing_utf8(std::string_view text);
void batch_notice_utf8(std::string_view text);
void batch_progress(std::string_view what, long long i, long long n);
void batch_progress_done();

// The report of run_in_batch: lines on stderr; with verbose the listing too; a
// progress line on stderr when stderr is a terminal, once the work has taken
// more than about a second.
class StderrReport final : public BatchReport {
 public:
  StderrReport(std::string program, bool verbose);
  void error(std::string_view text) override;
  void listing(std::string_view text) override;
  void notice(std::string_view text) override;
  void progress(std::string_view what, long long i, long long n) override;
  void progress_done() override;

 private:
  void clear_progress();
  std::string program_;
  bool verbose_;
  bool terminal_;
  bool progress_shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point shown_at_{};
};

}  // namespace host
