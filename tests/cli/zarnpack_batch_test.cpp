// zarnpack from the command line: the real binary as a build script runs it,
// against the interactive program on the headless machine with the same files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "tests/cli/run_tool.h"
#include "tests/support/scratch.h"
#include "tools/zarnpack/zarnpack.h"

namespace {

using testing_support::le16;
using testing_support::le32;
using testing_support::run_tool;
using testing_support::ScratchDir;
using testing_support::ToolRun;

// Each test builds a folder in a ScratchDir, runs this binary on it as a separate process and
// judges it by the exit code, the two output streams and the files it leaves. The path is worked
// out once and shared.
const std::string kZarnpack = testing_support::tool_path("zarnpack");

using testing_support::contains;

// A directory that exercises the scan: names without an 8.3 form, two names
// equal after upper-casing, a hidden file, an empty file, a subdirectory with a
// file in it (not packed), and a name without a dot.
void fill_tree(const ScratchDir& d) {
  d.write("TITLE.PCX", std::string(5000, 'p'));
  // This file and A.TXT differ in content but not in length, so if the wrong one were packed, only
  // the data bytes of the archive would show it. The pair needs a file system that tells case
  // apart.
  d.write("a.txt", "lower");
  d.write("A.TXT", "upper");
  d.write("verylongname.txt", "no 8.3 form");
  d.write("two.dots.txt", "no 8.3 form");
  d.write(".hidden", "hidden");
  d.write("EMPTY.DAT", "");
  d.write("README", "readme");
  // The folder has to exist before INNER.TXT can be written into it.
  mkdir(d.file("SUB").c_str(), 0755);
  d.write("SUB/INNER.TXT", "inside");
}

// The interactive run: the banner's key, the name typed, Enter on YES when the
// archive exists, the final Enter. Returns the screen at the final wait.
std::string pack_interactively(const ScratchDir& d, const std::string& typed, bool exists) {
  host::HeadlessMachine hm;
  hm.set_cwd(d.path());
  std::string last;
  // Each key wait overwrites the text, so what is left after the run is the screen of the last
  // one.
  hm.front.on_key_wait = [&](host::Machine& m) { last = host::screen_text(m); };
  hm.key(' ');
  hm.type(typed + "\r");
  // The queued keys must match the questions one for one. The overwrite question comes up only
  // when the archive exists; an Enter too many or too few would shift the answers that follow.
  if (exists) hm.key('\r');
  hm.key('\r');
  // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and this function
  // returns a string.
  EXPECT_EQ(hm.run(zarnpack_main), 0);
  return last;
}

// Two directories are filled alike, one for the interactive run and one for the batch run, and the
// results are compared with each other instead of with stored bytes. A change to the archive
// format that reaches both programs therefore passes here; the layout itself is pinned by the
// tests below.
TEST(ZarnpackBatch, WritesTheBytesOfTheInteractiveRun) {
  struct Case {
    const char* what;
    const char* typed;
    const char* file;        // the archive as both runs create it
    const char* old_archive; // an archive already there ("" for none)
    bool from_elsewhere;     // batch run with -C from another directory
  };
  const Case cases[] = {
      {"default extension", "game", "game.ozw", "", false},
      {"with -C", "game", "game.ozw", "", true},
      {"replacing an archive in the directory", "PACK.WAD", "PACK.WAD", "PACK.WAD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir interactive;
    ScratchDir batch;
    fill_tree(interactive);
    fill_tree(batch);
    // An empty string, not null, stands for no old archive, hence the look at the first character.
    // The file goes into both directories because it changes what both runs do: one more question
    // on the screen, one more skipped file in the scan.
    if (*c.old_archive != 0) {
      interactive.write(c.old_archive, "old archive");
      batch.write(c.old_archive, "old archive");
    }
    const std::string screen = pack_interactively(interactive, c.typed, *c.old_archive != 0);
    ToolRun r;
    if (c.from_elsewhere) {
      ScratchDir elsewhere;
      // The run starts in a third directory, which must still be empty afterwards: both the files
      // and the archive are reached through the paths given.
      r = run_tool(kZarnpack, {"-v", "-C", batch.path(), "-o", batch.file(c.typed)}, elsewhere.path());
      EXPECT_TRUE(elsewhere.list().empty());
    } else {
      r = run_tool(kZarnpack, {"-v", "-o", c.typed}, batch.path());
    }
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(batch.read(c.file), interactive.read(c.file));
    // Equal listings also catch a temporary file that one of the runs leaves behind.
    EXPECT_EQ(batch.list(), interactive.list());
    // -v lists what the interactive screen lists, and names every file left
    // out, the folder's own spelling of -C included.
    const std::string searched = c.from_elsewhere ? batch.path() : "current directory";
    // This line falls between EMPTY.DAT and README, where PACK.WAD sorts.
    const std::string old = *c.old_archive != 0 ? "zarnpack: Skipping PACK.WAD: the archive itself.\n" : "";
    // The files come in byte order: the dot first, then capitals, then small letters. So A.TXT is
    // met before a.txt and keeps the name. The count takes in packed files alone (A.TXT,
    // EMPTY.DAT, README and TITLE.PCX), whether or not an old archive was skipped.
    EXPECT_EQ(r.err, "zarnpack: Searching " + searched + " for files:\n"
                     "zarnpack: Skipping .hidden: no DOS 8.3 name.\n"
                     "zarnpack: Adding A.TXT.\n"
                     "zarnpack: Adding EMPTY.DAT.\n" + old +
                     "zarnpack: Adding README.\n"
                     "zarnpack: Skipping SUB: not a plain file (a folder).\n"
                     "zarnpack: Adding TITLE.PCX.\n"
                     "zarnpack: Skipping a.txt: same name as A.TXT after upper-casing.\n"
                     "zarnpack: Skipping two.dots.txt: no DOS 8.3 name.\n"
                     "zarnpack: Skipping verylongname.txt: no DOS 8.3 name.\n"
                     "zarnpack: 4 files found.\n");
    // The screen is searched for fragments because its wording is shorter: the line for a.txt ends
    // after "same name as A.TXT.", without the batch program's "after upper-casing".
    for (const char* line : {"Adding A.TXT.", "Adding README.", "Skipping two.dots.txt: no DOS 8.3 name.",
                             "Skipping a.txt: same name as A.TXT.", "4 files found."}) {
      EXPECT_TRUE(contains(screen, line)) << line << "\n" << screen;
    }
  }
}

TEST(ZarnpackBatch, NamedFilesArePackedInTheirOrder) {
  ScratchDir d;
  d.write("b.txt", "bb");
  mkdir(d.file("sub").c_str(), 0755);
  d.write("sub/a.txt", "a");
  // Taken as text, out/../x is just x, but the path is not simplified: the folder out has to
  // exist. 73 is EX_CANTCREAT in sysexits.h.
  const ToolRun r = run_tool(kZarnpack, {"-o", "out/../x", "b.txt", "sub/a.txt"}, d.path());
  EXPECT_EQ(r.code, 73) << "the directory out does not exist: " << r.err;
  EXPECT_TRUE(contains(r.err, "zarnpack: out/../x.ozw: cannot be created: its folder out/../ does not exist"))
      << r.err;
  const ToolRun ok = run_tool(kZarnpack, {"-o", "x", "b.txt", "sub/a.txt"}, d.path());
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  // An archive opens with a 2-byte member count and one 21-byte entry per member: 1 byte of name
  // length, 12 of name, 4 of size, 4 of offset. With two members the data starts at 2 + 42 = 44.
  const std::int64_t start = 2 + 2 * 21;
  // The name may have at most 12 characters; beyond that the unsigned 12 - name.size() wraps round
  // to a huge padding.
  auto entry = [](const std::string& name, std::int64_t size, std::int64_t offset) {
    return std::string(1, static_cast<char>(name.size())) + name + std::string(12 - name.size(), '\0') + le32(size) +
           le32(offset);
  };
  // B.TXT stays ahead of A.TXT, as on the command line and unlike the sorted scan of a folder. The
  // folder part of sub/a.txt is dropped from the member name. The two bytes of B.TXT lie at 44 and
  // A.TXT follows at 46.
  EXPECT_EQ(d.read("x.ozw"), le16(2) + entry("B.TXT", 2, start) + entry("A.TXT", 1, start + 2) + "bb" + "a");
}

TEST(ZarnpackBatch, FailuresBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  // 66 (EX_NOINPUT) stands for input that is not there or cannot serve, 64 for a request that is
  // wrong in itself. Several rows name the good HERE.TXT ahead of the bad operand, so a program
  // that wrote as it went would leave an archive behind and fail the checks after the run.
  const Case cases[] = {
      {"missing file", {"-o", "x", "HERE.TXT", "GONE.TXT"}, 66, "zarnpack: GONE.TXT: no such file"},
      {"two names of another case, none exact", {"-o", "x", "two.txt"}, 66,
       "zarnpack: two.txt: no file has this very name, and 2 differ from it in case alone: TWO.TXT and Two.txt"},
      {"a directory", {"-o", "x", "HERE.TXT", "DIR"}, 66, "zarnpack: DIR: a folder, not a file"},
      {"no 8.3 name", {"-o", "x", "longer-than-8.txt"}, 64, "longer-than-8.txt: no DOS 8.3 name"},
      {"the same member twice", {"-o", "x", "HERE.TXT", "DIR/here.txt"}, 64,
       "DIR/here.txt: same member name HERE.TXT as HERE.TXT"},
      {"the archive itself", {"-o", "OLD.OZW", "HERE.TXT", "OLD.OZW"}, 64,
       "zarnpack: OLD.OZW: the archive being written, which cannot be packed into itself"},
      {"nothing to pack", {"-C", "EMPTY", "-o", "x"}, 66, "zarnpack: nothing to pack: EMPTY holds no files"},
      {"no such directory", {"-C", "NOWHERE", "-o", "x"}, 66, "NOWHERE: no such directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    d.write("HERE.TXT", "here");
    // two.txt matches neither this name nor Two.txt exactly and both of them without regard to
    // case, so there is no ground for choosing one.
    d.write("TWO.TXT", "two");
    d.write("Two.txt", "two");
    d.write("longer-than-8.txt", "x");
    d.write("OLD.OZW", "the old archive");
    mkdir(d.file("DIR").c_str(), 0755);
    // Another folder and another case, yet the same member name once the folder is dropped and the
    // rest upper-cased.
    d.write("DIR/here.txt", "here too");
    mkdir(d.file("EMPTY").c_str(), 0755);
    const ToolRun r = run_tool(kZarnpack, c.args, d.path());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(d.exists("x.ozw"));
    // Guards against the archive landing in the folder given with -C rather than in the working
    // directory.
    EXPECT_FALSE(d.exists("EMPTY/x.ozw"));
    // Checked for every row, but it matters most where -o names OLD.OZW: the refusal has to come
    // before the old archive is opened for writing.
    EXPECT_EQ(d.read("OLD.OZW"), "the old archive");
  }
}

TEST(ZarnpackBatch, ListAndExtractRoundTripEveryMember) {
  ScratchDir src;
  // 70000 does not fit in 16 bits, so a size cut to two bytes would show in the listing and in the
  // extracted file.
  src.write("TITLE.PCX", std::string(70000, 't'));
  src.write("EMPTY.DAT", "");
  src.write("LEVEL1.MAP", "map data");
  src.write("README", "readme");
  ScratchDir work;
  // -C says where the files are read, not where the archive goes: game.ozw is created in work,
  // where the next run finds it.
  ASSERT_EQ(run_tool(kZarnpack, {"-C", src.path(), "-o", "game"}, work.path()).code, 0);

  const ToolRun list = run_tool(kZarnpack, {"-l", "game.ozw"}, work.path());
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.err, "");
  // Four entries put the first data byte at 2 + 84 = 86.
  const std::int64_t data = 2 + 4 * 21;
  // Name to the left in 12 columns, size and offset to the right in 10 each. A row takes 35
  // characters with its newline, well within the buffer.
  auto row = [](const char* name, long size, long offset) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-12s %10ld %10ld\n", name, size, offset);
    return std::string(buf);
  };
  // Members are in name order, not in the order the files were made. EMPTY.DAT holds no bytes, so
  // LEVEL1.MAP starts at the same offset, 86; README follows at 94 and TITLE.PCX at 100, and the
  // archive ends at 70086.
  EXPECT_EQ(list.out, row("EMPTY.DAT", 0, data) + row("LEVEL1.MAP", 8, data) + row("README", 6, data + 8) +
                          row("TITLE.PCX", 70000, data + 14) + "4 members, 70014 bytes, archive " +
                          std::to_string(data + 70014) + " bytes\n");

  ScratchDir all;
  const ToolRun x = run_tool(kZarnpack, {"-v", "-x", work.file("game.ozw"), "-C", all.path()}, work.path());
  ASSERT_EQ(x.code, 0) << x.err;
  // The listings can be equal only because the source names are upper case already; members are
  // stored that way.
  EXPECT_EQ(all.list(), src.list());
  for (const std::string& name : src.list()) EXPECT_EQ(all.read(name), src.read(name)) << name;
  EXPECT_TRUE(contains(x.err, "zarnpack: Extracted TITLE.PCX.\n")) << x.err;

  // Named members, as the engine finds them: the request upper-cased.
  ScratchDir some;
  const ToolRun named = run_tool(kZarnpack, {"-x", work.file("game.ozw"), "-C", some.path(), "readme"}, work.path());
  ASSERT_EQ(named.code, 0) << named.err;
  // A named member is extracted alone, under its stored name and not as it was typed.
  EXPECT_EQ(some.list(), std::vector<std::string>{"README"});
  EXPECT_EQ(some.read("README"), "readme");
  const ToolRun missing = run_tool(kZarnpack, {"-x", work.file("game.ozw"), "-C", some.path(), "NOPE"}, work.path());
  EXPECT_EQ(missing.code, 66);
  EXPECT_TRUE(contains(missing.err, "no member NOPE")) << missing.err;
}

// Names from the shell are UTF-8 and the programs' are code page 437: the
// archive gets its UTF-8 name on disk and code-page member names, as the
// interactive program gives them; a name the code page cannot spell is a usage
// error.
TEST(ZarnpackBatch, NamesOutsideAsciiCrossTheCodePage) {
  ScratchDir d;
  d.write("caf\xc3\xa9.txt", "coffee");  // café.txt
  d.write("plain.txt", "plain");
  const ToolRun r = run_tool(kZarnpack, {"-v", "-o", "r\xc3\xa9sum\xc3\xa9"}, d.path());  // résumé
  ASSERT_EQ(r.code, 0) << r.err;
  // Upper-casing touches the ASCII letters alone: the é stays small although code page 437 has a
  // capital one.
  EXPECT_TRUE(contains(r.err, "zarnpack: Adding CAF\xc3\xa9.TXT.\n")) << r.err;
  const std::string archive = d.read("r\xc3\xa9sum\xc3\xa9.ozw");
  // Stops the test before substr, which throws when its start lies past the end of a short string.
  ASSERT_GE(archive.size(), 2u + 2 * 21);
  // Skips the 2-byte count and reads the length byte and the name. The length is 8 because é is
  // the single byte 82 in code page 437, against two bytes in UTF-8. The literal is split after
  // \x08 because C, A and F are hex digits and would be taken into the escape.
  EXPECT_EQ(archive.substr(2, 9), std::string("\x08" "CAF\x82.TXT", 9));

  ScratchDir out;
  ASSERT_EQ(run_tool(kZarnpack, {"-x", d.file("r\xc3\xa9sum\xc3\xa9.ozw"), "-C", out.path(), "caf\xc3\xa9.txt"},
                     d.path()).code, 0);
  EXPECT_EQ(out.list(), std::vector<std::string>{"CAF\xc3\xa9.TXT"});
  // The listing spells the member as -x writes it, in its 12 columns.
  const ToolRun l = run_tool(kZarnpack, {"-l", "r\xc3\xa9sum\xc3\xa9.ozw"}, d.path());
  ASSERT_EQ(l.code, 0) << l.err;
  // The padding counts characters, not bytes: the name fills 8 of its 12 columns though it has 9
  // bytes in UTF-8. 44 is the data start after two entries.
  EXPECT_EQ(l.out.substr(0, l.out.find('\n')), "CAF\xc3\xa9.TXT              6         44");

  const ToolRun bad = run_tool(kZarnpack, {"-o", "\xe6\x97\xa5"}, d.path());  // a CJK character
  EXPECT_EQ(bad.code, 64);
  EXPECT_TRUE(contains(bad.err, "code page 437")) << bad.err;
}

// Every file of the folder that is not packed is named on stderr with why,
// -v or not, spelled as the host has it; the run still packs the rest.
TEST(ZarnpackBatch, EveryFileLeftOutIsNamed) {
  struct Case {
    const char* what;
    // Adds the one thing to be left out; KEEP.TXT is already in the folder when it runs, which the
    // collision row relies on.
    std::function<void(const ScratchDir&)> make;
    const char* line;
  };
  // Names are printed so that the line stays readable: valid UTF-8 as it is, a stray byte or a
  // control character as an escape such as \xE9 or \x1B. The row with GAME.OZW shows that the
  // archive is recognised in another case too, as the run asks for game.ozw.
  const Case cases[] = {
      {"no 8.3 name", [](const ScratchDir& d) { d.write("PROVENANCE.md", "x"); },
       "Skipping PROVENANCE.md: no DOS 8.3 name."},
      {"a hidden file", [](const ScratchDir& d) { d.write(".gitignore", "x"); }, "Skipping .gitignore: no DOS 8.3 name."},
      {"a name the code page lacks", [](const ScratchDir& d) { d.write("\xe6\x97\xa5.txt", "x"); },
       "Skipping \xe6\x97\xa5.txt: no DOS 8.3 name."},
      {"a name that is not UTF-8", [](const ScratchDir& d) { d.write("caf\xe9.txt", "x"); },
       "Skipping caf\\xE9.txt: no DOS 8.3 name."},
      {"a control character", [](const ScratchDir& d) { d.write("A\x1b[2J.TXT", "x"); },
       "Skipping A\\x1B[2J.TXT: no DOS 8.3 name."},
      {"collides after upper-casing", [](const ScratchDir& d) { d.write("keep.txt", "x"); },
       "Skipping keep.txt: same name as KEEP.TXT after upper-casing."},
      {"2 GiB or more",
       [](const ScratchDir& d) {
         d.write("HUGE.DAT", "");
         // 2 to the 31st is 2147483648, one more than a signed 32-bit size can hold. truncate
         // makes the file sparse, so it costs next to no disk space. A failed ASSERT leaves this
         // lambda only, and the test body carries on.
         ASSERT_EQ(truncate(d.file("HUGE.DAT").c_str(), std::int64_t{1} << 31), 0);
       },
       "Skipping HUGE.DAT: 2 GiB or larger."},
      {"the archive itself", [](const ScratchDir& d) { d.write("GAME.OZW", "the old archive"); },
       "Skipping GAME.OZW: the archive itself."},
      {"the program itself", [](const ScratchDir& d) { d.write("ZARNPACK.EXE", "x"); },
       "Skipping ZARNPACK.EXE: the program itself."},
      {"a folder", [](const ScratchDir& d) { mkdir(d.file("SUB").c_str(), 0755); },
       "Skipping SUB: not a plain file (a folder)."},
      {"a FIFO", [](const ScratchDir& d) { mkfifo(d.file("PIPE").c_str(), 0644); },
       "Skipping PIPE: not a plain file (a FIFO, a device or a socket)."},
      {"a link to nothing", [](const ScratchDir& d) { ASSERT_EQ(symlink("GONE", d.file("LINK").c_str()), 0); },
       "Skipping LINK: a symbolic link that leads to no file."},
      {"a link in a loop", [](const ScratchDir& d) { ASSERT_EQ(symlink("LOOP", d.file("LOOP").c_str()), 0); },
       "Skipping LOOP: a symbolic link that leads to no file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    d.write("KEEP.TXT", "kept");
    c.make(d);
    const ToolRun r = run_tool(kZarnpack, {"-o", "game.ozw"}, d.path());
    ASSERT_EQ(r.code, 0) << r.err;
    // Run without -v, so the whole of stderr has to be this one line: nothing about KEEP.TXT, no
    // searching line and no count.
    EXPECT_EQ(r.err, "zarnpack: " + std::string(c.line) + "\n");
    // An old archive keeps its stored name, as on DOS.
    const ToolRun l = run_tool(kZarnpack, {"-l", d.exists("game.ozw") ? "game.ozw" : "GAME.OZW"}, d.path());
    // The first word of the listing is the name of the first member.
    EXPECT_EQ(l.out.substr(0, l.out.find(' ')), "KEEP.TXT") << "the rest is packed: " << l.out;
  }
}

TEST(ZarnpackBatch, NothingToPackSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> make;
    const char* why;
  };
  // The three reasons are told apart because each calls for something different from the user. A
  // folder such as SUB counts as a file left out, not as an empty directory.
  const Case cases[] = {
      {"an empty folder", [](const ScratchDir&) {}, "nothing to pack: IN holds no files"},
      {"only the archive", [](const ScratchDir& d) { d.write("IN/GAME.OZW", "the old archive"); },
       "nothing to pack: the only file in IN is the archive itself"},
      {"only files left out",
       [](const ScratchDir& d) {
         d.write("IN/PROVENANCE.md", "x");
         mkdir(d.file("IN/SUB").c_str(), 0755);
       },
       "nothing to pack: every file in IN was left out (see above)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    // Made before the row's own function runs, since that writes into IN.
    mkdir(d.file("IN").c_str(), 0755);
    c.make(d);
    const std::vector<std::string> before = testing_support::list_dir(d.file("IN"));
    // The archive path is taken from the working directory, not from -C, so it has to repeat IN to
    // lie among the files scanned.
    const ToolRun r = run_tool(kZarnpack, {"-C", "IN", "-o", "IN/GAME.OZW"}, d.path());
    EXPECT_EQ(r.code, 66);
    EXPECT_TRUE(contains(r.err, std::string("zarnpack: ") + c.why + "\n")) << r.err;
    // Compares names: no archive has appeared where there was none, and an old one is still there.
    EXPECT_EQ(testing_support::list_dir(d.file("IN")), before);
  }
}

// A host name as the archive's member name spells it.
std::string dos_case(std::string name) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 7F can be.
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name;
}

// Builds an entry that may lie. With length left at -1 the length byte is the true one; any other
// value is stored as given, so 13 can stand before a field of 12 name bytes. The entry comes out
// at 21 bytes whatever the name, which keeps the offsets worked out in the tables right.
std::string raw_entry(const std::string& name, std::int64_t size, std::int64_t offset, int length = -1) {
  std::string e(1, static_cast<char>(length < 0 ? static_cast<int>(name.size()) : length));
  e += name.substr(0, 12);
  // min keeps the unsigned subtraction from wrapping when the name is longer than its field.
  e += std::string(12 - std::min<std::size_t>(12, name.size()), '\0');
  return e + le32(size) + le32(offset);
}

TEST(ZarnpackBatch, DamagedArchivesAreRefusedWithoutReadingPastThem) {
  struct Case {
    const char* what;
    std::string bytes;
    // 0 where the directory is sound and only a name is unfit for a file: such an archive can
    // still be looked at.
    int list_code;  // -l
    int extract_code;  // -x: also refuses names that cannot be files
  };
  // First byte after a directory of one entry, 23; with two entries the data starts at one + 21 =
  // 44.
  const std::int64_t one = 2 + 21;
  // A count of 1000 would need 21002 bytes of directory in a file of 23. In the row "offset
  // wraps", offset plus size is 4294967294, which turns negative in signed 32-bit arithmetic and
  // would then pass for a small end. In the gap row A holds byte 44 and B byte 46, leaving 45 to
  // nobody; in the shared row A holds 44 and 45 and B claims 45 again. The names A and a clash
  // because member names are compared without regard to case.
  const Case cases[] = {
      {"empty file", "", 65, 65},
      {"one byte", "\x01", 65, 65},
      {"negative count", le16(-1), 65, 65},
      {"count beyond the file", le16(1000) + raw_entry("A", 0, 0), 65, 65},
      {"name length 0", le16(1) + raw_entry("", 0, one), 65, 65},
      {"name length 13", le16(1) + raw_entry("ABCDEFGHIJKL", 0, one, 13), 65, 65},
      {"negative size", le16(1) + raw_entry("A", -5, one), 65, 65},
      {"offset inside the directory", le16(1) + raw_entry("A", 1, 3) + "x", 65, 65},
      {"member past the end", le16(1) + raw_entry("A", 0x7FFFFFFF, one) + "x", 65, 65},
      {"offset wraps", le16(1) + raw_entry("A", 0x7FFFFFFF, 0x7FFFFFFF) + "x", 65, 65},
      {"path in a name", le16(1) + raw_entry("../EVIL", 1, one) + "x", 0, 65},
      {"separator in a name", le16(1) + raw_entry("A/B", 1, one) + "x", 0, 65},
      {"backslash in a name", le16(1) + raw_entry("A\\B", 1, one) + "x", 0, 65},
      {"control character", le16(1) + raw_entry("A\x1b[2J", 1, one) + "x", 0, 65},
      {"same name twice", le16(2) + raw_entry("A", 1, one + 21) + raw_entry("a", 1, one + 22) + "xy", 0, 65},
      // The directory and the members account for every byte, once.
      {"a file of zeros", std::string(4096, '\0'), 65, 65},
      {"bytes after the last member", le16(1) + raw_entry("A", 1, one) + "xtail", 65, 65},
      {"a gap between members", le16(2) + raw_entry("A", 1, one + 21) + raw_entry("B", 1, one + 23) + "x-y", 65, 65},
      {"a gap before the first member", le16(1) + raw_entry("A", 1, one + 1) + "-x", 65, 65},
      {"two members share bytes", le16(2) + raw_entry("A", 2, one + 21) + raw_entry("B", 1, one + 22) + "xy", 65, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    d.write("BAD.WAD", c.bytes);
    // OUT has to exist so that -x fails on the archive and not on a missing folder. It also gives
    // ../EVIL somewhere to escape from: that member would land beside OUT, in d.
    mkdir(d.file("OUT").c_str(), 0755);
    const ToolRun l = run_tool(kZarnpack, {"-l", "BAD.WAD"}, d.path());
    EXPECT_EQ(l.code, c.list_code) << l.err;
    if (c.list_code != 0) {
      // The directory is checked as a whole before the first row is printed, so a damaged archive
      // yields no partial listing.
      EXPECT_EQ(l.out, "");
      EXPECT_TRUE(contains(l.err, "zarnpack: ") && contains(l.err, "BAD.WAD: damaged archive")) << l.err;
    } else {
      EXPECT_EQ(l.out.find('\x1b'), std::string::npos) << "control characters are shown escaped";
    }
    const ToolRun x = run_tool(kZarnpack, {"-x", "BAD.WAD", "-C", "OUT"}, d.path());
    EXPECT_EQ(x.code, c.extract_code) << x.err;
    // Nothing written anywhere: not in OUT, not beside it.
    EXPECT_EQ(d.list(), (std::vector<std::string>{"BAD.WAD", "OUT"}));
    EXPECT_TRUE(std::filesystem::is_empty(d.file("OUT")));
  }
}

// An archive whose directory does not account for every byte of the file is
// damaged, and the message says where: the offsets of the bytes in no member
// (or in two). A file of zeros as large as the (4 GiB, sparse) is such
// an archive: no member, and every byte after the count in none.
TEST(ZarnpackBatch, BytesNoMemberHoldsAreNamedByTheirOffsets) {
  const std::int64_t one = 2 + 21;
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> make;
    const char* problem;
  };
  // Offsets count from 0 and both ends are included. The zeros run to 4294967295, and the 2 bytes
  // of the count are taken off the total. In the tail row A is byte 23, so "tail" is 24 to 27. In
  // the overlap row A holds 44 and 45 and B holds 45 and 46, so one byte is claimed twice; entries
  // are numbered from 1.
  const Case cases[] = {
      {"4 GiB of zeros",
       [](const ScratchDir& d) {
         d.write("BAD.WAD", "");
         ASSERT_EQ(truncate(d.file("BAD.WAD").c_str(), std::int64_t{1} << 32), 0);
       },
       "bytes 2 to 4294967295 (4294967294) are in no member"},
      {"a tail", [&](const ScratchDir& d) { d.write("BAD.WAD", le16(1) + raw_entry("A", 1, one) + "xtail"); },
       "bytes 24 to 27 (4) are in no member"},
      {"an overlap",
       [&](const ScratchDir& d) {
         d.write("BAD.WAD", le16(2) + raw_entry("A", 2, one + 21) + raw_entry("B", 2, one + 22) + "xyz");
       },
       "bytes 45 to 45 (1) are in two members (entries 1 and 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    c.make(d);
    // Both modes must give the very same message.
    for (const char* mode : {"-l", "-x"}) {
      SCOPED_TRACE(mode);
      const ToolRun r = run_tool(kZarnpack, {mode, "BAD.WAD"}, d.path());
      EXPECT_EQ(r.code, 65);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("zarnpack: BAD.WAD: damaged archive: ") + c.problem + "\n");
      // The archive is still the only file, so -x extracted no member before it gave up.
      EXPECT_EQ(d.list(), std::vector<std::string>{"BAD.WAD"});
    }
  }
}

// -x writes every member as a plain file of the folder: a symbolic link there
// of a member's name (in any case) is replaced, and what it named, inside the
// folder or out, stays as it was.
TEST(ZarnpackBatch, ExtractionReplacesLinksInTheFolderAndLeavesWhatTheyName) {
  ScratchDir src;
  src.write("README", "readme");
  src.write("MAP.DAT", "map data");
  ScratchDir work;
  // Packed once and only read by the rows below.
  ASSERT_EQ(run_tool(kZarnpack, {"-C", src.path(), "-o", "game"}, work.path()).code, 0);
  struct Case {
    const char* what;
    const char* link;  // in OUT
    // A symbolic link is resolved from the folder it lies in, so ../OUTSIDE is the file next to
    // OUT, and SUB is OUT/SUB.
    const char* to;
  };
  const Case cases[] = {
      {"a link to a file outside", "README", "../OUTSIDE"},
      {"a link of another case", "readme", "../OUTSIDE"},
      {"a link to a file beside it", "MAP.DAT", "OTHER.DAT"},
      {"a link to nothing", "README", "GONE"},
      {"a link to a folder", "README", "SUB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    d.write("OUTSIDE", "outside");
    ASSERT_EQ(mkdir(d.file("OUT").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(d.file("OUT/SUB").c_str(), 0755), 0);
    d.write("OUT/OTHER.DAT", "other");
    // Placed before the extraction, under the name of a member, so that opening that name for
    // writing would follow the link and change its target.
    ASSERT_EQ(symlink(c.to, d.file(std::string("OUT/") + c.link).c_str()), 0);
    const ToolRun r = run_tool(kZarnpack, {"-x", work.file("game.ozw"), "-C", "OUT"}, d.path());
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st{};
    // lstat looks at the entry itself; stat would follow a link that had survived and report the
    // plain file behind it.
    ASSERT_EQ(lstat(d.file(std::string("OUT/") + c.link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
    // The replaced entry keeps the spelling it had on disk, so a link called readme becomes a file
    // readme with the contents of README. dos_case gives the name to look up in src.
    EXPECT_EQ(d.read(std::string("OUT/") + c.link), src.read(dos_case(c.link)));
    EXPECT_EQ(d.read("OUTSIDE"), "outside");
    EXPECT_EQ(d.read("OUT/OTHER.DAT"), "other");
    // With the link to SUB, a member must not be written into the folder it led to.
    EXPECT_TRUE(testing_support::list_dir(d.file("OUT/SUB")).empty());
    const std::vector<std::string> others = {"OTHER.DAT", "SUB"};
    // The link's name and the other member, whichever that is. For readme the folder ends up with
    // MAP.DAT, OTHER.DAT, SUB and readme: a second file README would fail here, and so would a
    // GONE created through the dangling link.
    std::vector<std::string> expected = {c.link, std::string(c.link) == "MAP.DAT" ? "README" : "MAP.DAT"};
    expected.insert(expected.end(), others.begin(), others.end());
    // The lists are compared element by element, and capitals sort before small letters.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testing_support::list_dir(d.file("OUT")), expected);
  }
}

}  // namespace
