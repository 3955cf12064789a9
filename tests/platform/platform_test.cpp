// The host layer on the headless machine: the console's window and scrolling,
// files with DOS meaning, the run time's I/O result, the heap, BIOS and ports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "platform/heap.h"
#include "tests/platform/on_machine.h"
#include "tests/support/scratch.h"

namespace {

namespace con = host::console;
namespace dos = host::dos;
using host::HeadlessMachine;
using testing_support::ScratchDir;

using testing_support::OnMachine;

using Console = OnMachine;

TEST_F(Console, PowerOnState) {
  EXPECT_EQ(hm.m.video_mode, 3);
  EXPECT_EQ(hm.m.equipment_word & 0x30, 0x20);
  EXPECT_EQ(hm.char_at(1, 1), ' ');
  EXPECT_EQ(hm.attr_at(80, 25), 0x07);
  EXPECT_EQ(con::where_x(), 1);
  EXPECT_EQ(con::where_y(), 1);
  hm.set_monochrome(true);
  EXPECT_EQ(hm.m.equipment_word & 0x30, 0x30);
  EXPECT_EQ(hm.m.display_code, 7);
}

TEST_F(Console, WindowWrapsAndScrollsInsideItself) {
  con::set_window(6, 4, 10, 5);  // 5 columns, 2 rows
  con::set_attr(0x30);
  con::write("ABCDEFG");  // wraps after E
  EXPECT_EQ(hm.row_text(4).substr(5, 5), "ABCDE");
  EXPECT_EQ(hm.row_text(5).substr(5, 2), "FG");
  con::write_line();
  con::write("XY");  // past the bottom row: scrolls
  EXPECT_EQ(hm.row_text(4).substr(5, 5), "FG   ");
  EXPECT_EQ(hm.row_text(5).substr(5, 5), "XY   ");
  EXPECT_EQ(hm.attr_at(10, 5), 0x30);  // the new row is blank in the current attribute
  EXPECT_EQ(hm.char_at(5, 4), ' ');    // nothing outside the window moved
  EXPECT_EQ(hm.char_at(11, 5), ' ');
  EXPECT_EQ(con::where_x(), 3);
  EXPECT_EQ(con::where_y(), 2);
  con::go_to(6, 1);  // outside: ignored
  EXPECT_EQ(con::where_x(), 3);
  con::write("\b\bZ");
  EXPECT_EQ(hm.row_text(5).substr(5, 2), "ZY");
}

TEST_F(Console, AttributeNibbles) {
  con::set_attr(0x07);
  con::set_text_color(14);
  con::set_background(1);
  EXPECT_EQ(con::attr(), 0x1E);
  con::set_background(9);  // only bits 4-6
  EXPECT_EQ(con::attr(), 0x1E);
  con::set_text_color(16 + 4);  // blink plus red
  EXPECT_EQ(con::attr(), 0x94);
  con::set_window(1, 1, 3, 2);
  con::clear();
  EXPECT_EQ(hm.attr_at(3, 2), 0x94);
  EXPECT_EQ(hm.attr_at(4, 2), 0x07);
}

TEST_F(Console, LineInputEchoesAndIgnoresExtendedKeys) {
  hm.type("ab");
  hm.ext(72);
  hm.type("c\bd\r");
  EXPECT_EQ(con::read_line(127), "abd");
  EXPECT_EQ(hm.row_text(1).substr(0, 4), "abd ");
  EXPECT_EQ(con::where_y(), 2);
  EXPECT_THROW(con::read_key(), host::ScriptExhausted);
}

using DosFiles = OnMachine;

// Creates (or replaces) name with data through the DOS calls.
void write_through_dos(const char* name, std::string_view data) {
  dos::File w;
  dos::assign(w, name);
  dos::rewrite(w);
  dos::block_write(w, data.data(), data.size());
  dos::close(w);
}

TEST_F(DosFiles, NamesAreCaseInsensitiveExactFirst) {
  dir.write("game.dat", "lower");
  dir.write("GAME.DAT", "upper");
  dir.write("Only.Txt", "only");
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file is opened
    int error;
  } cases[] = {{"game.dat", "lower", 0},
               {"GAME.DAT", "upper", 0},
               {"ONLY.TXT", "only", 0},
               // Neither exact: two files DOS could not tell apart, and no guess between them.
               {"Game.Dat", nullptr, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::File f;
    dos::assign(f, c.name);
    dos::reset(f);
    ASSERT_EQ(dos::io_result(), c.error);
    if (c.content == nullptr) {
      EXPECT_FALSE(f.is_open());
      continue;
    }
    char buf[16] = {};
    std::size_t n = dos::block_read(f, buf, 5);
    dos::io_result();
    EXPECT_EQ(std::string(buf, n), c.content);
    dos::close(f);
  }
  // Replacing an existing file truncates the entry that is there.
  write_through_dos("only.txt", "new");
  EXPECT_EQ(dos::io_result(), 0);
  EXPECT_EQ(dir.read("Only.Txt"), "new");
  EXPECT_FALSE(dir.exists("only.txt"));
}

// A directory's names are remembered between lookups; what this program creates
// and what others change there later are both seen.
TEST_F(DosFiles, LookupsSeeTheDirectoryAsItIsNow) {
  dir.write("Only.Txt", "only");
  auto settle = [] { usleep(30'000); };  // longer than a tick of a coarse file-system clock
  auto content_of = [](const char* name) {
    dos::File f;
    dos::assign(f, name);
    dos::reset(f);
    if (int e = dos::io_result(); e != 0) return "error " + std::to_string(e);
    char buf[16] = {};
    std::size_t n = dos::block_read(f, buf, sizeof buf);
    dos::io_result();
    dos::close(f);
    return std::string(buf, n);
  };
  settle();
  EXPECT_EQ(content_of("ONLY.TXT"), "only");
  write_through_dos("new.dat", "ours");
  ASSERT_EQ(dos::io_result(), 0);
  EXPECT_EQ(content_of("NEW.DAT"), "ours");
  settle();
  dir.write("Late.Txt", "late");
  EXPECT_EQ(content_of("LATE.TXT"), "late");
  // A file created under a name someone else has just given a file in another
  // case replaces that file, however well the directory was known before.
  settle();
  EXPECT_EQ(content_of("LATE.TXT"), "late");
  dir.write("Other.Txt", "theirs");
  write_through_dos("OTHER.TXT", "mine");
  ASSERT_EQ(dos::io_result(), 0);
  EXPECT_EQ(dir.read("Other.Txt"), "mine");
  EXPECT_FALSE(dir.exists("OTHER.TXT"));
  settle();
  ASSERT_EQ(unlink((dir.path() + "/Only.Txt").c_str()), 0);
  EXPECT_EQ(content_of("ONLY.TXT"), "error 2");
}

TEST_F(DosFiles, OpenErrors) {
  ASSERT_EQ(mkdir(dir.file("SUB").c_str(), 0755), 0);
  dir.write("SUB/IN.TXT", "in");
  struct Case {
    const char* name;
    int error;
  } cases[] = {{"MISSING.TXT", 2}, {"NOPE/IN.TXT", 3}, {"C:IN.TXT", 3}, {"SUB", 5},
               {"sub\\in.txt", 0}, {"sub/IN.TXT", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::File f;
    dos::assign(f, c.name);
    dos::reset(f);
    EXPECT_EQ(dos::io_result(), c.error);
  }
  dos::File f;
  dos::close(f);
  EXPECT_EQ(dos::io_result(), 103);
}

TEST_F(DosFiles, FirstErrorWinsAndShortReadsAre100) {
  dir.write("SHORT.BIN", "abc");
  dos::File f;
  dos::assign(f, "SHORT.BIN");
  dos::reset(f);
  char buf[8];
  EXPECT_EQ(dos::block_read(f, buf, 8), 3u);
  EXPECT_EQ(dos::pending_error(), 100);
  dos::File g;
  dos::assign(g, "MISSING");
  dos::reset(g);  // error 2 comes second and is lost
  EXPECT_EQ(dos::io_result(), 100);
  EXPECT_EQ(dos::io_result(), 0);
  dos::seek(f, 1);
  EXPECT_EQ(dos::block_read(f, buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "bc");
  EXPECT_EQ(dos::file_size(f), 3);
  EXPECT_EQ(dos::io_result(), 0);
}

// The size asked right after the open is what the open saw; once reading has
// begun it is the file's size as it is now.
TEST_F(DosFiles, SizeIsTheOpensUntilReadingBegins) {
  dir.write("GROWS.DAT", "abc");
  dos::File f;
  dos::assign(f, "GROWS.DAT");
  dos::reset(f);
  ASSERT_EQ(dos::io_result(), 0);
  dir.write("GROWS.DAT", "abcdef");  // written over in place by someone else
  EXPECT_EQ(dos::file_size(f), 3);
  char buf[8];
  EXPECT_EQ(dos::block_read(f, buf, 2), 2u);
  EXPECT_EQ(dos::file_size(f), 6);
  dos::seek(f, 0);
  EXPECT_EQ(dos::file_size(f), 6);
  EXPECT_EQ(dos::io_result(), 0);
  dos::close(f);
}

TEST_F(DosFiles, PendingErrorEndsTheProgramAtTheNextCheckedOperation) {
  HeadlessMachine run;
  run.set_cwd(dir.path());
  int code = run.run([] {
    dos::File f;
    dos::assign(f, "MISSING.DAT");
    dos::reset(f);  // unchecked: stays pending
    con::write("partial");
    dos::check_io();
    con::write_line("never");
  });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(run.row_text(1).substr(0, 7), "partial");
  EXPECT_EQ(run.row_text(2).substr(0, 36), "Runtime error 2: file not found.    ");
  EXPECT_EQ(run.screen_text().find("never"), std::string::npos);
}

TEST_F(DosFiles, LargeFilesCopyThroughSmallBlocks) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>(i * 7));
  dir.write("BIG.BIN", data);
  dos::File in;
  dos::File out;
  dos::assign(in, "BIG.BIN");
  dos::reset(in);
  dos::assign(out, "COPY.BIN");
  dos::rewrite(out);
  char block[2048];
  std::size_t left = data.size();
  while (left > 0) {
    std::size_t n = left < sizeof block ? left : sizeof block;
    ASSERT_EQ(dos::block_read(in, block, n), n);
    dos::block_write(out, block, n);
    left -= n;
  }
  dos::close(in);
  dos::close(out);
  EXPECT_EQ(dos::io_result(), 0);
  EXPECT_EQ(dir.read("COPY.BIN"), data);
}

// copy_data gives the bytes and errors of a block_read followed by a
// block_write, whether the kernel copies (no fault hook) or the two operations do
// (a hook watching them).
TEST_F(DosFiles, CopyDataIsAReadThenAWrite) {
  std::string data;
  // Larger than what the kernel moves in one pass (a megabyte), and no multiple of a page.
  for (int i = 0; i < 2600000; ++i) data.push_back(static_cast<char>(i * 13 + i / 4099));
  dir.write("SRC.BIN", data);
  struct Case {
    const char* what;
    bool hooked;
    std::size_t first, second;  // two copies, after a 5-byte header written before
  } cases[] = {{"kernel, in two parts", false, 1000, 2599000},
               {"kernel, asks past the end", false, 2000000, 1500000},
               {"kernel, a small part then less than a pass", false, 7, 300000},
               {"hooked, in two parts", true, 1000, 2599000},
               {"hooked, asks past the end", true, 2000000, 1500000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hm.m.dos.fault = nullptr;
    if (c.hooked) {
      hm.m.dos.fault = [](host::FileOp, const std::string&, std::uint64_t, std::size_t, std::size_t*) { return 0; };
    }
    dos::File in;
    dos::File out;
    dos::assign(in, "SRC.BIN");
    dos::reset(in);
    dos::assign(out, "DST.BIN");
    dos::rewrite(out);
    dos::block_write(out, "head:", 5);
    const std::size_t a = dos::copy_data(in, out, c.first);
    EXPECT_EQ(dos::io_result(), 0);
    const std::size_t b = dos::copy_data(in, out, c.second);
    const bool short_read = c.first + c.second > data.size();
    EXPECT_EQ(dos::io_result(), short_read ? 100 : 0);
    EXPECT_EQ(a + b, std::min(c.first + c.second, data.size()));
    EXPECT_EQ(dos::file_pos(in), static_cast<std::int64_t>(a + b));
    EXPECT_EQ(dos::file_pos(out), static_cast<std::int64_t>(5 + a + b));
    dos::block_write(out, ":tail", 5);
    dos::close(in);
    dos::close(out);
    EXPECT_EQ(dos::io_result(), 0);
    EXPECT_EQ(dir.read("DST.BIN"), "head:" + data.substr(0, a + b) + ":tail");
  }
  hm.m.dos.fault = nullptr;
}

using DirSearch = OnMachine;

TEST_F(DirSearch, ListsOrdinaryFilesInByteOrderWithDosNames) {
  dir.write("b.txt", "bb");
  dir.write("A.TXT", "a");
  dir.write("README", "r");
  dir.write(".hidden", "h");
  dir.write("toolongname.txt", "t");
  ASSERT_EQ(mkdir(dir.file("SUB").c_str(), 0755), 0);
  ASSERT_EQ(symlink("A.TXT", dir.file("LINK.TXT").c_str()), 0);
  std::vector<std::string> names;
  std::vector<bool> dos_form;
  dos::SearchRec rec;
  for (bool ok = dos::find_first("*.*", 0, rec); ok; ok = dos::find_next(rec)) {
    names.push_back(rec.name);
    dos_form.push_back(rec.has_83_form);
  }
  EXPECT_EQ(rec.dos_error, 18);
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "LINK.TXT", "README", "B.TXT", "TOOLONGNAME.TXT"}));
  EXPECT_EQ(dos_form, (std::vector<bool>{true, true, true, true, false}));
  // Directories and hidden entries come with their attribute bits only.
  std::vector<std::string> with_dirs;
  for (bool ok = dos::find_first("*.*", dos::kAttrDirectory | dos::kAttrHidden, rec); ok; ok = dos::find_next(rec)) {
    with_dirs.push_back(rec.name);
  }
  EXPECT_EQ(with_dirs.front(), ".HIDDEN");
  EXPECT_NE(std::find(with_dirs.begin(), with_dirs.end(), "SUB"), with_dirs.end());
}

TEST_F(DirSearch, PatternsFollowDosFieldRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},       {"*.*", "A.TXT", true},       {"*.TXT", "A.TXT", true},
      {"*.TXT", "A.TX", false},      {"A?.TXT", "A.TXT", true},    {"A?.TXT", "AB.TXT", true},
      {"A?.TXT", "ABC.TXT", false},  {"*", "README", true},        {"*", "A.TXT", false},
      {"TITLE.PCX", "TITLE.PCX", true}, {"TI*.P*", "TITLE.PCX", true}, {"T*E.PCX", "TA.PCX", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(dos::matches_83_pattern(c.pattern, c.name), c.match);
  }
  // A name without wildcards resolves as an open does: any case, files only.
  dir.write("title.pcx", "p");
  ASSERT_EQ(mkdir(dir.file("DIR.PCX").c_str(), 0755), 0);
  dos::SearchRec rec;
  EXPECT_TRUE(dos::find_first("TITLE.PCX", dos::kAttrArchive, rec));
  EXPECT_EQ(rec.name, "TITLE.PCX");
  EXPECT_FALSE(dos::find_first("DIR.PCX", dos::kAttrArchive, rec));
  EXPECT_FALSE(dos::find_first("NONE.PCX", dos::kAttrArchive, rec));
}

