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
  void pause(Machine&, std::uint32_t delay_ms) override { clock.advance_us(std::uint64_t{delay_ms} * 1000); }
  void tone_on(Machine&, std::uint16_t) override {}
  void tone_off(Machine&) override {}
  void mode_changed(Machine&) override {}

  VirtualClock clock;
};

BatchReport* report() { return has_machine() ? machine().batch : nullptr; }

// A signal that ends the process takes the unfinished outputs with it, then ends
// it as the signal would have.
void on_ending_signal(int sig) {
  dos::discard_unfinished_outputs();
  signal(sig, SIG_DFL);
  raise(sig);
}

void catch_ending_signals() {
  struct sigaction sa{};
  sa.sa_handler = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndingSignals) sigaction(sig, &sa, nullptr);
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  // A file past the size limit is a write error (reported, the output discarded).
  signal(SIGXFSZ, SIG_IGN);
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
  write_stderr("\r\x1b[K");
  progress_shown_ = false;
}

// The programs' texts are in the power-on font's code page (names in them
// included); stderr takes UTF-8.
void StderrReport::error(std::string_view text) {
  clear_progress();
  write_stderr(program_ + ": " + codepage_to_utf8(text, 437) + "\n");
}

void StderrReport::listing(std::string_view text) {
  if (!verbose_) return;
  clear_progress();
  write_stderr(program_ + ": " + codepage_to_utf8(text, 437) + "\n");
}

void StderrReport::progress(std::string_view what, long long i, long long n) {
  if (!terminal_ || verbose_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  if (progress_shown_ && now - shown_at_ < std::chrono::milliseconds(100) && i < n) return;
  shown_at_ = now;
  const long long percent = n > 0 ? i * 100 / n : 100;
  write_stderr("\r" + program_ + ": " + std::string(what) + " " + std::to_string(percent) + "%\x1b[K");
  progress_shown_ = true;
}

void StderrReport::progress_done() { clear_progress(); }

int run_in_batch(ProgramMain main, const BatchOptions& options) {
  catch_ending_signals();
  BatchFrontEnd front;
  StderrReport out(options.program, options.verbose);
  Machine m;
  m.front = &front;
  m.clock = &front.clock;
  m.dos.cwd = options.cwd;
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

void batch_error(std::string_view text) {
  if (BatchReport* r = report()) r->error(text);
}

void batch_listing(std::string_view text) {
  if (BatchReport* r = report()) r->listing(text);
}

void batch_progress(std::string_view what, long long i, long long n) {
  if (BatchReport* r = report()) r->progress(what, i, n);
}

void batch_progress_done() {
  if (BatchReport* r = report()) r->progress_done();
}

}  // namespace host
