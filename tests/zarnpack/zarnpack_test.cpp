// The archive builder on the headless machine: the archive's bytes, the dialogs'
// paths and the file errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/headless.h"
#include "tests/support/scratch.h"
#include "tools/zarnpack/zarnpack.h"

namespace {

using host::HeadlessMachine;
using testing_support::le16;
using testing_support::le32;
using testing_support::ScratchDir;

// Runs the whole archive builder on a headless machine with scripted keys, then checks the files
// it leaves, its screens and its exit code. PackRun supplies a scratch directory and a screen
// snapshot at every key wait; faults injected into file operations force the error paths. Expected
// archives are built by hand: a two-byte count, one 21-byte record per member, then the members'
// data back to back. The record built here is a length byte, the name padded with zeros to 12
// bytes, a four-byte size and a four-byte offset from the start of the archive, so a name must not
// exceed 12 characters.
std::string entry(const std::string& name, std::int64_t size, std::int64_t offset) {
  std::string e(1, static_cast<char>(name.size()));
  e += name;
  e += std::string(12 - name.size(), '\0');
  return e + le32(size) + le32(offset);
}

// One run of the program in a scratch directory: the banner's key, the name
// typed and ended with `end_key`, then `after` (answers and the final Enter).
struct PackRun {
  // Declared before the machine, so it is destroyed after it and the directory outlives everything
  // that works in it.
  ScratchDir dir;
  HeadlessMachine hm;
  std::vector<std::string> screens;  // the screen at every key wait
  int code = -1;

