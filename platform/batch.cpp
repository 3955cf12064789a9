#include "platform/batch.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/dos.h"
#include "platform/ending_signals.h"
#include "platform/frontend.h"
#include "platform/machine.h"

namespace host {

namespace {

// Shows nothing; a key wait gets Enter, a pause costs no real time.
class BatchFrontEnd final : public FrontEnd {
 public:
  void refresh(Machine&, bool) override {}
  void poll_keys(Machine&) override {}
  void wait_key(Machine& m) override { m.keyboard.push_back(13); }
  // Widened before the multiplication: in 32 bits the microseconds would wrap for delays above
  // about 71 minutes.
  void pause(Machine&, std::uint32_t delay_ms) override { clock.advance_us(std::uint64_t{delay_ms} * 1000); }
  void tone_on(Machine&, std::uint16_t) override {}
  void tone_off(Machine&) override {}
  void mode_changed(Machine&) override {}

  VirtualClock clock;
};

BatchReport* report() { return has_machine() ? machine().batch : nullptr; }

// The run's scratch folder and its file, as plain bytes a signal handler reads.
char scratch_folder[4096];
char scratch_file[4096];

void keep_path(char (&to)[4096], const std::string& path) {
  const std::size_t n = path.size() < sizeof to ? path.size() : 0;  // a longer one is not kept
  path.copy(to, n);
  to[n] = '\0';
}

// A signal that ends the process takes the unfinished outputs (and the scratch
// folder) with it, then ends it as the signal would have.
void on_ending_signal(int sig) {
  dos::discard_unfinished_outputs();
  if (scratch_file[0] != '\0') unlink(scratch_file);
  if (scratch_folder[0] != '\0') rmdir(scratch_folder);
  signal(sig, SIG_DFL);
  raise(sig);
}

void catch_ending_signals() {
  struct sigaction sa{};
  sa.sa_handler = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndingSignals) sigaction(sig, &sa, nullptr);
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  // A file past the size limit is a write error (reported, the output discarded),
  // and so is a standard output whose reader went: the write says EPIPE.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

void write_stderr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

StderrReport::StderrReport(std::string program, bool verbose)
    : program_(std::move(program)),
      verbose_(verbose),
      terminal_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

void StderrReport::clear_progress() {
  if (!progress_shown_) return;
  // Back to column 0, then erase to the end of the line, so the next text starts on a clean row.
  write_stderr("\r\x1b[K");
  progress_shown_ = false;
}

void StderrReport::error(std::string_view text) {
  clear_progress();
  write_stderr(program_ + ": " + std::string(text) + "\n");
}

void StderrReport::listing(std::string_view text) {
  if (!verbose_) return;
  clear_progress();
  write_stderr(program_ + ": " + std::string(text) + "\n");
}

void StderrReport::notice(std::string_view text) { error(text); }

void StderrReport::progress(std::string_view what, long long i, long long n) {
  if (!terminal_ || verbose_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  // Redraws come at least 100 ms apart, but the final step (i equal to n) is let through so that
  // 100% is shown.
  if (progress_shown_ && now - shown_at_ < std::chrono::milliseconds(100) && i < n) return;
  shown_at_ = now;
  // 1 of 3 units gives 100 / 3 = 33; a total of 0 counts as complete and avoids a division by
  // zero.
  const long long percent = n > 0 ? i * 100 / n : 100;
  write_stderr("\r" + program_ + ": " + std::string(what) + " " + std::to_string(percent) + "%\x1b[K");
  progress_shown_ = true;
}

void StderrReport::progress_done() { clear_progress(); }

int run_in_batch(ProgramMain main, BatchOptions options) {
  keep_path(scratch_folder, options.scratch_folder);
  keep_path(scratch_file, options.scratch_file);
  catch_ending_signals();
  BatchFrontEnd front;
  StderrReport out(options.program, options.verbose);
  Machine m;
  m.front = &front;
  m.clock = &front.clock;
  m.dos.cwd = options.cwd;
  m.dos.attachments = std::move(options.attachments);
  m.batch = &out;
  try {
    const int code = run_program(m, main);
    out.progress_done();
    return code;
  } catch (const std::exception& e) {
    out.error(std::string("internal error: ") + e.what());
  } catch (...) {
    out.error("internal error");
  }
  return 70;
}

bool batch_mode() { return report() != nullptr; }

// The power-on font's code page: the programs' texts are built in it.
constexpr std::uint16_t kTextCodepage = 437;

void batch_error(std::string_view text) {
  if (BatchReport* r = report()) r->error(codepage_to_utf8(text, kTextCodepage));
}

void batch_listing(std::string_view text) {
  if (BatchReport* r = report()) r->listing(codepage_to_utf8(text, kTextCodepage));
}

void batch_error_utf8(std::string_view text) {
  if (BatchReport* r = report()) r->error(text);
}

void batch_listing_utf8(std::string_view text) {
  if (BatchReport* r = report()) r->listing(text);
}

void batch_notice_utf8(std::string_view text) {
  if (BatchReport* r = report()) r->notice(text);
}

void batch_progress(std::string_view what, long long i, long long n) {
  if (BatchReport* r = report()) r->progress(codepage_to_utf8(what, kTextCodepage), i, n);
}

void batch_progress_done() {
  if (BatchReport* r = report()) r->progress_done();
}

}  // namespace host
