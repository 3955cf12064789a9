// The terminal's answers read from the same bytes as the keys: whole however
// they are cut and however late their pieces come (a slow line), never a key,
// and the keys around them still keys. Time is a virtual clock: a wait for a
// byte that is not due moves it on, so nothing here sleeps.
#include "platform/terminal/replies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace term = host::terminal;
namespace scan = host::scan;

// Bytes that arrive at given virtual times.
class FakeTerminal final : public term::ByteSource, public term::MsClock {
 public:
  void arrive(std::int64_t at_ms, const std::string& bytes) {
    for (char c : bytes) script_.push_back({at_ms, static_cast<unsigned char>(c)});
  }
  int next(int wait_ms) override {
    if (pos_ < script_.size()) {
      const Byte& b = script_[pos_];
      if (b.at <= now_ + std::max(wait_ms, 0)) {
        now_ = std::max(now_, b.at);
        ++pos_;
        return b.value;
      }
    }
    now_ += std::max(wait_ms, 0);
    return -1;
  }
  std::int64_t now_ms() override { return now_; }
  bool all_read() const { return pos_ == script_.size(); }

 private:
  struct Byte {
    std::int64_t at;
    int value;
  };
  std::vector<Byte> script_;
  std::size_t pos_ = 0;
  std::int64_t now_ = 0;
};

// What xterm answers (as a VT340, with its sixel limit asked) and what kitty answers.
const std::string kXtermAnswer =
    "\x1b[?2;0;1000;1000S"
    "\x1bP>|XTerm(379)\x1b\\"
    "\x1b[6;17;9t"
    "\x1b[4;425;720t"
    "\x1b[?63;1;2;4;6;9;15;16;22;28c";
const std::string kKittyAnswer =
    "\x1b_Gi=31;OK\x1b\\"
    "\x1bP>|kitty(0.26.5)\x1b\\"
    "\x1b[6;20;10t"
    "\x1b[4;1000;1800t"
    "\x1b[?62;c";

std::string keys_text(const std::vector<term::DosKey>& keys) {
  std::string t;
  for (const term::DosKey& k : keys) t += (k.extended ? "E" : "") + std::to_string(k.code) + " ";
  return t;
}

TEST(TerminalReplies, AnAnswerCutAnywhereAndLateIsReadWholeAndNoneOfItIsAKey) {
  struct Terminal {
    const char* name;
    const std::string* answer;
    bool sixel, kitty;
    int max_w, cell_w, cell_h;
    const char* version;
  };
  const Terminal terminals[] = {
      {"xterm", &kXtermAnswer, true, false, 1000, 9, 17, "XTerm(379)"},
      {"kitty", &kKittyAnswer, false, true, 0, 10, 20, "kitty(0.26.5)"},
  };
  for (const Terminal& t : terminals) {
    const std::string& answer = *t.answer;
    for (const int delay_ms : {0, 200, 900}) {
      for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
        SCOPED_TRACE(std::string(t.name) + ": cut after byte " + std::to_string(cut) + ", the rest " +
                     std::to_string(delay_ms) + " ms later");
        FakeTerminal fake;
        // A key typed before the answer came, and one after it.
        fake.arrive(1, "x");
        fake.arrive(5, answer.substr(0, cut));
        fake.arrive(5 + delay_ms, answer.substr(cut));
        fake.arrive(5 + delay_ms + 50, "q");
        term::TerminalReader reader(fake, fake);
        reader.expect_replies();
        reader.await_replies();
        const term::TerminalReport& r = reader.report();
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.sixel, t.sixel);
        EXPECT_EQ(r.kitty_graphics, t.kitty);
        EXPECT_EQ(r.graphics_max_width, t.max_w);
        EXPECT_EQ(r.cell_width, t.cell_w);
        EXPECT_EQ(r.cell_height, t.cell_h);
        EXPECT_EQ(r.version, t.version);
        std::string keys;
        for (int i = 0; i < 30 && !fake.all_read(); ++i) keys += keys_text(reader.read_keys(100));
        keys += keys_text(reader.read_keys(0));
        EXPECT_EQ(keys, "120 113 ") << "x and q only";
        EXPECT_TRUE(fake.all_read());
      }
    }
  }
}

