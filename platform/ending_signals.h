// The signals that end the process, listed once, and a guard that holds them off.
//
//   list              signals                                   what they mean here
//   kEndingSignals    INT TERM HUP QUIT                         someone asks the process to end
//                                                               (Ctrl+C, kill, the terminal gone,
//                                                               Ctrl+\); a program may first
//                                                               finish the step it is in
//   kFatalSignals     SEGV BUS FPE ILL ABRT PIPE                the process cannot go on; it
//                                                               dies of the signal at once
//
// Whatever ends the process, the outputs it has in flight go with it (see
// output_file.h): each handler that ends it calls discard_unfinished_outputs()
// first. While a named temporary file is made and entered in the registry of
// outputs, the ending signals are held off the thread (EndingSignalsHeld), so that
// no handler runs between the two and leaves the file behind unlisted.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace host {

inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
inline constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE};

// The ending signals and `also`, as a set for a signal mask.
sigset_t ending_signal_set(std::initializer_list<int> also = {});

// Holds the ending signals (and `also`) off the calling thread while it lives; then
// the thread's mask is as it was, and a signal that came meanwhile is delivered.
class EndingSignalsHeld {
 public:
  explicit EndingSignalsHeld(std::initializer_list<int> also = {});
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_{};
};

}  // namespace host
