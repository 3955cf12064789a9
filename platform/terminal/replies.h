// What the terminal answers about itself, read from the same bytes as the keys.
//
// The queries go out in one write at start-up. Each is answered by the terminals
// that know it and ignored by the others; the Primary Device Attributes query,
// which every terminal answers, goes last, and terminals answer in order, so its
// answer ends the exchange:
//
//   ESC _ G i=31,s=1,v=1,a=q,t=d,f=24 ; AAAA ST   kitty graphics: a 1x1 image
//                                                 checked, not kept; answer
//                                                 ESC _ G i=31 ; OK ST
//   CSI ? 2 ; 1 S        sixel graphics' largest image (XTSMGRAPHICS):
//                        CSI ? 2 ; 0 ; width ; height S
//   CSI > 0 q            the terminal's name and version (XTVERSION):
//                        DCS > | text ST, "XTerm(379)", "kitty(0.26.5)"
//   CSI 16 t, CSI 14 t   one cell and the text area in pixels:
//                        CSI 6 ; h ; w t and CSI 4 ; h ; w t
//   CSI c                Primary Device Attributes: CSI ? 62 ; 4 ; ... c
//                        (4 among them: sixel graphics)
//
// An answer can come late (a slow line: a remote shell) and cut into pieces
// anywhere. The reader takes every answer whole, whenever its bytes arrive,
// and hands on only keys: while answers are still awaited, a sequence that has
// begun waits for its rest as long as an answer may take, and a sequence that
// is an answer is never taken for keys (the "c" that ends the attributes is
// not the c key).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/keys.h"
#include "platform/terminal/pixels.h"

namespace host::terminal {

inline constexpr std::string_view kCapabilityQueries =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
    "\x1b[?2;1S"
    "\x1b[>0q"
    "\x1b[16t"
    "\x1b[14t"
    "\x1b[c";

// How long the exchange waits for the first byte of an answer, and then for
// each next byte once answers have begun. Nothing within the first: the
// terminal answers nothing, and start-up goes on without it.
inline constexpr int kFirstReplyMs = 1000;
inline constexpr int kReplyGapMs = 1000;
// At most this long in all, however slowly the bytes come.
inline constexpr int kReplyLimitMs = 3000;
// After an exchange that ended without the attributes' answer, answers may
// still come for this long (counted from the queries): until then a sequence
// that has begun waits for its rest as during the exchange.
inline constexpr int kLateReplyMs = 6000;

// A clock in milliseconds.
class MsClock {
 public:
  virtual ~MsClock() = default;
  virtual std::int64_t now_ms() = 0;
};

// Terminal input as keys and answers.
class TerminalReader {
 public:
  TerminalReader(ByteSource& in, MsClock& clock) : in_(in), clock_(clock) {}

  // The queries have just been sent: answers are awaited from now on.
  void expect_replies();
  // The exchange at start-up: reads until the attributes' answer has come, or
  // nothing came for kFirstReplyMs at first (kReplyGapMs once bytes came), or
  // kReplyLimitMs have passed. Keys typed meanwhile are kept for read_keys.
  void await_replies();
  bool awaiting() { return awaiting_now(); }

  // The keys that have come (those kept from the exchange first), waiting at
  // most wait_ms for the first and not at all for more. Answers among them
  // are taken into the report. Ctrl+C and Ctrl+Z come as codes 3 and 26.
  std::vector<DosKey> read_keys(int wait_ms);

  const TerminalReport& report() const { return report_; }

 private:
  bool awaiting_now();
  int sequence_wait_ms();
  // Reads one key or answer, waiting at most wait_ms for its first byte;
  // false when nothing came.
  bool read_one(int wait_ms);
  void control_sequence(std::string seq);
  void string_sequence(std::string seq);
  void keys_of_escape(const std::string& after_esc);

  ByteSource& in_;
  MsClock& clock_;
  TerminalReport report_;
  std::deque<DosKey> keys_;
  bool awaiting_ = false;
  bool exchanging_ = false;  // within await_replies
  std::int64_t asked_at_ms_ = 0;
};

// One answer (its bytes after the ESC) taken into the report; false when it
// is no answer to one of the queries.
bool take_reply(std::string_view after_esc, TerminalReport& report);

}  // namespace host::terminal
