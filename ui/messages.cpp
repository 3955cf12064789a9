// The toolkit's message table, English or Greek.
//
// The Greek texts are code page 737 bytes, the encoding of the Greek DOS font:
// capitals 80h-97h, small letters 98h-AFh (final sigma AAh), omega E0h, the
// accented small letters E1h-E9h (ά έ ή ϊ ί ό ύ ϋ ώ). The box-drawing and shade
// characters are where code page 437 has them, so the frames look the same.
#include "ui/textmem.h"
#include "ui/toolkit.h"

namespace ui_detail {

namespace {

struct MessageTable {
  const char* pleasewait;
  const char* pressanykey;
  const char* numberrange;
  const char* wrongdate;
  const char* yes;
  const char* no;
};

constexpr MessageTable kEnglish{
    "Please wait...",
    "Press any key",
    "This field must be a number in the range",
    "Wrong date.  The correct date format is YYYY-MM-DD.",
    "YES",
    "NO!",
};

constexpr MessageTable kGreek{
    // Παρακαλώ περιμένετε
    "\x8F\x98\xA8\x98\xA1\x98\xA2\xE9 \xA7\x9C\xA8\xA0\xA3\xE2\xA4\x9C\xAB\x9C",
    // Πατήστε ένα πλήκτρο
    "\x8F\x98\xAB\xE3\xA9\xAB\x9C \xE2\xA4\x98 \xA7\xA2\xE3\xA1\xAB\xA8\xA6",
    // Το πεδίο πρέπει να είναι αριθμός μεταξύ
    "\x92\xA6 \xA7\x9C\x9B\xE5\xA6 \xA7\xA8\xE2\xA7\x9C\xA0 \xA4\x98 \x9C\xE5\xA4\x98\xA0 "
    "\x98\xA8\xA0\x9F\xA3\xE6\xAA \xA3\x9C\xAB\x98\xA5\xE7",
    // Λάθος ημερομηνία.  Η ημερομηνία πρέπει να έχει την μορφή ΧΧΧΧ-ΜΜ-ΗΗ
    "\x8A\xE1\x9F\xA6\xAA \x9E\xA3\x9C\xA8\xA6\xA3\x9E\xA4\xE5\x98.  \x86 \x9E\xA3\x9C\xA8\xA6\xA3\x9E\xA4\xE5\x98 "
    "\xA7\xA8\xE2\xA7\x9C\xA0 \xA4\x98 \xE2\xAE\x9C\xA0 \xAB\x9E\xA4 \xA3\xA6\xA8\xAD\xE3 "
    "\x95\x95\x95\x95-\x8B\x8B-\x86\x86",
    // The Greek yes and no are written with the Latin capitals N A I and O X I.
    "NAI",
    "OXI",
};

}  // namespace

void load_messages() {
  const MessageTable& t = ui_language == 1 ? kGreek : kEnglish;
  ui_msg_pleasewait = t.pleasewait;
  ui_msg_pressanykey = t.pressanykey;
  ui_msg_numberrange = t.numberrange;
  ui_msg_wrongdate = t.wrongdate;
  ui_word_yes = t.yes;
  ui_word_no = t.no;
}

}  // namespace ui_detail
