#include "platform/terminal/replies.h"

#include <algorithm>

namespace host::terminal {

namespace {


// The bytes of a sequence already read, then the terminal's: what the key
// parser reads when a sequence turned out to be a key.
class Replay final : public ByteSource {
 public:
  Replay(const std::string& bytes, ByteSource& rest) : bytes_(bytes), rest_(rest) {}
  int next(int wait_ms) override {
    if (pos_ < bytes_.size()) return static_cast<unsigned char>(bytes_[pos_++]);
    return rest_.next(wait_ms);
  }

 private:
  const std::string& bytes_;
  std::size_t pos_ = 0;
  ByteSource& rest_;
};

constexpr std::size_t kMaxSequenceBytes = 4096;  // an answer longer than this is no answer
constexpr int kBel = 0x07;

bool is_string_introducer(int b) { return b == 'P' || b == '_' || b == ']' || b == '^' || b == 'X'; }

}  // namespace

bool take_reply(std::string_view s, TerminalReport& r) {
  if (s.size() >= 2 && s[0] == '[') {
    const char final_byte = s.back();
    std::string_view params = s.substr(1, s.size() - 2);
    if (final_byte == 'c' && params.starts_with("?")) {  // Primary Device Attributes
      r.answered = true;
      for (int p : csi_numbers(params.substr(1))) r.sixel = r.sixel || p == 4;
      return true;
    }
    if (final_byte == 'c' && params.starts_with(">")) return true;  // secondary attributes: not asked, not a key
    if (final_byte == 'S' && params.starts_with("?")) {  // XTSMGRAPHICS: item 2 (sixel geometry), status 0
      const std::vector<int> n = csi_numbers(params.substr(1));
      if (n.size() == 4 && n[0] == 2 && n[1] == 0 && n[2] > 0 && n[3] > 0) {
        r.graphics_max_width = n[2];
        r.graphics_max_height = n[3];
      }
      return true;
    }
    if (final_byte == 't' && !params.empty() && params[0] >= '0' && params[0] <= '9') {
      const std::vector<int> n = csi_numbers(params);
      if (n.size() != 3 || (n[0] != 4 && n[0] != 6 && n[0] != 8)) return false;
      if (n[1] > 0 && n[2] > 0) {
        if (n[0] == 4) r.area_height = n[1], r.area_width = n[2];
        if (n[0] == 6) r.cell_height = n[1], r.cell_width = n[2];
      }
      return true;
    }
    return false;
  }
  if (s.size() >= 3 && is_string_introducer(s[0])) {
    // The text between the introducer and the terminator (ESC \ or BEL).
    std::string_view body = s.substr(1);
    if (body.ends_with("\x1b\\")) {
      body.remove_suffix(2);
    } else if (!body.empty() && body.back() == kBel) {
      body.remove_suffix(1);
    }
    if (s[0] == 'P' && body.starts_with(">|")) {
      r.version = std::string(body.substr(2, 256));
    } else if (s[0] == '_' && body.starts_with("G")) {
      // "Gi=31;OK", or an error text after the ";" when kitty refused the image.
      const std::size_t semi = body.find(';');
      if (semi != std::string_view::npos && body.substr(0, semi).find("i=31") != std::string_view::npos &&
          body.substr(semi + 1) == "OK") {
        r.kitty_graphics = true;
      }
    }
    return true;  // any string sequence: never a key
  }
  return false;
}

void TerminalReader::expect_replies() {
  awaiting_ = true;
  asked_at_ms_ = clock_.now_ms();
}

bool TerminalReader::awaiting_now() {
  if (awaiting_ && (report_.answered || clock_.now_ms() - asked_at_ms_ > kLateReplyMs)) awaiting_ = false;
  return awaiting_;
}

int TerminalReader::sequence_wait_ms() {
  if (!awaiting_now()) return kSequenceWaitMs;
  // Within the exchange, not past its limit; after it, not past the time
  // answers may take.
  const std::int64_t end = asked_at_ms_ + (exchanging_ ? kReplyLimitMs : kLateReplyMs);
  return static_cast<int>(std::clamp<std::int64_t>(end - clock_.now_ms(), 0, kReplyGapMs));
}

void TerminalReader::await_replies() {
  exchanging_ = true;
  const std::int64_t start = asked_at_ms_ = clock_.now_ms();
  bool any = false;
  while (!report_.answered) {
    const std::int64_t now = clock_.now_ms();
    const std::int64_t left = start + kReplyLimitMs - now;
    std::int64_t wait = any ? kReplyGapMs : start + kFirstReplyMs - now;
    wait = std::min(wait, left);
    if (wait <= 0 || !read_one(static_cast<int>(wait))) break;
    any = true;
  }
  exchanging_ = false;
}

std::vector<DosKey> TerminalReader::read_keys(int wait_ms) {
  // A flood of keys is taken a few hundred at a time.
  if (!keys_.empty() || read_one(wait_ms)) {
    while (keys_.size() <= 512 && read_one(0)) {
    }
  }
  std::vector<DosKey> out(keys_.begin(), keys_.end());
  keys_.clear();
  return out;
}

bool TerminalReader::read_one(int wait_ms) {
  const int b = in_.next(wait_ms);
  if (b < 0) return false;
  if (b != kEsc) {
    keys_.push_back(DosKey{static_cast<std::uint8_t>(b), false});
    return true;
  }
  const int wait = sequence_wait_ms();
  const int c = in_.next(wait);
  if (c < 0) {
    keys_.push_back(DosKey{kEsc, false});
    return true;
  }
  std::string seq(1, static_cast<char>(c));
  if (c == '[') {
    control_sequence(std::move(seq));
  } else if (is_string_introducer(c)) {
    string_sequence(std::move(seq));
  } else {
    keys_of_escape(seq);
  }
  return true;
}

void TerminalReader::control_sequence(std::string seq) {
  // Parameter bytes 30h..3Fh, intermediates 20h..2Fh, a final byte 40h..7Eh.
  bool complete = false;
  while (seq.size() < kMaxSequenceBytes) {
    const int d = in_.next(sequence_wait_ms());
    if (d < 0) break;
    seq.push_back(static_cast<char>(d));
    if (d >= 0x40 && d <= 0x7E) {
      complete = true;
      break;
    }
    if (d < 0x20 || d > 0x3F) break;  // no sequence: the key parser has the bytes
  }
  if (complete && take_reply(seq, report_)) return;
  // Cut off while answers are awaited and shaped like one (a private marker
  // first): the rest was lost; it is no key either.
  if (!complete && seq.size() >= 2 && (seq[1] == '?' || seq[1] == '>') && awaiting_now()) return;
  keys_of_escape(seq);
}

void TerminalReader::string_sequence(std::string seq) {
  // Up to ST (ESC \) or BEL. A lone introducer that nothing follows is Alt
  // with its key.
  bool any = false;
  while (seq.size() < kMaxSequenceBytes) {
    const int d = in_.next(sequence_wait_ms());
    if (d < 0) break;
    any = true;
    seq.push_back(static_cast<char>(d));
    if (d == kBel || (d == '\\' && seq.size() >= 2 && seq[seq.size() - 2] == '\x1b')) {
      take_reply(seq, report_);
      return;
    }
  }
  if (!any) {
    keys_of_escape(seq);
    return;
  }
  // A string cut off or too long is dropped whole, as no key: the rest of a
  // long one up to its end, or until its bytes stop coming.
  if (seq.size() < kMaxSequenceBytes) return;
  int previous = 0;
  for (int d = in_.next(sequence_wait_ms()); d >= 0; d = in_.next(sequence_wait_ms())) {
    if (d == kBel || (d == '\\' && previous == kEsc)) return;
    previous = d;
  }
}

void TerminalReader::keys_of_escape(const std::string& after_esc) {
  Replay replay(after_esc, in_);
  for (const DosKey& k : parse_escape(replay)) keys_.push_back(k);
}

}  // namespace host::terminal
