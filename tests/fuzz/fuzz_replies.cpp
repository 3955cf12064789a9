// The reader of the terminal's answers and keys on any bytes, arriving at any
// times: it ends, it reads nothing after the source has said "no more" more
// than a few times, and what it reports stays within its bounds.
#include <algorithm>
#include <cstdlib>

#include "platform/terminal/replies.h"

namespace {

namespace t = host::terminal;

// Bytes, each after a delay of its own taken from the input: a clock moved on
// by every wait, as the real terminal's would be.
class Slow final : public t::ByteSource, public t::MsClock {
 public:
  Slow(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int next(int wait_ms) override {
    wait_ms = std::max(wait_ms, 0);
    if (pos_ + 1 >= size_) {
      if (++asked_after_end_ > 100000) std::abort();  // a reader that keeps asking would wait for ever
      now_ += wait_ms;
      return -1;
    }
    const std::int64_t due = last_ + (data_[pos_] & 0x0F) * 100;  // 0 .. 1.5 s after the byte before
    if (due > now_ + wait_ms) {
      now_ += wait_ms;
      return -1;
    }
    now_ = last_ = std::max(now_, due);
    const int b = data_[pos_ + 1];
    pos_ += 2;
    return b;
  }
  std::int64_t now_ms() override { return now_; }
  bool done() const { return pos_ + 1 >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::int64_t now_ = 0, last_ = 0;
  int asked_after_end_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Slow in(data, size);
  t::TerminalReader reader(in, in);
  reader.expect_replies();
  reader.await_replies();
  if (in.now_ms() > t::kReplyLimitMs + t::kReplyGapMs) std::abort();  // the exchange is bounded
  for (int round = 0; round < 100000 && !in.done(); ++round) (void)reader.read_keys(100);
  const t::TerminalReport& r = reader.report();
  if (r.version.size() > 256 || r.cell_width > 100000 || r.graphics_max_width > 100000) std::abort();
  return 0;
}
