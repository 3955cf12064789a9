// Outputs are put in place only when complete; inputs are regular files only;
// existence is looked up without opening anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct OnMachine : testing_support::OnMachine {
  mode_t mode_of(const std::string& name) const {
    struct stat st{};
    EXPECT_EQ(lstat(dir.file(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
};

using Outputs = OnMachine;
using Inputs = OnMachine;

// Every way a rewrite can end other than a clean close leaves the old file as
// it was, under its stored name, with nothing else in the directory.
TEST_F(Outputs, TheOldFileStaysUntilTheNewOneIsComplete) {
  struct Case {
    const char* name;
    std::function<int(FileOp, std::uint64_t, std::size_t, std::size_t*)> fault;
    bool close;   // the program closes the file (else the variable just goes)
    int error;    // the I/O result afterwards
    bool replaced;
  } cases[] = {
      {"closed", nullptr, true, 0, true},
      {"never closed", nullptr, false, 0, false},
      {"disk full in the middle",
       [](FileOp op, std::uint64_t pos, std::size_t count, std::size_t* allowed) {
         if (op == FileOp::Write && pos + count > 4) *allowed = pos < 4 ? 4 - pos : 0;
         return 0;
       },
       true, 101, false},
      {"write error", [](FileOp op, std::uint64_t, std::size_t, std::size_t*) { return op == FileOp::Write ? 101 : 0; },
       true, 101, false},
      {"close fails", [](FileOp op, std::uint64_t, std::size_t, std::size_t*) { return op == FileOp::Close ? 101 : 0; },
       true, 101, false},
      {"rename fails", [](FileOp op, std::uint64_t, std::size_t, std::size_t*) { return op == FileOp::Rename ? 5 : 0; },
       true, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("Old.Dat", "old contents");
    ASSERT_EQ(chmod(dir.file("Old.Dat").c_str(), 0640), 0);
    hm.m.dos.fault = nullptr;
    if (c.fault) {
      hm.m.dos.fault = [&c](FileOp op, const std::string&, std::uint64_t pos, std::size_t count, std::size_t* allowed) {
        return c.fault(op, pos, count, allowed);
      };
    }
    {
      dos::File f;
      dos::assign(f, "OLD.DAT");
      dos::rewrite(f);
      ASSERT_EQ(dos::pending_error(), 0);
      dos::block_write(f, "new", 3);
      dos::block_write(f, " bytes", 6);
      EXPECT_EQ(dir.read("Old.Dat"), "old contents");  // nothing shows before the close
      if (c.close) dos::close(f);
    }
    EXPECT_EQ(dos::io_result(), c.error);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"Old.Dat"});
    EXPECT_EQ(dir.read("Old.Dat"), c.replaced ? "new bytes" : "old contents");
    EXPECT_EQ(mode_of("Old.Dat"), 0640u);
  }
}

TEST_F(Outputs, ANewFileAppearsOnlyAtTheCloseAndIsNeverListed) {
  dos::File f;
  dos::assign(f, "NEW.BIN");
  dos::rewrite(f);
  dos::block_write(f, "abc", 3);
  EXPECT_FALSE(dos::exists("NEW.BIN"));
  dos::SearchRec rec;
  EXPECT_FALSE(dos::find_first("*.*", 0, rec));  // the temporary file is hidden
  dos::close(f);
  EXPECT_EQ(dos::io_result(), 0);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"NEW.BIN"});
  EXPECT_EQ(dir.read("NEW.BIN"), "abc");
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(mode_of("NEW.BIN"), 0666u & ~mask);
}

// A name that something else takes while a new file is being written (a file
// written there, a link to nowhere made there) goes to the new file at the close,
// as a rename over it would give it, and nothing else is left behind.
TEST_F(Outputs, ANameTakenWhileANewFileIsWrittenGoesToTheNewFile) {
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a link to nowhere" : "a file");
    dos::File f;
    dos::assign(f, "NEW.BIN");
    dos::rewrite(f);
    dos::block_write(f, "abc", 3);
    if (dangling) {
      ASSERT_EQ(symlink("NOWHERE", dir.file("NEW.BIN").c_str()), 0);
    } else {
      dir.write("NEW.BIN", "theirs");
    }
    dos::close(f);
    EXPECT_EQ(dos::io_result(), 0);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"NEW.BIN"});
    struct stat st{};
    ASSERT_EQ(lstat(dir.file("NEW.BIN").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.read("NEW.BIN"), "abc");
    ASSERT_EQ(unlink(dir.file("NEW.BIN").c_str()), 0);
  }
}

TEST_F(Outputs, ALinkKeepsPointingAtTheFileItNames) {
  ASSERT_EQ(mkdir(dir.file("REAL").c_str(), 0755), 0);
  dir.write("REAL/TARGET.DAT", "old");
  ASSERT_EQ(symlink("REAL/TARGET.DAT", dir.file("LINK.DAT").c_str()), 0);
  dos::File f;
  dos::assign(f, "link.dat");
  dos::rewrite(f);
  dos::block_write(f, "new", 3);
  dos::close(f);
  EXPECT_EQ(dos::io_result(), 0);
  struct stat st{};
  ASSERT_EQ(lstat(dir.file("LINK.DAT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.read("REAL/TARGET.DAT"), "new");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LINK.DAT", "REAL"}));
}

