/*
 * Gives the host's local time of day in microseconds since midnight, so the value falls back to 0
 * at midnight.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <ctime>

namespace host {

std::uint64_t HostClock::now_us() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::time_t secs = tv.tv_sec;
  std::tm local{};
  localtime_r(&secs, &local);
  auto of_day = static_cast<std::uint64_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  return of_day * 1000000 + static_cast<std::uint64_t>(tv.tv_usec);
}

}  // namespace host