// Names are code-page bytes on the programs' side and UTF-8 on the host's:
// converted both ways, and a host name with no form in the code page is listed
// without an 8.3 form.
TEST_F(DirSearch, NamesCrossBetweenTheCodePageAndUtf8) {
  struct Listed {
    const char* host_name;
    std::uint16_t codepage;
    const char* dos_name;  // as listed
    bool has_83_form;
  };
  const Listed listed[] = {
      {"caf\xc3\xa9.txt", 437, "CAF\x82.TXT", true},         // café.txt: é is 82h in code page 437
      {"\xce\xbb.txt", 737, "\xa2.TXT", true},               // λ.txt under the Greek font
      {"\xce\xbb.txt", 437, "\xce\xbb.TXT", false},           // code page 437 has no λ
      {"caf\x82.txt", 437, "CAF\x82.TXT", false},             // not UTF-8: the raw byte is no character
      {"\xe2\x82\xac.txt", 437, "\xe2\x82\xac.TXT", false},   // € is in neither code page
      {"\xc0\xaf.txt", 437, "\xc0\xaf.TXT", false},           // an overlong "/" is not UTF-8
  };
  for (const Listed& c : listed) {
    SCOPED_TRACE(std::string(c.host_name) + " in " + std::to_string(c.codepage));
    ScratchDir here;
    here.write(c.host_name, "x");
    hm.set_cwd(here.path());
    hm.m.font_codepage = c.codepage;
    dos::SearchRec rec;
    ASSERT_TRUE(dos::find_first("*.*", 0, rec));
    EXPECT_EQ(rec.name, c.dos_name);
    EXPECT_EQ(rec.host_name, c.host_name);
    EXPECT_EQ(rec.has_83_form, c.has_83_form);
  }
  // A file the program creates under a code-page name gets the UTF-8 name; the
  // same name in any case opens it, and the search finds it.
  hm.set_cwd(dir.path());
  hm.m.font_codepage = 437;
  dos::File f;
  dos::assign(f, "r\x82sum\x82.txt");  // résumé.txt
  dos::rewrite(f);
  dos::block_write(f, "abc", 3);
  dos::close(f);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"r\xc3\xa9sum\xc3\xa9.txt"});
  dos::assign(f, "R\x82SUM\x82.TXT");
  dos::reset(f);
  EXPECT_EQ(dos::file_size(f), 3);
  dos::close(f);
  dos::SearchRec rec;
  EXPECT_TRUE(dos::find_first("R\x82SUM\x82.TXT", 0, rec));
  EXPECT_TRUE(dos::find_first("R?SUM*.TXT", 0, rec));
  EXPECT_EQ(rec.name, "R\x82SUM\x82.TXT");
  EXPECT_TRUE(dos::erase("r\x82sum\x82.TXT"));
  EXPECT_EQ(dos::io_result(), 0);
  EXPECT_TRUE(dir.list().empty());
}

