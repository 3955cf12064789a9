// File lookup: loose files, and members of a WAD archive (2-byte count, 21-byte
// entries, then the data).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "tests/engine/engine_harness.h"
#include "tests/support/scratch.h"

namespace {

namespace dos = host::dos;
using engine_test::EngineTest;
using testing_support::le16;
using testing_support::le32;

// One directory entry as it stands in the file.
std::string wad_entry(int name_length, const std::string& name, std::int64_t size, std::int64_t offset) {
  // One length byte, 12 name bytes and two 4-byte numbers make 21 bytes. The length is passed
  // apart from the name so that tests can store one that does not fit it.
  std::string e(1, static_cast<char>(name_length));
  // Cut to 12 characters and padded with zeros, so that the entry keeps its fixed width whatever
  // name is given.
  std::string field = name.substr(0, 12);
  field.resize(12, '\0');
  return e + field + le32(size) + le32(offset);
}

struct Member {
  std::string name;
  std::string data;
};

// An archive as the builder writes it: count, directory, the data in order.
std::string build_wad(const std::vector<Member>& members) {
  std::string dir = le16(static_cast<int>(members.size()));
  std::string data;
  // The data starts right behind the directory: with five members at 2 + 21 * 5 = 107.
  std::int64_t offset = 2 + 21 * static_cast<std::int64_t>(members.size());
  for (const Member& m : members) {
    dir += wad_entry(static_cast<int>(m.name.size()), m.name, static_cast<std::int64_t>(m.data.size()), offset);
    // Advanced only after the entry is written, so each entry holds the start of its own data. A
    // member without data shares its offset with the next one.
    offset += static_cast<std::int64_t>(m.data.size());
    data += m.data;
  }
  return dir + data;
}

// What a lookup handed back: the size, the position, and that many bytes read from it.
struct Found {
  // The values of -1 mark a lookup that never completed, as opposed to an empty member, whose size
  // is 0.
  std::int32_t size = -1;
  std::int64_t position = -1;
  std::string bytes;
};

// Meant to be called inside run(): when the name is not found, kt_searchinwad ends the program,
// and nothing after it here executes.
Found look_up(std::string_view name) {
  Found f;
  dos::File file;
  f.size = kt_searchinwad(file, name);
  // Taken before the read, which moves the position.
  f.position = dos::file_pos(file);
  f.bytes.resize(static_cast<std::size_t>(f.size > 0 ? f.size : 0));
  std::size_t got = dos::block_read(file, f.bytes.data(), f.bytes.size());
  // Shrinks to what was really read, so a member cut short shows up as a shorter string instead of
  // one padded with zeros.
  f.bytes.resize(got);
  dos::close(file);
  return f;
}

using Lookup = EngineTest;

TEST_F(Lookup, LooseFileIsOpenedAtItsStart) {
  dir.write("title.pcx", "loose picture");
  ::mkdir(dir.file("sub").c_str(), 0777);
  dir.write("sub/Deep.Txt", "in a directory");
  Found a, b;
  ASSERT_EQ(run([&] {
              // No archive has been chosen, so the lookup goes to the directory on disk. Letter
              // case is ignored: Title.PCX opens title.pcx, and the path finds Deep.Txt.
              a = look_up("Title.PCX");
              b = look_up("sub/deep.txt");  // a path is fine for a loose file
            }),
            0);
  EXPECT_EQ(a.size, 13);
  EXPECT_EQ(a.position, 0);
  EXPECT_EQ(a.bytes, "loose picture");
  EXPECT_EQ(b.bytes, "in a directory");
}

TEST_F(Lookup, MissingLooseFileEndsWithError2) {
  dir.write(".hidden", "x");
  ::mkdir(dir.file("folder").c_str(), 0777);
  // A directory and a file whose name starts with a dot count as missing, just like a name that is
  // not there at all. The report shows the name in upper case.
  const std::pair<const char*, const char*> cases[] = {
      {"missing.pcx", "MISSING.PCX"}, {"folder", "FOLDER"}, {".hidden", ".HIDDEN"}};
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run([&] { look_up(name); }), 2);
    engine_test::expect_fatal_report(hm, "kt_checkfile", 2, "File does not exist.", shown);
  }
}

