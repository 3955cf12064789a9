// The file service: where a DOS name lands on the host, the listing it keeps of
// the directory it searched, and the error number of each way an operation fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/headless.h"
#include "tests/platform/on_machine.h"
#include "tests/support/scratch.h"

namespace {

namespace dos = host::dos;
using host::FileOp;
using host::HeadlessMachine;
using testing_support::ScratchDir;

using testing_support::OnMachine;

void write_through_dos(const std::string& name, const std::string& bytes) {
  dos::File f;
  dos::assign(f, name);
  dos::rewrite(f);
  dos::block_write(f, bytes.data(), bytes.size());
  dos::close(f);
  ASSERT_EQ(dos::io_result(), 0) << name;
}

timespec mtime_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

// Sets a directory's modification time, as a change made within one tick of a
// coarse file-system clock leaves it (put back), or as one made later shows.
void set_mtime(const std::string& path, timespec t) {
  const timespec times[2] = {{0, UTIME_OMIT}, t};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}
timespec later(timespec t) { return {t.tv_sec + 100, t.tv_nsec}; }

using FileServiceNames = OnMachine;

// A DOS name as the host has it: the entry of any case (the exact one first,
// then the one that differs in case alone; two such and no exact one are no
// answer), "\" as "/", each directory found the same way, the code page's
// letters in UTF-8; a new name as the program built it.
TEST_F(FileServiceNames, ADosNameLandsOnAHostPath) {
  ASSERT_EQ(mkdir(dir.file("Sub").c_str(), 0755), 0);
  dir.write("Sub/Level1.Map", "");
  dir.write("Game.Dat", "");
  dir.write("b.TXT", "");
  dir.write("B.txt", "");
  dir.write("caf\xc3\xa9.txt", "");
  struct Case {
    const char* dos_name;
    bool must_exist;
    const char* host_path;  // under the current directory; empty: none
    int error;
  } cases[] = {
      {"Game.Dat", true, "Game.Dat", 0},
      {"GAME.DAT", true, "Game.Dat", 0},
      {"b.TXT", true, "b.TXT", 0},          // the exact name wins
      {"B.TXT", true, "", 5},               // two in other cases, neither exact: no guess
      {"B.TXT", false, "", 5},              // not even for a new file
      {"SUB\\LEVEL1.MAP", true, "Sub/Level1.Map", 0},
      {"sub/./level1.map", true, "Sub/Level1.Map", 0},
      {"CAF\x82.TXT", true, "caf\xc3\xa9.txt", 0},  // 82h is é in code page 437
      {"New.Dat", false, "New.Dat", 0},
      {"sub\\NEW.DAT", false, "Sub/NEW.DAT", 0},
      {"NEW.DAT", true, "", 2},
      {"NODIR\\A.DAT", false, "", 3},
      {"GAME.DAT\\A.DAT", false, "", 3},  // a file is no directory
      {"C:GAME.DAT", true, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_name);
    int error = -1;
    const std::string path = dos::host_path_of(c.dos_name, c.must_exist, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(path, *c.host_path == 0 ? std::string() : dir.file(c.host_path));
  }
}

// A name that two entries match in case alone, and no entry exactly, is no
// answer for any lookup of the service: the error is 5 and its words name the
// entries (a batch run says them); nothing is opened, made or guessed. The
// exact name still finds its entry, and a wildcard search lists them all.
TEST_F(FileServiceNames, TwoEntriesOfAnotherCaseAreNoAnswer) {
  dir.write("Two.Dat", "first");
  dir.write("TWO.dat", "second");
  ASSERT_EQ(mkdir(dir.file("Sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("SUB").c_str(), 0755), 0);
  const std::string both = "2 differ from it in case alone: TWO.dat and Two.Dat";
  struct Case {
    const char* what;
    std::function<bool()> act;  // true when the lookup gave an answer
  } cases[] = {
      {"open", [] { dos::File f; dos::assign(f, "two.dat"); dos::reset(f); return f.is_open(); }},
      {"create", [] { dos::File f; dos::assign(f, "two.dat"); dos::rewrite(f); return f.is_open(); }},
      {"exists", [] { return dos::exists("two.dat"); }},
      {"identity", [] { return dos::file_id("two.dat").valid; }},
      {"search for the name", [] { dos::SearchRec rec; return dos::find_first("two.dat", 0, rec); }},
      {"a folder of the path", [] { dos::File f; dos::assign(f, "sub\\NEW.DAT"); dos::rewrite(f); return f.is_open(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.act());
    EXPECT_NE(hm.m.dos.error_detail.find(std::string(c.what) == "a folder of the path"
                                             ? "2 differ from it in case alone: SUB and Sub"
                                             : both),
              std::string::npos)
        << hm.m.dos.error_detail;
    EXPECT_EQ(dos::io_result(), 5);
  }
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"SUB", "Sub", "TWO.dat", "Two.Dat"}));
  dos::SearchRec rec;
  ASSERT_TRUE(dos::find_first("TWO.dat", 0, rec)) << "the exact name finds its entry";
  EXPECT_EQ(rec.host_name, "TWO.dat");
  EXPECT_TRUE(dos::find_first("T*.*", 0, rec));
  EXPECT_TRUE(dos::find_next(rec));
  EXPECT_FALSE(dos::find_next(rec));
  EXPECT_FALSE(dos::search_failed(rec));
}

// A search names every entry it passes, links that lead to no file among them
// (marked, listed only where the mask asks for entries that are no plain
// files), and gives each the spelling that opens that very entry.
TEST_F(FileServiceNames, TheSearchMarksLinksThatLeadNowhere) {
  dir.write("real.txt", "real");
  ASSERT_EQ(symlink("GONE", dir.file("DANGLING").c_str()), 0);
  ASSERT_EQ(symlink("LOOP", dir.file("LOOP").c_str()), 0);
  std::vector<std::string> listed;
  dos::SearchRec rec;
  for (bool found = dos::find_first("*.*", dos::kAttrDevice, rec); found; found = dos::find_next(rec)) {
    listed.push_back(rec.name + (rec.broken_link ? " (broken)" : "") + " " + rec.exact);
  }
  EXPECT_FALSE(dos::search_failed(rec));
  EXPECT_EQ(listed, (std::vector<std::string>{"DANGLING (broken) DANGLING", "LOOP (broken) LOOP", "REAL.TXT real.txt"}));
  ASSERT_TRUE(dos::find_first("*.*", 0, rec));
  EXPECT_EQ(rec.name, "REAL.TXT");
  EXPECT_FALSE(dos::find_next(rec));
  EXPECT_EQ(dos::io_result(), 0);
}

using FileServiceListing = OnMachine;

// The listing a case-insensitive lookup makes is trusted while the directory
// is the same and its time is the one recorded: this process's own creates and
// deletes are entered in it (so that making many files reads the directory
// once), and the directory is not read again for them.
TEST_F(FileServiceListing, OwnChangesAreEnteredWithoutReadingTheDirectoryAgain) {
  dir.write("Old.Dat", "old");
  ASSERT_TRUE(dos::exists("OLD.DAT"));  // a case-insensitive lookup lists the directory
  write_through_dos("Ours.Dat", "ours");
  ASSERT_TRUE(dos::erase("OLD.DAT"));
  // Someone else's file, its change within the tick of this process's last one.
  const timespec after_ours = mtime_of(dir.path());
  dir.write("Theirs.Dat", "theirs");
  set_mtime(dir.path(), after_ours);
  EXPECT_TRUE(dos::exists("OURS.DAT"));
  EXPECT_FALSE(dos::exists("OLD.DAT"));
  EXPECT_FALSE(dos::exists("THEIRS.DAT"));  // the listing was trusted, not read again
  // The time moves on: the directory is read again.
  set_mtime(dir.path(), later(after_ours));
  EXPECT_TRUE(dos::exists("THEIRS.DAT"));
  EXPECT_EQ(dir.read("Ours.Dat"), "ours");
}

// Anyone else's change shows as a new time of the directory, or as another
// directory in its place: the next lookup reads it again, and finds a case
// variant made behind the service's back.
TEST_F(FileServiceListing, ChangesByOthersAreSeenWhenTheListingIsNotTrusted) {
  struct Case {
    const char* what;
    std::function<void(const std::string& sub)> behind_its_back;
    bool time_moves_on;
    const char* lookup;
    bool found;
  } cases[] = {
      {"a case variant made", [](const std::string& sub) { testing_support::write_file(sub + "/Late.Txt", "l"); },
       true, "LATE.TXT", true},
      {"a case variant made, the time as it was",
       [](const std::string& sub) { testing_support::write_file(sub + "/Late.Txt", "l"); }, false, "LATE.TXT", false},
      {"a file deleted", [](const std::string& sub) { ASSERT_EQ(unlink((sub + "/Old.Dat").c_str()), 0); }, true,
       "OLD.DAT", false},
      {"the directory replaced, the time as it was",
       [](const std::string& sub) {
         ASSERT_EQ(rename(sub.c_str(), (sub + ".gone").c_str()), 0);
         ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
         testing_support::write_file(sub + "/Late.Txt", "l");
       },
       false, "LATE.TXT", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = dir.file("D" + std::to_string(n++));
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    testing_support::write_file(sub + "/Old.Dat", "old");
    hm.set_cwd(sub);
    ASSERT_TRUE(dos::exists("OLD.DAT"));
    const timespec listed = mtime_of(sub);
    c.behind_its_back(sub);
    set_mtime(sub, c.time_moves_on ? later(listed) : listed);
    EXPECT_EQ(dos::exists(c.lookup), c.found);
  }
}

// Each run keeps a listing of its own: a case variant made between two runs is
// found by the second, whatever the directory's time says.
TEST_F(FileServiceListing, EachRunListsTheDirectoryAfresh) {
  dir.write("Old.Dat", "old");
  HeadlessMachine first;
  first.set_cwd(dir.path());
  ASSERT_EQ(first.run_code([] {
    if (!dos::exists("OLD.DAT")) host::end_program(1);
  }),
            0);
  const timespec listed = mtime_of(dir.path());
  dir.write("Late.Txt", "late");
  set_mtime(dir.path(), listed);
  HeadlessMachine second;
  second.set_cwd(dir.path());
  EXPECT_EQ(second.run_code([] { host::end_program(dos::exists("LATE.TXT") ? 0 : 1); }), 0);
}

using FileServiceErrors = OnMachine;

// Each way an operation fails gives its number, names the file, and the report
// says what it was.
TEST_F(FileServiceErrors, EachFailureHasItsNumber) {
  ASSERT_EQ(mkdir(dir.file("SUB").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("PIPE.DAT").c_str(), 0644), 0);
  dir.write("SHORT.DAT", "abc");
  dir.write("LOCKED.DAT", "locked");
  ASSERT_EQ(chmod(dir.file("LOCKED.DAT").c_str(), 0444), 0);
  const bool root = geteuid() == 0;  // the superuser may write any file
  auto open_file = [](dos::File& f, const char* name) {
    dos::assign(f, name);
    dos::reset(f);
  };
  auto create_file = [](dos::File& f, const char* name) {
    dos::assign(f, name);
    dos::rewrite(f);
  };
  struct Case {
    const char* what;
    std::function<void(host::Machine&)> act;
    int error;
    const char* file;  // the file the report names
  } cases[] = {
      {"open a missing file", [&](host::Machine&) { dos::File f; open_file(f, "MISSING.DAT"); }, 2, "MISSING.DAT"},
      {"open in a missing directory", [&](host::Machine&) { dos::File f; open_file(f, "NODIR\\A.DAT"); }, 3,
       "NODIR\\A.DAT"},
      {"open one file more than FILES= allows",
       [&](host::Machine& m) {
         m.dos.max_open_files = 1;
         dos::File a, b;
         open_file(a, "SHORT.DAT");
         open_file(b, "short.dat");
       },
       4, "short.dat"},
      {"open a directory", [&](host::Machine&) { dos::File f; open_file(f, "SUB"); }, 5, "SUB"},
      {"create over a directory", [&](host::Machine&) { dos::File f; create_file(f, "sub"); }, 5, "sub"},
      {"create over a FIFO", [&](host::Machine&) { dos::File f; create_file(f, "PIPE.DAT"); }, 5, "PIPE.DAT"},
      {"create over a file the user may not write",
       [&](host::Machine&) { dos::File f; create_file(f, "LOCKED.DAT"); }, root ? 0 : 5, root ? "" : "LOCKED.DAT"},
      {"write to a file opened for reading",
       [&](host::Machine&) {
         dos::File f;
         open_file(f, "SHORT.DAT");
         dos::block_write(f, "x", 1);
       },
       5, "SHORT.DAT"},
      {"read past the end",
       [&](host::Machine&) {
         dos::File f;
         open_file(f, "SHORT.DAT");
         char buf[8];
         dos::block_read(f, buf, sizeof buf);
       },
       100, "SHORT.DAT"},
      {"seek before the start",
       [&](host::Machine&) {
         dos::File f;
         open_file(f, "SHORT.DAT");
         dos::seek(f, -1);
       },
       100, "SHORT.DAT"},
      {"a write cut short (the disk full)",
       [&](host::Machine& m) {
         m.dos.fault = [](FileOp op, const std::string&, std::uint64_t, std::size_t, std::size_t* allowed) {
           if (op == FileOp::Write) *allowed = 2;
           return 0;
         };
         dos::File f;
         create_file(f, "FULL.DAT");
         dos::block_write(f, "abcd", 4);
       },
       101, "FULL.DAT"},
      {"read a file never opened",
       [&](host::Machine&) {
         dos::File f;
         dos::assign(f, "SHORT.DAT");
         char buf[1];
         dos::block_read(f, buf, 1);
       },
       103, "SHORT.DAT"},
      {"close a file never opened",
       [&](host::Machine&) {
         dos::File f;
         dos::assign(f, "SHORT.DAT");
         dos::close(f);
       },
       103, "SHORT.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hm.m.dos.fault = nullptr;
    hm.m.dos.max_open_files = 15;
    c.act(hm.m);
    EXPECT_EQ(dos::error_file(), c.file);
    EXPECT_EQ(dos::io_result(), c.error);
    EXPECT_EQ(hm.m.dos.open_files, 0);
  }
  hm.m.dos.fault = nullptr;
  // Nothing was created or replaced by any of them.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LOCKED.DAT", "PIPE.DAT", "SHORT.DAT", "SUB"}));
  EXPECT_EQ(dir.read("LOCKED.DAT"), "locked");
}

TEST(FileServiceReport, EachNumberHasItsText) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {{2, "Runtime error 2: file not found."},       {3, "Runtime error 3: path not found."},
               {4, "Runtime error 4: too many open files."},  {5, "Runtime error 5: file access denied."},
               {100, "Runtime error 100: disk read error."},  {101, "Runtime error 101: disk write error."},
               {103, "Runtime error 103: file not open."},    {203, "Runtime error 203: heap overflow error."},
               {18, "Runtime error 18: I/O error."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(dos::runtime_error_text(c.code), c.text);
  }
}

}  // namespace

namespace {

using FileServiceAttachments = OnMachine;

std::string read_through_dos(const std::string& name) {
  dos::File f;
  dos::assign(f, name);
  dos::reset(f);
  const std::int64_t size = dos::file_size(f);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  dos::block_read(f, bytes.data(), bytes.size());
  dos::close(f);
  return bytes;
}

// An input the command line opened: its reserved name is found, sized and read
// as a file of that name would be; every open reads it from its start; it stays
// the file that was opened when its path is replaced meanwhile.
TEST_F(FileServiceAttachments, AnAttachedInputIsTheFileThatWasOpened) {
  dir.write("long input name.pcx", "the first file");
  const int fd = ::open(dir.file("long input name.pcx").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st{};
  ASSERT_EQ(fstat(fd, &st), 0);
  const dos::FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
  const std::string name = hm.m.dos.attachments.add_input({"long input name.pcx", "", fd, st.st_size, id});
  EXPECT_FALSE(dos::has_83_form(name));

  dos::SearchRec rec;
  ASSERT_TRUE(dos::find_first(name, dos::kAttrArchive, rec));
  EXPECT_EQ(rec.size, 14);
  EXPECT_TRUE(dos::exists(name));
  EXPECT_EQ(dos::file_id(name), id);
  EXPECT_EQ(read_through_dos(name), "the first file");
  // The path now names another file: the attached one is still read, from 0.
  dir.write("replacement", "another file, longer");
  ASSERT_EQ(rename(dir.file("replacement").c_str(), dir.file("long input name.pcx").c_str()), 0);
  EXPECT_EQ(read_through_dos(name), "the first file");
  EXPECT_EQ(dos::io_result(), 0);
  EXPECT_EQ(dos::shown_name(name), "long input name.pcx");
  // An input attached by path is opened by that path, exactly.
  const std::string by_path = hm.m.dos.attachments.add_input({"shown", dir.file("long input name.pcx"), -1, 20, {}});
  EXPECT_EQ(read_through_dos(by_path), "another file, longer");
}

// An output's folder attached as given: the file lands in exactly that host
// folder (no other spelling of it is looked for); its last component keeps DOS
// meaning, so an existing entry of any case is the one replaced.
TEST_F(FileServiceAttachments, AnAttachedFolderIsTakenAsGiven) {
  ASSERT_EQ(mkdir(dir.file("Out Dir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("OUT DIR").c_str(), 0755), 0);
  dir.write("Out Dir/game.ozw", "old");
  const std::string prefix = hm.m.dos.attachments.add_folder(dir.file("Out Dir"), "Out Dir/");
  write_through_dos(prefix + "GAME.OZW", "new");
  write_through_dos(prefix + "SPR0.OZS", "sprite");
  EXPECT_EQ(dir.read("Out Dir/game.ozw"), "new");
  EXPECT_EQ(dir.read("Out Dir/SPR0.OZS"), "sprite");
  EXPECT_TRUE(testing_support::list_dir(dir.file("OUT DIR")).empty());
  EXPECT_EQ(dos::shown_name(prefix + "SPR0.OZS"), "Out Dir/SPR0.OZS");
  const std::string missing = hm.m.dos.attachments.add_folder(dir.file("no such folder"), "no such folder/");
  dos::File f;
  dos::assign(f, missing + "X.DAT");
  dos::rewrite(f);
  EXPECT_NE(dos::io_result(), 0);
}

}  // namespace