TEST(DosNames, EightDotThreeForm) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"A.TXT", true},     {"README", true},       {"ABCDEFGH.ABC", true}, {"ABCDEFGHI", false},
               {"A.ABCD", false},   {"A.B.C", false},       {".profile", false},    {"a b.txt", false},
               {"name.", false},    {"CAF\x82.TXT", true}, {"$~!-_.{}", true},     {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos::has_83_form(c.name), c.ok);
  }
}

using HostServices = OnMachine;

TEST_F(HostServices, HeapBudget) {
  hm.m.heap.set_budget(100000);
  EXPECT_EQ(host::heap::max_avail(), 100000u);
  std::uint8_t* a = host::heap::try_get_mem(60000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[59999], 0);
  EXPECT_EQ(host::heap::max_avail(), 40000u);
  EXPECT_EQ(host::heap::try_get_mem(40001), nullptr);
  host::heap::free_mem(a);
  EXPECT_EQ(host::heap::max_avail(), 100000u);
}

TEST_F(HostServices, ModeSetsAndDac) {
  hm.m.text[0] = 'X';
  hm.m.cursor_shape = 0x2007;
  host::bios::set_video_mode(0x13);
  EXPECT_EQ(hm.m.video_mode, 0x13);
  EXPECT_EQ(hm.m.dac.rgb, host::vga_default_palette());
  // The DAC keeps 6 bits; reads walk red, green, blue, then the next colour.
  host::bios::port_out(0x3C8, 5);
  for (int v : {0xFF, 0x00, 0x20}) host::bios::port_out(0x3C9, static_cast<std::uint8_t>(v));
  host::bios::port_out(0x3C7, 5);
  EXPECT_EQ(host::bios::port_in(0x3C9), 63);
  EXPECT_EQ(host::bios::port_in(0x3C9), 0);
  EXPECT_EQ(host::bios::port_in(0x3C9), 32);
  hm.m.vga[100] = 9;
  host::bios::set_video_mode(3);
  EXPECT_EQ(hm.char_at(1, 1), ' ');
  EXPECT_EQ(hm.m.cursor_shape, 0x2007);  // a mode set keeps the cursor shape
  host::bios::set_video_mode(0x13);
  EXPECT_EQ(hm.m.vga[100], 0);
  // Default palette spot checks: colour 1 is blue, 15 white, 16 black, 31 white.
  const auto& p = host::vga_default_palette();
  EXPECT_EQ((std::vector<int>{p[3], p[4], p[5]}), (std::vector<int>{0, 0, 42}));
  EXPECT_EQ(p[15 * 3], 63);
  EXPECT_EQ(p[31 * 3 + 2], 63);
  EXPECT_EQ(p[32 * 3 + 2], 63);
  EXPECT_EQ(p[255 * 3], 0);
}

TEST_F(HostServices, TickCountAndPitLatch) {
  // 10 ticks and a quarter into the day (one tick is 65536 PIT clocks).
  std::uint64_t clocks = 10ull * 65536 + 16384;
  hm.front.clock.set_us(clocks * 1000000 / host::kPitHz + 1);
  EXPECT_EQ(host::bios::tick_count(), 10u);
  host::bios::port_out(0x43, 0x34);  // channel 0, mode 2
  host::bios::port_out(0x40, 0);
  host::bios::port_out(0x40, 0);
  host::bios::port_out(0x43, 0x00);  // latch
  std::uint8_t lo = host::bios::port_in(0x40);
  std::uint8_t hi = host::bios::port_in(0x40);
  int count = lo | (hi << 8);
  EXPECT_NEAR(count, 65536 - 16384, 2);
}

}  // namespace
