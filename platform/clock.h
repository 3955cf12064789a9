// Where time comes from: the host's clock for users, a virtual one for tests.
#pragma once

#include <cstdint>

#include "platform/frontend.h"

namespace host {

// Local time of day from the host.
class HostClock final : public Clock {
 public:
  std::uint64_t now_us() override;
};

// Time that moves only when told to: pauses and key waits advance it.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::uint64_t start_us = 12ull * 3600 * 1000000) : now_us_(start_us) {}
  std::uint64_t now_us() override { return now_us_ % (24ull * 3600 * 1000000); }
  void advance_us(std::uint64_t us) { now_us_ += us; }
  void set_us(std::uint64_t us) { now_us_ = us; }

 private:
  std::uint64_t now_us_;
};

}  // namespace host