TEST(TerminalReplies, AnAnswerAfterTheExchangeGaveUpIsStillNoKey) {
  // The terminal is slower than the exchange waits: the answer comes while the
  // viewer already reads keys, cut anywhere, its rest 200 ms later.
  const std::string& answer = kXtermAnswer;
  for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
    SCOPED_TRACE("cut after byte " + std::to_string(cut));
    FakeTerminal fake;
    fake.arrive(1500, answer.substr(0, cut));
    fake.arrive(1700, answer.substr(cut));
    fake.arrive(1800, "c");
    term::TerminalReader reader(fake, fake);
    reader.expect_replies();
    reader.await_replies();
    EXPECT_FALSE(reader.report().answered);
    EXPECT_EQ(fake.now_ms(), term::kFirstReplyMs) << "nothing came: the exchange ends after its first wait";
    std::string keys;
    for (int i = 0; i < 30 && !fake.all_read(); ++i) keys += keys_text(reader.read_keys(100));
    keys += keys_text(reader.read_keys(100));
    EXPECT_EQ(keys, "99 ") << "the c typed after the answer, nothing of the answer";
    EXPECT_TRUE(reader.report().answered);
    EXPECT_TRUE(reader.report().sixel);
  }
}

TEST(TerminalReplies, KeysStayKeysAroundAnswers) {
  using K = std::vector<term::DosKey>;
  const term::DosKey esc{27, false};
  struct Case {
    const char* what;
    std::string bytes;
    K keys;
  };
  const Case cases[] = {
      {"letters", "cb", {{'c', false}, {'b', false}}},
      {"an arrow", "\x1b[C", {{scan::kRight, true}}},
      {"Ctrl+Right", "\x1b[1;5C", {{scan::kCtrlRight, true}}},
      {"a lone Esc", "\x1b", {esc}},
      {"Alt+P (the start of a DCS, but nothing follows)", "\x1bP", {{scan::alt_letter('P'), true}}},
      {"Ctrl+C and Ctrl+Z as bytes", "\x03\x1a", {{3, false}, {26, false}}},
      {"an answer between two keys", "a\x1b[?62;4c\x1b_Gi=31;OK\x1b\\b", {{'a', false}, {'b', false}}},
      {"a window report between two arrows", "\x1b[A\x1b[8;24;80t\x1b[B", {{scan::kUp, true}, {scan::kDown, true}}},
      {"an endless string, dropped", "\x1bP" + std::string(9000, 'z'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTerminal fake;
    fake.arrive(0, c.bytes);
    term::TerminalReader reader(fake, fake);
    K got;
    for (int i = 0; i < 5; ++i) {
      const K more = reader.read_keys(10);
      got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(keys_text(got), keys_text(c.keys));
  }
}

TEST(TerminalReplies, ATerminalThatAnswersNothingCostsTheFirstWaitOnlyAndEscIsEscAfterIt) {
  FakeTerminal fake;
  term::TerminalReader reader(fake, fake);
  reader.expect_replies();
  reader.await_replies();
  EXPECT_EQ(fake.now_ms(), term::kFirstReplyMs);
  // Long after the answers could have come, Esc is told from a sequence at once.
  fake.arrive(term::kLateReplyMs + 100, "\x1b");
  std::vector<term::DosKey> keys;
  while (keys.empty() && fake.now_ms() < term::kLateReplyMs + 1000) keys = reader.read_keys(100);
  EXPECT_EQ(keys_text(keys), "27 ");
  EXPECT_LE(fake.now_ms(), term::kLateReplyMs + 100 + term::kSequenceWaitMs);
}

TEST(TerminalReplies, TheExchangeEndsWithinItsLimitHoweverSlowlyBytesCome) {
  // A byte every 900 ms, never the attributes' answer.
  FakeTerminal fake;
  for (int i = 0; i < 20; ++i) fake.arrive(900 * i + 1, "\x1b[?2;0;800;600S");
  term::TerminalReader reader(fake, fake);
  reader.expect_replies();
  reader.await_replies();
  EXPECT_LE(fake.now_ms(), term::kReplyLimitMs);
  EXPECT_EQ(reader.report().graphics_max_width, 800);
  EXPECT_EQ(reader.report().graphics_max_height, 600);
}

}  // namespace