TEST_F(Lookup, CheckFile) {
  dir.write("A.TXT", "a");
  EXPECT_EQ(run([] { kt_checkfile("a.txt"); }), 0);
  EXPECT_EQ(run([] { kt_checkfile("*.TXT"); }), 0);  // any match will do
  EXPECT_EQ(run([] { kt_checkfile("*.BIN"); }), 2);
  EXPECT_EQ(run([] { kt_checkfile(""); }), 2);
  engine_test::expect_fatal_report(hm, "kt_checkfile", 2, "File does not exist.", "");
  // Two files that differ from the name in case alone, neither of it exactly:
  // the lookup's own failure, not a file said to be missing.
  dir.write("B.txt", "b");
  dir.write("b.TXT", "b");
  EXPECT_EQ(run([] { kt_checkfile("B.TXT"); }), 5);
  EXPECT_NE(hm.screen_text().find("Runtime error 5: file access denied."), std::string::npos) << hm.screen_text();
}

TEST_F(Lookup, UseWadChecksTheNameAndStoresItAsPassed) {
  dir.write("game.wad", build_wad({{"A.TXT", "a"}}));
  ASSERT_EQ(run([] {
              kt_usewad("game.wad");
              EXPECT_EQ(kt_wadname, "game.wad");
              kt_usewad("");
              EXPECT_EQ(kt_wadname, "");
              kt_usewad("game.wad");
            }),
            0);
  EXPECT_EQ(run([] {
              // A valid name goes in first, so the check after the run can tell a refused name
              // that was dropped from one that was stored. The report shows the refused name in
              // the letter case it was passed in.
              kt_usewad("game.wad");
              kt_usewad("Missing.Wad");
            }),
            2);
  engine_test::expect_fatal_report(hm, "kt_checkfile", 2, "File does not exist.", "Missing.Wad");
  EXPECT_EQ(kt_wadname, "game.wad");  // nothing stored before the check passed
}

TEST_F(Lookup, MembersAreFoundByUpperCasedNameAndRead) {
  const std::vector<Member> members = {
      {"A.TXT", "first member"}, {"TITLE.PCX", "picture bytes"}, {"EMPTY", ""}, {"README", "read me"},
      {"A.TXT", "shadowed duplicate"}};
  const std::string wad = build_wad(members);
  dir.write("GAME.WAD", wad);
  dir.write("TITLE.PCX", "the loose file is never read");
  Found title, first, empty, readme;
  ASSERT_EQ(run([&] {
              kt_usewad("GAME.WAD");
              title = look_up("title.pcx");
              first = look_up("a.txt");
              empty = look_up("Empty");
              readme = look_up("README");
            }),
            0);
  // The directory ends at 107. A.TXT takes 12 bytes and TITLE.PCX 13, so the title starts at 119,
  // and both EMPTY and README start at 132.
  const std::int64_t data = 2 + 21 * 5;
  EXPECT_EQ(title.size, 13);
  EXPECT_EQ(title.position, data + 12);
  EXPECT_EQ(title.bytes, "picture bytes");
  EXPECT_EQ(first.bytes, "first member");  // the first of two equal names wins
  EXPECT_EQ(first.position, data);
  EXPECT_EQ(empty.size, 0);
  EXPECT_EQ(empty.position, data + 25);  // the next member's offset
  EXPECT_EQ(readme.position, data + 25);
  EXPECT_EQ(readme.bytes, "read me");
}

TEST_F(Lookup, SeveralMembersOpenAtOnce) {
  dir.write("GAME.WAD", build_wad({{"ONE", "1111"}, {"TWO", "22"}}));
  std::string one, two;
  ASSERT_EQ(run([&] {
              kt_usewad("GAME.WAD");
              dos::File f1, f2;
              std::int32_t n1 = kt_searchinwad(f1, "one");
              std::int32_t n2 = kt_searchinwad(f2, "two");
              one.resize(static_cast<std::size_t>(n1));
              two.resize(static_cast<std::size_t>(n2));
              // Read in the opposite order to opening, so the contents are right only if each file
              // keeps its own position in the archive.
              dos::block_read(f2, two.data(), two.size());
              dos::block_read(f1, one.data(), one.size());
              dos::close(f1);
              dos::close(f2);
              dos::check_io();
            }),
            0);
  EXPECT_EQ(one, "1111");
  EXPECT_EQ(two, "22");
}

