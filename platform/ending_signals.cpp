/*
 * Builds the signal mask that a guard's constructor blocks, keeping the thread's old mask for its
 * destructor.
 */
#include "platform/ending_signals.h"

#include <pthread.h>

namespace host {

sigset_t ending_signal_set(std::initializer_list<int> also) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  for (int sig : also) sigaddset(&set, sig);
  return set;
}

EndingSignalsHeld::EndingSignalsHeld(std::initializer_list<int> also) {
  const sigset_t held = ending_signal_set(also);
  pthread_sigmask(SIG_BLOCK, &held, &before_);
}

// Restoring the whole mask, not unblocking the set, lets guards nest: signals an outer guard
// blocked stay blocked.
EndingSignalsHeld::~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace host