TEST_F(Outputs, OnlyARegularFileIsReplaced) {
  ASSERT_EQ(mkfifo(dir.file("PIPE.OZW").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("SUB").c_str(), 0755), 0);
  for (const char* name : {"PIPE.OZW", "sub", "/dev/null"}) {
    SCOPED_TRACE(name);
    dos::File f;
    dos::assign(f, name);
    dos::rewrite(f);
    EXPECT_EQ(dos::io_result(), 5);
    EXPECT_FALSE(f.is_open());
  }
  struct stat st{};
  ASSERT_EQ(lstat(dir.file("PIPE.OZW").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"PIPE.OZW", "SUB"}));
}

TEST_F(Outputs, UnfinishedOutputsGoWithTheProgramAndOnRequest) {
  dir.write("KEEP.DAT", "kept");
  HeadlessMachine run;
  run.set_cwd(dir.path());
  // A file variable that outlives the program's run was never completed.
  int code = run.run_code([] {
    static dos::File lasting;
    dos::assign(lasting, "KEEP.DAT");
    dos::rewrite(lasting);
    dos::block_write(lasting, "lost", 4);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"KEEP.DAT"});
  EXPECT_EQ(dir.read("KEEP.DAT"), "kept");

  // What a signal handler calls before the process ends, for the hidden
  // temporary file a replacement has where unnamed files cannot be made.
  host::output_seams().no_unnamed_files = true;
  dos::File f;
  dos::assign(f, "KEEP.DAT");
  dos::rewrite(f);
  dos::block_write(f, "lost", 4);
  host::output_seams().no_unnamed_files = false;
  EXPECT_EQ(dir.list().size(), 2u);
  dos::discard_unfinished_outputs();
  EXPECT_EQ(dir.list(), std::vector<std::string>{"KEEP.DAT"});
  EXPECT_EQ(dir.read("KEEP.DAT"), "kept");
}

// A FIFO is refused at once (no wait for a writer), as are a directory and a
// device; an existence test opens nothing, so all of them but the directory exist.
// The checks made for a file that is read from not at all give the open's errors
// and take no descriptor, unless a fault hook watches: then they are the open.
TEST_F(Inputs, OnlyRegularFilesOpenAndExistenceOpensNothing) {
  ASSERT_EQ(mkfifo(dir.file("PIPE.DAT").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("SUB").c_str(), 0755), 0);
  dir.write("Locked.Dat", "secret");
  ASSERT_EQ(chmod(dir.file("Locked.Dat").c_str(), 0200), 0);
  dir.write("EMPTY.DAT", "");
  ASSERT_EQ(symlink("EMPTY.DAT", dir.file("LINK.DAT").c_str()), 0);
  ASSERT_EQ(symlink("NOWHERE", dir.file("GONE.DAT").c_str()), 0);
  ASSERT_EQ(symlink("SUB", dir.file("SUBLINK").c_str()), 0);
  struct Case {
    const char* name;
    int open_error;
    bool exists;
  } cases[] = {{"PIPE.DAT", 5, true},  {"pipe.dat", 5, true},   {"SUB", 5, false},
               {"/dev/null", 5, true}, {"MISSING", 2, false},   {"LOCKED.DAT", geteuid() == 0 ? 0 : 5, true},
               {"empty.dat", 0, true}, {"LINK.DAT", 0, true},   {"GONE.DAT", 2, true},
               {"SUBLINK", 5, false},  {"SUB/NONE.DAT", 2, false}, {"NODIR/A.DAT", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos::exists(c.name), c.exists);
    EXPECT_EQ(dos::pending_error(), 0);
    dos::File f;
    dos::assign(f, c.name);
    dos::reset(f);
    EXPECT_EQ(dos::io_result(), c.open_error);
    dos::close(f);
    dos::io_result();
    EXPECT_FALSE(dos::check_input(f));
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(dos::io_result(), c.open_error);
  }
  hm.m.dos.fault = [](FileOp, const std::string&, std::uint64_t, std::size_t, std::size_t*) { return 0; };
  dos::File f;
  dos::assign(f, "EMPTY.DAT");
  EXPECT_TRUE(dos::check_input(f));
  EXPECT_TRUE(f.is_open());
  dos::close(f);
  EXPECT_EQ(dos::io_result(), 0);
  hm.m.dos.fault = nullptr;
}

TEST_F(Inputs, FileIdentityFollowsDosNames) {
  dir.write("Game.Wad", "x");
  dir.write("OTHER", "y");
  const dos::FileId id = dos::file_id("GAME.WAD");
  ASSERT_TRUE(id.valid);
  EXPECT_EQ(dos::file_id("game.wad"), id);
  EXPECT_NE(dos::file_id("OTHER"), id);
  EXPECT_FALSE(dos::file_id("MISSING").valid);
  dos::SearchRec rec;
  ASSERT_TRUE(dos::find_first("GAME.WAD", 0, rec));
  EXPECT_EQ(rec.id, id);
}

}  // namespace