  PackRun() {
    hm.set_cwd(dir.path());
    // The program clears the screen before it ends, so its messages can only be checked in these
    // snapshots. The hook holds this object's address: a PackRun must stay where it was
    // constructed, not be copied or moved.
    hm.front.on_key_wait = [this](host::Machine& m) { screens.push_back(host::screen_text(m)); };
  }
  // All keys are queued before the program starts, so they must match its waits in order. The name
  // carries its own end key, such as "OUT\r"; the default for the rest is the single Enter of the
  // final wait. Tests that end earlier queue their keys themselves.
  int go(const std::string& name, const std::string& after = "\r") {
    hm.key(' ');  // banner message box
    hm.type(name);
    hm.type(after);
    code = hm.run(zarnpack_main);
    return code;
  }
  // The last screen that showed the scan listing (the final wait).
  const std::string& final_wait() const { return screens.back(); }
  // What is left once the program has ended: blank after a normal end, the report after a runtime
  // error.
  std::string text_at_end() const { return hm.screen_text(); }
};

using testing_support::contains;

TEST(ZarnpackArchive, WorkedExampleByteForByte) {
  PackRun r;
  r.dir.write("A.TXT", "hello");
  r.dir.write("B.PCX", "0123456789");
  ASSERT_EQ(r.go("OUT\r"), 0);
  // Data starts after the count and two records: 2 + 2 * 21 = 44. A.TXT takes 5 bytes, so B.PCX
  // starts at 49, and its 10 bytes bring the archive to 59.
  std::string expected = le16(2) + entry("A.TXT", 5, 44) + entry("B.PCX", 10, 49) + "hello" + "0123456789";
  EXPECT_EQ(r.dir.read("OUT.ozw"), expected);
  EXPECT_EQ(r.dir.read("OUT.ozw").size(), 59u);
  const std::string& s = r.final_wait();
  EXPECT_TRUE(contains(s, "Searching current directory for files:")) << s;
  EXPECT_TRUE(contains(s, "Adding A.TXT.")) << s;
  EXPECT_TRUE(contains(s, "Adding B.PCX.")) << s;
  EXPECT_TRUE(contains(s, "2 files found.")) << s;
  // The screen is cleared to grey on black at the end.
  EXPECT_EQ(r.text_at_end(), std::string(24, '\n'));
  EXPECT_EQ(r.hm.attr_at(1, 1), 0x07);
}

TEST(ZarnpackArchive, ZeroLengthMembersAndNamesWithoutDots) {
  PackRun r;
  r.dir.write("EMPTY.DAT", "");
  r.dir.write("README", "abc");
  r.dir.write("ZLAST", "");
  ASSERT_EQ(r.go("PACK.WAD\r"), 0);
  // Byte order of host names: EMPTY.DAT, README, ZLAST.
  std::int64_t start = 2 + 3 * 21;
  // An empty member still gets a record but does not move the offset: EMPTY.DAT and README both
  // start at 65. ZLAST gets 68, which is also the end of the archive, as no data follows.
  std::string expected = le16(3) + entry("EMPTY.DAT", 0, start) + entry("README", 3, start) +
                         entry("ZLAST", 0, start + 3) + "abc";
  EXPECT_EQ(r.dir.read("PACK.WAD"), expected);
}

TEST(ZarnpackArchive, OneFileGivesOffset23AndTheSingularLine) {
  PackRun r;
  // 5000 is 2048 + 2048 + 904, so the copy has to handle a partial last block too.
  r.dir.write("ONLY.BIN", std::string(5000, 'x'));  // more than two 2048-byte blocks
  ASSERT_EQ(r.go("ONE\r"), 0);
  EXPECT_EQ(r.dir.read("ONE.ozw"), le16(1) + entry("ONLY.BIN", 5000, 23) + std::string(5000, 'x'));
  EXPECT_TRUE(contains(r.final_wait(), "1 files found."));
}

TEST(ZarnpackArchive, LowerCaseHostNamesAreStoredUpperCase) {
  PackRun r;
  r.dir.write("title.pcx", "pic");
  ASSERT_EQ(r.go("G\r"), 0);
  EXPECT_EQ(r.dir.read("G.ozw"), le16(1) + entry("TITLE.PCX", 3, 23) + "pic");
  EXPECT_TRUE(contains(r.final_wait(), "Adding TITLE.PCX."));
}

TEST(ZarnpackArchive, DefaultExtensionRules) {
  // A name without a dot gets ".ozw" and the result is cut to 12 characters: nine letters plus
  // four make 13, so the "w" is lost, and twelve letters leave no room at all. A dot anywhere,
  // even at the end, leaves the name as typed.
  struct Case {
    const char* typed;
    const char* stored;
  } cases[] = {{"GAME", "GAME.ozw"},         {"ABCDEFGHI", "ABCDEFGHI.oz"}, {"ABCDEFGHIJKL", "ABCDEFGHIJKL"},
               {"GAME.", "GAME."},           {"A.B", "A.B"},                {"ABCDEFGH", "ABCDEFGH.ozw"},
               {"ABCDEFGHIJ", "ABCDEFGHIJ.o"}, {"ABCDEFGHIJK", "ABCDEFGHIJK."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(zarnpack::with_default_extension(c.typed), c.stored);
  }
  // And the file really gets that name.
  PackRun r;
  r.dir.write("X.DAT", "1");
  ASSERT_EQ(r.go("ABCDEFGHI\r"), 0);
  EXPECT_TRUE(r.dir.exists("ABCDEFGHI.oz"));
}

TEST(ZarnpackDialogs, EscOrEmptyNameAborts) {
  struct Case {
    const char* name;
    // Esc aborts even after characters have been typed, so "GAME" followed by Esc must not create
    // an archive.
    const char* keys;
  } cases[] = {{"empty name, Enter", "\r"}, {"empty name, Esc", "\x1b"}, {"a name, Esc", "GAME\x1b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackRun r;
    r.dir.write("A.TXT", "a");
    r.hm.key(' ');
    r.hm.type(c.keys);
    r.hm.key(' ');  // closes the Aborted! box
    ASSERT_EQ(r.hm.run(zarnpack_main), 0);
    ASSERT_FALSE(r.screens.empty());
    EXPECT_TRUE(contains(r.final_wait(), "Aborted!")) << r.final_wait();
    // The directory still holds just the file put there: aborting creates nothing.
    EXPECT_EQ(r.dir.list(), std::vector<std::string>{"A.TXT"});
    ASSERT_FALSE(r.hm.m.tones.empty());  // the box beeps
    EXPECT_EQ(r.hm.m.tones.back().hz, 500);
    EXPECT_EQ(r.hm.m.tones.back().duration_ms, 200u);
  }
}

TEST(ZarnpackDialogs, ReplaceQuestion) {
  // Yes: the old archive goes and is not packed into the new one.
  {
    PackRun r;
    r.dir.write("A.TXT", "a");
    r.dir.write("OLD.WAD", "old archive");
    // The question comes before the scan's final wait, hence two Enters here where a new name
    // needs one.
    ASSERT_EQ(r.go("OLD.WAD\r", "\r\r"), 0);  // Enter on YES, then the final Enter
    // A count of 1 and the offset 23 (2 + 21) show that the old archive was left out of the scan.
    EXPECT_EQ(r.dir.read("OLD.WAD"), le16(1) + entry("A.TXT", 1, 23) + "a");
    bool asked = false;
    // The question is answered before the run ends, so it has to be looked for in all the
    // snapshots, not just the last.
    for (const std::string& s : r.screens) asked = asked || contains(s, "Replace?");
    EXPECT_TRUE(asked);
  }
  // No, or Esc: nothing written or deleted, no message, exit code 0.
  for (bool esc : {false, true}) {
    SCOPED_TRACE(esc ? "Esc" : "Down, Enter");
    PackRun r;
    r.dir.write("A.TXT", "a");
    r.dir.write("old.wad", "old archive");  // found whatever its case
    r.hm.key(' ');
    r.hm.type("OLD.WAD\r");
    if (esc) {
      r.hm.key(27);
    } else {
      // Down arrives as an extended key and moves the choice from YES, the default, to NO.
      r.hm.ext(80);
      r.hm.key('\r');
    }
    ASSERT_EQ(r.hm.run(zarnpack_main), 0);
    EXPECT_EQ(r.dir.read("old.wad"), "old archive");
    EXPECT_EQ(r.dir.list(), (std::vector<std::string>{"A.TXT", "old.wad"}));
    // 25 blank rows, with their trailing blanks dropped, leave just the 24 line ends between them.
    EXPECT_EQ(r.text_at_end(), std::string(24, '\n'));
  }
}

TEST(ZarnpackScan, NothingToPackGivesNoFilesFound) {
  struct Case {
    const char* name;
    void (*fill)(const ScratchDir&);
  } cases[] = {
      {"empty directory", [](const ScratchDir&) {}},
      {"only the program's own file", [](const ScratchDir& d) { d.write("ZARNPACK.EXE", "MZ"); }},
      {"hidden files and subdirectories",
       [](const ScratchDir& d) {
         d.write(".hidden", "h");
         // ASSERT_EQ returns from the function it stands in, here the lambda, which must therefore
         // return void; a failure would not stop the test body by itself.
         ASSERT_EQ(mkdir(d.file("SUB").c_str(), 0755), 0);
         d.write("SUB/INNER.TXT", "i");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackRun r;
    c.fill(r.dir);
    auto before = r.dir.list();
    // With nothing to pack, the run ends at the message box, so one key takes the place of the
    // final Enter.
    ASSERT_EQ(r.go("NEW\r", " "), 0);  // the key closes the message box
    EXPECT_TRUE(contains(r.final_wait(), "No files found!")) << r.final_wait();
    EXPECT_TRUE(contains(r.final_wait(), "0 files found.")) << r.final_wait();
    EXPECT_EQ(r.dir.list(), before);  // no archive created
  }
}

TEST(ZarnpackScan, NamesWithoutADosFormOrCollidingAreSkipped) {
  PackRun r;
  r.dir.write("A.TXT", "upper");
  r.dir.write("a.txt", "lower");
  r.dir.write("longfilename.txt", "long");
  r.dir.write("B.TXT", "b");
  ASSERT_EQ(r.go("OUT\r"), 0);
  // Upper case sorts before lower case in byte order, so A.TXT is met first and keeps the name;
  // a.txt becomes the same DOS name and is dropped. Skipped files count neither in the header nor
  // in the offsets: 44, then 44 + 5 = 49.
  EXPECT_EQ(r.dir.read("OUT.ozw"), le16(2) + entry("A.TXT", 5, 44) + entry("B.TXT", 1, 49) + "upper" + "b");
  const std::string& s = r.final_wait();
  EXPECT_TRUE(contains(s, "Skipping a.txt: same name as A.TXT.")) << s;
  EXPECT_TRUE(contains(s, "Skipping longfilename.txt: no DOS 8.3 name.")) << s;
  EXPECT_TRUE(contains(s, "2 files found.")) << s;
}

TEST(ZarnpackScan, FilesOfTwoGibibytesAreSkippedAndOversizedArchivesRefused) {
  // Sparse files: nothing is read before the refusal.
  PackRun big;
  big.dir.write("SMALL.DAT", "s");
  big.dir.write("HUGE.DAT", "");
  // 0x80000000 is 2147483648, one more than a signed 32-bit size can hold, so this is the smallest
  // size that must be skipped.
  ASSERT_EQ(truncate(big.dir.file("HUGE.DAT").c_str(), 0x80000000LL), 0);
  ASSERT_EQ(big.go("OUT\r"), 0);
  EXPECT_TRUE(contains(big.final_wait(), "Skipping HUGE.DAT: 2 GiB or larger.")) << big.final_wait();
  EXPECT_EQ(big.dir.read("OUT.ozw"), le16(1) + entry("SMALL.DAT", 1, 23) + "s");

  PackRun sum;
  for (const char* n : {"P1.DAT", "P2.DAT"}) {
    sum.dir.write(n, "");
    // Each file is 1610612736 bytes, below the limit for one member, but the two together come to
    // 3221225472. The refusal therefore has to come from the sum, not from either size.
    ASSERT_EQ(truncate(sum.dir.file(n).c_str(), 0x60000000LL), 0);
  }
  ASSERT_EQ(sum.go("OUT\r", " "), 0);
  EXPECT_TRUE(contains(sum.final_wait(), "Too much data!")) << sum.final_wait();
  EXPECT_FALSE(sum.dir.exists("OUT.ozw"));
}

TEST(ZarnpackScan, MoreThanAThousandFilesAreRefusedBeforeTheArchiveIsCreated) {
  PackRun r;
  // F0 to F1000 makes 1001 names, one over the limit.
  for (int i = 0; i < 1001; ++i) r.dir.write("F" + std::to_string(i), "");
  ASSERT_EQ(r.go("OUT\r", " "), 0);
  EXPECT_TRUE(contains(r.final_wait(), "Too many files!")) << r.final_wait();
  EXPECT_FALSE(r.dir.exists("OUT.ozw"));

  PackRun ok;  // exactly 1000 fit
  for (int i = 0; i < 1000; ++i) ok.dir.write("F" + std::to_string(i), "");
  ASSERT_EQ(ok.go("OUT\r"), 0);
  std::string archive = ok.dir.read("OUT.ozw");
  // The members are empty, so the archive is nothing but the count and the records: 2 + 1000 * 21
  // = 21002 bytes.
  EXPECT_EQ(archive.size(), 2u + 1000u * 21u);
  EXPECT_EQ(archive.substr(0, 2), le16(1000));
}

// A file operation that fails partway: the program ends with the run-time
// error's report and its code, and leaves no archive, partial or temporary.
TEST(ZarnpackErrors, FileFaultsEndWithTheRuntimeReportAndNoArchive) {
  using host::FileOp;
  // The operation `op` on `file` gets no byte past `limit`.
  auto cut_at = [](FileOp cut, std::string file, std::uint64_t limit) -> host::FaultHook {
    return [=](FileOp op, const std::string& name, std::uint64_t pos, std::size_t count, std::size_t* allowed) {
      if (op == cut && name == file && pos + count > limit) *allowed = pos < limit ? limit - pos : 0;
      return 0;
    };
  };
  struct Case {
    const char* name;
    std::size_t member_bytes;
    host::FaultHook fault;
    int code;
    const char* report;
  };
  const Case cases[] = {
      {"a full disk after 3000 bytes of the archive", 10000, cut_at(FileOp::Write, "OUT.ozw", 3000), 101,
       "Runtime error 101: disk write error."},
      {"a member shorter than it was when scanned", 4000, cut_at(FileOp::Read, "A.DAT", 2500), 100,
       "Runtime error 100: disk read error."},
      {"an archive that cannot be created", 1,
       [](FileOp op, const std::string&, std::uint64_t, std::size_t, std::size_t*) {
         return op == FileOp::Create ? 5 : 0;
       },
       5, "Runtime error 5: file access denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackRun r;
    r.dir.write("A.DAT", std::string(c.member_bytes, 'a'));
    r.hm.m.dos.fault = c.fault;
    r.hm.key(' ');
    r.hm.type("OUT\r");
    EXPECT_EQ(r.hm.run(zarnpack_main), c.code);
    EXPECT_TRUE(contains(r.text_at_end(), c.report)) << r.text_at_end();
    EXPECT_EQ(r.dir.list(), std::vector<std::string>{"A.DAT"});
  }
}

// "Replace?" answered yes: the old archive goes only when the new one is in
// place. Every way the run can end before that leaves it byte for byte.
TEST(ZarnpackReplace, TheOldArchiveStaysUntilTheNewOneIsInPlace) {
  using host::FileOp;
  struct Case {
    const char* name;
    void (*fill)(const ScratchDir&);
    // A function that makes the hook, because the hook needs the scratch directory of its own run.
    // The hooks keep a reference to that directory, so they must not outlive the PackRun.
    host::FaultHook (*fault)(const ScratchDir&);
    const char* after;  // keys after the name: the answer, then what the end needs
    int code;
    const char* shown;
  } cases[] = {
      {"disk full", [](const ScratchDir& d) { d.write("A.DAT", std::string(5000, 'a')); },
       [](const ScratchDir&) -> host::FaultHook {
         return [](FileOp op, const std::string&, std::uint64_t pos, std::size_t count, std::size_t* allowed) {
           if (op == FileOp::Write && pos + count > 3000) *allowed = pos < 3000 ? 3000 - pos : 0;
           return 0;
         };
       },
       "\r", 101, "Runtime error 101: disk write error."},
      {"member shorter than scanned", [](const ScratchDir& d) { d.write("A.DAT", std::string(5000, 'a')); },
       [](const ScratchDir& d) -> host::FaultHook {
         return [&d](FileOp op, const std::string& name, std::uint64_t, std::size_t, std::size_t*) {
           // The file is changed as it is opened for packing, after the scan has recorded 5000
           // bytes; just 5 are then there to read.
           if (op == FileOp::Open && name == "A.DAT") d.write("A.DAT", "short");
           return 0;
         };
       },
       "\r", 100, "Runtime error 100: disk read error."},
      {"member gone", [](const ScratchDir& d) { d.write("A.DAT", "a"); },
       [](const ScratchDir& d) -> host::FaultHook {
         return [&d](FileOp op, const std::string& name, std::uint64_t, std::size_t, std::size_t*) {
           if (op == FileOp::Open && name == "A.DAT") unlink(d.file("A.DAT").c_str());
           return 0;
         };
       },
       "\r", 2, "Runtime error 2: file not found."},
      {"member replaced by a FIFO", [](const ScratchDir& d) { d.write("A.DAT", "a"); },
       [](const ScratchDir& d) -> host::FaultHook {
         return [&d](FileOp op, const std::string& name, std::uint64_t, std::size_t, std::size_t*) {
           if (op == FileOp::Open && name == "A.DAT") {
             // Opening a FIFO for reading normally blocks until a writer appears, so the program
             // must refuse it with error 5 instead of hanging.
             unlink(d.file("A.DAT").c_str());
             mkfifo(d.file("A.DAT").c_str(), 0644);
           }
           return 0;
         };
       },
       "\r", 5, "Runtime error 5: file access denied."},
      {"too many files",
       [](const ScratchDir& d) {
         // The archive being replaced is not counted, so these 1001 files alone exceed the limit.
         // The refusal comes after YES has been answered, and the old archive must still survive
         // it.
         for (int i = 0; i < 1001; ++i) d.write("F" + std::to_string(i), "");
       },
       nullptr, " ", 0, "Too many files!"},
      {"nothing but the old archive", [](const ScratchDir&) {}, nullptr, " ", 0, "No files found!"},
  };
  const std::string old_archive = le16(1) + entry("X.DAT", 3, 23) + "old";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackRun r;
    c.fill(r.dir);
    r.dir.write("OLD.WAD", old_archive);
    auto before = r.dir.list();
    if (c.fault) r.hm.m.dos.fault = c.fault(r.dir);
    r.hm.key(' ');
    r.hm.type("OLD.WAD\r");
    r.hm.key('\r');  // YES
    r.hm.type(c.after);
    EXPECT_EQ(r.hm.run(zarnpack_main), c.code);
    bool shown = contains(r.text_at_end(), c.shown);
    // Message boxes are gone by the end and appear only in the snapshots, while a runtime report
    // is on the final screen, so both places are searched.
    for (const std::string& s : r.screens) shown = shown || contains(s, c.shown);
    EXPECT_TRUE(shown) << r.text_at_end();
    EXPECT_EQ(r.dir.read("OLD.WAD"), old_archive);
    auto after = r.dir.list();
    // Exit code 2 belongs to the "member gone" case alone. Its file is put back in the list so
    // that one comparison serves all cases; sorting then restores the order.
    if (c.code == 2) after.push_back("A.DAT");  // the one the fault took away
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);  // no temporary file is left
  }
}

// The archive being written is never one of its members: not under another
// case of its name, not when it lies in another directory.
TEST(ZarnpackReplace, TheArchiveIsNeverAMemberOfItself) {
  struct Case {
    const char* archive;  // host name of the old archive
    const char* typed;
  } cases[] = {{"old.wad", "OLD.WAD"}, {"OLD.OZW", "old"}};
  // The second case types no extension: "old" becomes "old.ozw", which has to match OLD.OZW on the
  // host.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    PackRun r;
    r.dir.write("A.TXT", "a");
    r.dir.write(c.archive, "old archive");
    ASSERT_EQ(r.go(std::string(c.typed) + "\r", "\r\r"), 0);
    // Read back under the host name, so the replacement keeps the old file's spelling, not the
    // typed one.
    EXPECT_EQ(r.dir.read(c.archive), le16(1) + entry("A.TXT", 1, 23) + "a");
    EXPECT_EQ(r.dir.list(), (std::vector<std::string>{"A.TXT", c.archive}));
    EXPECT_TRUE(contains(r.final_wait(), "1 files found.")) << r.final_wait();
  }
  // Named from inside a subdirectory of the one packed: the same file still.
  PackRun r;
  ASSERT_EQ(mkdir(r.dir.file("SUB").c_str(), 0755), 0);
  r.dir.write("SUB/B.TXT", "b");
  r.dir.write("OUT.WAD", "old archive");
  r.hm.set_cwd(r.dir.file("SUB"));
  // The path leads out of the current directory, so B.TXT in SUB is packed while the archive in
  // the parent is replaced.
  ASSERT_EQ(r.go("..\\OUT.WAD\r", "\r\r"), 0);
  EXPECT_EQ(r.dir.read("OUT.WAD"), le16(1) + entry("B.TXT", 1, 23) + "b");
}

// An existing name is an existing file, whatever can be done with it: a file
// the user cannot read, or a FIFO, gets the question, and no open waits.
TEST(ZarnpackReplace, ANameThatExistsGetsTheQuestionWithoutBeingOpened) {
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "unreadable file");
    PackRun r;
    r.dir.write("A.TXT", "a");
    if (fifo) {
      ASSERT_EQ(mkfifo(r.dir.file("OLD.OZW").c_str(), 0644), 0);
    } else {
      r.dir.write("OLD.OZW", "old archive");
      // Mode 0200 leaves the owner write permission only, so a check that opened the file for
      // reading would wrongly find no file for an ordinary user.
      ASSERT_EQ(chmod(r.dir.file("OLD.OZW").c_str(), 0200), 0);
    }
    r.hm.key(' ');
    r.hm.type("OLD\r");
    r.hm.ext(80);  // NO
    r.hm.key('\r');
    ASSERT_EQ(r.hm.run(zarnpack_main), 0);
    bool asked = false;
    for (const std::string& s : r.screens) asked = asked || contains(s, "Replace?");
    EXPECT_TRUE(asked);
    EXPECT_EQ(r.dir.list(), (std::vector<std::string>{"A.TXT", "OLD.OZW"}));
    if (!fifo) {
      EXPECT_EQ(r.dir.read("OLD.OZW"), "old archive");
    }
  }
}

TEST(ZarnpackFiles, FileExistsAndEraseFollowDosNames) {
  ScratchDir dir;
  HeadlessMachine hm;
  hm.set_cwd(dir.path());
  dir.write("Game.Wad", "x");
  ASSERT_EQ(mkdir(dir.file("SUBDIR").c_str(), 0755), 0);
  // These calls are made directly, not through run(), so the machine has to be made current first.
  host::MachineScope scope(hm.m);
  EXPECT_TRUE(zarnpack::fileexists("GAME.WAD"));
  EXPECT_TRUE(zarnpack::fileexists("game.wad"));
  EXPECT_FALSE(zarnpack::fileexists(""));
  EXPECT_FALSE(zarnpack::fileexists("SUBDIR"));
  EXPECT_FALSE(zarnpack::fileexists("MISSING"));
  // Asking about empty, missing or directory names must not leave an error behind for a later file
  // operation to report.
  EXPECT_EQ(host::dos::pending_error(), 0);
  zarnpack::erasefile("GAME.WAD");
  EXPECT_FALSE(dir.exists("Game.Wad"));
}

}  // namespace
