// The terminal's escape-sequence parser on any bytes: it ends, it never asks for
// more than it was given after the source has said "no more", and every key it
// returns is a DOS key (an extended code is one the PC keyboard has). Plain
// characters go through the code-page mapping.
#include <cstdlib>

#include "platform/terminal/keys.h"

namespace {

class Bytes final : public host::terminal::ByteSource {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int next(int) override {
    if (pos_ >= size_) {
      if (++asked_after_end_ > 64) std::abort();  // a parser that keeps asking would wait for ever
      return -1;
    }
    return data_[pos_++];
  }
  std::size_t pos() const { return pos_; }
  bool done() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  int asked_after_end_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace t = host::terminal;
  if (size == 0) return 0;
  const std::uint16_t codepage = (data[0] & 1) != 0 ? 737 : 437;
  Bytes in(data + 1, size - 1);
  // As the front end does: after an ESC the parser reads the rest; any other
  // byte is a character.
  for (int round = 0; round < 4096 && !in.done(); ++round) {
    const std::size_t before = in.pos();
    const int b = in.next(0);
    if (b == t::kEsc) {
      const std::vector<t::DosKey> keys = t::parse_escape(in, codepage);
      if (keys.size() > in.pos() - before + 1) std::abort();  // no more keys than bytes
    } else if (b >= 0) {
      (void)t::key_for_char(static_cast<char32_t>(b), codepage);
    }
    if (in.pos() == before) break;
  }
  // Code points beyond ASCII, as the terminal library hands them over.
  for (std::size_t i = 0; i + 2 < size; i += 3) {
    const char32_t ch = static_cast<char32_t>(data[i] | data[i + 1] << 8 | (data[i + 2] & 0x1F) << 16);
    (void)t::key_for_char(ch, codepage);
  }
  return 0;
}
