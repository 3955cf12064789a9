// The batch run's look at its input: each refusal names its real cause, and the
// checks agree with the engine: a file passes exactly when the engine's loader
// (kt_loadpcx) or player (kt_openfli, kt_nextframe) reads all it asks for.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "tests/support/fli.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"
#include "tools/converters/input_check.h"

namespace {

using converters::InputProblem;
using testing_support::ScratchDir;

// The check on bytes in memory, through a descriptor as the command line has it.
std::optional<InputProblem> check(std::optional<InputProblem> (*f)(int, std::int64_t), const std::string& bytes) {
  const int fd = memfd_create("input", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  auto problem = f(fd, static_cast<std::int64_t>(bytes.size()));
  close(fd);
  return problem;
}

std::string sheet() {
  testing_support::Sheet s;
  s.frame(10, 20, 50, 60, 15);
  s.fill(20, 30, 22, 31, 200);
  s.fill(100, 100, 300, 190, 0xC7);  // colours of C0h and up take a count byte each
  return s.pcx();
}

// The file with one byte changed.
std::string with_byte(std::string b, std::size_t at, char v) {
  b.replace(at, 1, 1, v);
  return b;
}

void put16(std::string& b, std::size_t at, int v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

TEST(InputCheck, SheetsNameWhatIsWrong) {
  struct Case {
    const char* what;
    std::function<std::string(std::string)> change;
    const char* text;  // "" when the sheet is good
  };
  const Case cases[] = {
      {"a good sheet", [](std::string b) { return b; }, ""},
      {"shorter than a header", [](std::string b) { return b.substr(0, 100); },
       "not a PCX picture: the file has 100 bytes, fewer than the 128 of a PCX header"},
      {"another kind of file", [](std::string b) { return with_byte(std::move(b), 0, 'G'); },
       "not a PCX picture (its first byte is 47H, a PCX picture's is 0AH)"},
      {"not run-length encoded", [](std::string b) { return with_byte(std::move(b), 2, 0); },
       "not a 256-colour PCX picture: encoding 0, 8 bits a pixel in 1 planes"},
      {"24-bit colour", [](std::string b) { return with_byte(std::move(b), 65, 3); },
       "not a 256-colour PCX picture: encoding 1, 8 bits a pixel in 3 planes"},
      {"16 colours", [](std::string b) { return with_byte(std::move(b), 3, 4); }, "not a 256-colour PCX picture: encoding 1, 4 bits a pixel in 1 planes"},
      // Another size is read whole by the run (input_frames.h), by its header.
      {"49x49", [](std::string b) { put16(b, 8, 48); put16(b, 10, 48); return b; }, ""},
      {"a window that does not start at 0", [](std::string b) { put16(b, 4, 10); put16(b, 8, 329); return b; }, ""},
      {"a window the wrong way round", [](std::string b) { put16(b, 4, 400); return b; },
       "a PCX picture whose window (400,0)-(319,199) holds no pixels"},
      {"cut inside the image data", [](std::string b) { return b.substr(0, 900); },
       "damaged: the file ends at byte 900, after "},
      {"cut after a count byte", [](std::string b) { return b.substr(0, b.find('\xC7', 128) + 1); },
       "damaged: the file ends at byte "},
      {"no palette", [](std::string b) { return b.substr(0, b.size() - 769); },
       "damaged: the file ends at byte 2878, before the end of the palette after the image data (its marker and 768 "
       "bytes, bytes 2878 to 3646)"},
      {"a palette one byte short", [](std::string b) { return b.substr(0, b.size() - 1); },
       "damaged: the file ends at byte 3646, before the end of the palette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto problem = check(converters::check_sheet, c.change(sheet()));
    if (*c.text == 0) {
      EXPECT_FALSE(problem) << problem->text;
      continue;
    }
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->code, 65);
    EXPECT_EQ(problem->text.rfind(c.text, 0), 0u) << problem->text;
  }
}

// Whether the engine's loader takes the file whole: its 64000 pixels and the
// palette after them from bytes that were there.
bool engine_reads_sheet(const std::string& bytes) {
  ScratchDir d;
  d.write("S.PCX", bytes);
  host::HeadlessMachine hm;
  hm.set_cwd(d.path());
  bool whole = false;
  hm.run([&] {
    OZR_init();
    kt_loadpcx(kt_workpage1, "S.PCX", 255);
    whole = kt_pcxcomplete && host::dos::pending_error() == 0;
  });
  return whole;
}

TEST(InputCheck, ASheetPassesExactlyWhenTheLoaderReadsItWhole) {
  const std::string full = sheet();
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= full.size(); n += 61) lengths.push_back(n);
  // The header's end, both ends of the last block read, around a count byte,
  // and every length of the palette's last bytes.
  for (std::size_t n : {127u, 128u, 129u, 1023u, 1024u, 1025u}) lengths.push_back(n);
  const std::size_t count_byte = full.find('\xC7');
  for (std::size_t n = count_byte - 2; n <= count_byte + 2; ++n) lengths.push_back(n);
  for (std::size_t n = full.size() - 772; n <= full.size(); ++n) lengths.push_back(n);
  for (std::size_t n : lengths) {
    SCOPED_TRACE("the first " + std::to_string(n) + " of " + std::to_string(full.size()) + " bytes");
    const std::string cut = full.substr(0, n);
    EXPECT_EQ(!check(converters::check_sheet, cut), engine_reads_sheet(cut));
  }
}

// Whether the engine's player reads the file's header and frames 1..N whole, as
// fli2ozl plays them.
bool engine_reads_animation(const std::string& bytes) {
  ScratchDir d;
  d.write("A.FLI", bytes);
  host::HeadlessMachine hm;
  hm.set_cwd(d.path());
  bool whole = false;
  hm.run([&] {
    OZR_init();
    kt_setfli(10, 1, 0);
    kt_openfli("A.FLI");
    do {
      kt_nextframe();
    } while (!kt_fliend);
    whole = host::dos::pending_error() == 0;
  });
  return whole;
}

// Frames whose data outgrow the player's 65535-byte buffer: it reads that
// much and seeks over the rest, so the last frame's rest is never read.
std::string big_frames() {
  namespace fli = testing_support::fli;
  const std::string big = fli::chunk(16, std::string(64000, '\x07'));  // COPY: the whole screen
  return fli::animation(2, {fli::frame({big, fli::chunk(18, std::string(2000, '\0'))}), fli::frame({big}),
                            fli::frame({})});
}

TEST(InputCheck, AnimationsNameWhatIsWrong) {
  namespace fli = testing_support::fli;
  const std::string good = fli::partial_animation();
  struct Case {
    const char* what;
    std::string bytes;
    const char* text;
  };
  std::string flc = good;
  flc[4] = 0x12;
  std::string png = good;
  png[4] = 'N';
  std::string none = good;
  none[6] = 0;
  none[7] = 0;
  const Case cases[] = {
      {"a good animation", good, ""},
      {"an FLC header", flc, ""},
      {"frames past the player's buffer", big_frames(), ""},
      {"shorter than a header", good.substr(0, 60), "not an FLI animation: the file has 60 bytes, fewer than the 128"},
      {"another kind of file", png, "not an FLI animation (its type at byte 4 is AF4EH, an FLI animation's is AF11H)"},
      {"no frames", none, "damaged: the FLI header gives no frames"},
      {"cut inside a frame header", good.substr(0, 128 + 8),
       "damaged: the file ends at byte 136, inside the header of frame 1 of 3 (at byte 128)"},
      {"cut inside a frame's data", good.substr(0, 128 + 20), "damaged: the file ends at byte 148, inside frame 1 of 3 (at byte 128), whose "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto problem = check(converters::check_animation, c.bytes);
    if (*c.text == 0) {
      EXPECT_FALSE(problem) << problem->text;
      EXPECT_TRUE(engine_reads_animation(c.bytes));
      continue;
    }
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->code, 65);
    EXPECT_EQ(problem->text.rfind(c.text, 0), 0u) << problem->text;
  }
}

TEST(InputCheck, AnAnimationPassesExactlyWhenThePlayerReadsItWhole) {
  for (const std::string& full : {testing_support::fli::partial_animation(), big_frames()}) {
    std::vector<std::size_t> lengths;
    const std::size_t step = full.size() > 10000 ? 997 : 1;
    for (std::size_t n = 0; n <= full.size(); n += step) lengths.push_back(n);
    for (std::size_t n = full.size() - std::min<std::size_t>(full.size(), 40); n <= full.size(); ++n) {
      lengths.push_back(n);
    }
    for (std::size_t n : lengths) {
      SCOPED_TRACE("the first " + std::to_string(n) + " of " + std::to_string(full.size()) + " bytes");
      const std::string cut = full.substr(0, n);
      EXPECT_EQ(!check(converters::check_animation, cut), engine_reads_animation(cut));
    }
  }
}

}  // namespace