TEST_F(Lookup, NamesThatAreNotMembersEndWithError2) {
  dir.write("A.TXT", "loose");
  dir.write("LOOSE.TXT", "loose");
  // Three entries end at 2 + 63 = 65, the offset each of them stores. The second has size 'X', so
  // the byte right behind its full 12-character name is an X; the 13-character key ABCDEFGH.TXTX
  // would match there if the comparison ran past the name field.
  std::string long_entry = le16(3) + wad_entry(5, "a.txt", 1, 65) +  // stored in lower case
                           wad_entry(12, "ABCDEFGH.TXT", 'X', 65) + wad_entry(1, "B", 0, 65) + "d";
  dir.write("GAME.WAD", long_entry);
  const std::pair<const char*, const char*> cases[] = {
      {"a.txt", "A.TXT"},           // a member stored with lower-case letters is never found
      {"loose.txt", "LOOSE.TXT"},   // no fall-back to the loose file
      {"x/b", "X/B"},               // a path never matches
      {"abcdefgh.txtx", "ABCDEFGH.TXTX"},  // longer than 12 characters
  };
  for (const auto& [name, key] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run([&] {
                kt_usewad("GAME.WAD");
                look_up(name);
              }),
              2);
    // The error comes from kt_searchinwad and not kt_checkfile, which shows that the archive was
    // searched. It names the upper-cased key.
    engine_test::expect_fatal_report(hm, "kt_searchinwad", 2, "File does not exist.", key);
  }
}

TEST_F(Lookup, NameLengthAbove12NeverMatches) {
  // The entry claims 13 name bytes; the 13th would be the size's low byte, 'X'.
  // A reader that trusted the length would compare past the name field.
  for (int length : {13, 255}) {
    SCOPED_TRACE(length);
    // The key is made exactly as long as the length the entry claims, 13 or 255 with zeros added,
    // so comparing lengths alone would not rule the entry out.
    std::string key = "ABCDEFGH.TXTX";
    key.resize(static_cast<std::size_t>(length), 0);
    // The size is stored low byte first, which puts the 'X' directly behind the name. The offset
    // 23 is 2 + 21, the end of a directory with one entry.
    dir.write("GAME.WAD", le16(1) + wad_entry(length, "ABCDEFGH.TXT", 'X', 23) + "X");
    EXPECT_EQ(run([&] {
                kt_usewad("GAME.WAD");
                look_up(key);
              }),
              2);
  }
}

TEST_F(Lookup, ArchivesWithoutUsableDirectoryEndWithError2) {
  const std::string good = wad_entry(5, "A.TXT", 1, 100);
  // The count is a signed 16-bit number, and zero or less means that there are no entries, even
  // with a matching one right behind it. A count or directory that breaks off early ends the same
  // way, as a missing member with no error of its own. The last case keeps 20 of the 21 bytes of
  // the wanted entry.
  const std::pair<const char*, std::string> cases[] = {
      {"count 0", le16(0) + good + "a"},
      {"count -1", le16(-1) + good + "a"},
      {"count -32768", le16(-32768) + good + "a"},
      {"empty file", ""},
      {"count cut short", std::string(1, '\x01')},
      {"directory shorter than the count", le16(3) + wad_entry(1, "B", 0, 0)},
      // The wanted entry is there, but only in part: nothing is taken from it.
      {"entry cut short", le16(2) + wad_entry(1, "B", 0, 0) + good.substr(0, 20)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    dir.write("GAME.WAD", bytes);
    EXPECT_EQ(run([] {
                kt_usewad("GAME.WAD");
                look_up("a.txt");
              }),
              2);
    engine_test::expect_fatal_report(hm, "kt_searchinwad", 2, "File does not exist.", "A.TXT");
  }
}

TEST_F(Lookup, ArchiveThatCannotBeOpenedEndsWithError2) {
  dir.write("GAME.WAD", build_wad({{"A.TXT", "a"}}));
  EXPECT_EQ(run([&] {
              // The archive has to exist at this point, because kt_usewad checks for it and would
              // end the run with its own error. It is deleted afterwards, so the failure falls in
              // the lookup.
              kt_usewad("GAME.WAD");
              ::unlink(dir.file("GAME.WAD").c_str());
              look_up("a.txt");
            }),
            2);
  engine_test::expect_fatal_report(hm, "kt_searchinwad", 2, "File does not exist.", "A.TXT");
}

TEST_F(Lookup, DirectoryIsReadAfreshEachTime) {
  dir.write("GAME.WAD", build_wad({{"A.TXT", "old"}}));
  Found before, after;
  ASSERT_EQ(run([&] {
              kt_usewad("GAME.WAD");
              before = look_up("A.TXT");
              // In the new archive A.TXT is the second entry, its data moves from offset 23 to 44
              // and its size grows from 3 to 4. A directory kept from the first lookup would
              // return the wrong bytes.
              testing_support::write_file(dir.file("GAME.WAD"), build_wad({{"Z", ""}, {"A.TXT", "new!"}}));
              after = look_up("A.TXT");
            }),
            0);
  EXPECT_EQ(before.bytes, "old");
  EXPECT_EQ(after.bytes, "new!");
}

}  // namespace
