// The archive that zarnpack writes, read back by the engine's lookup: every member
// is found by its name in any case and loads exactly as the loose file does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/headless.h"
#include "tests/support/pcx.h"
#include "tests/support/scratch.h"
#include "tools/zarnpack/zarnpack.h"

namespace {

using testing_support::ScratchDir;

struct Loaded {
  std::vector<std::uint8_t> pixels;
  Palette palette{};
};

// Loads a picture through kt_loadpcx, from the archive when `wad` is given.
Loaded load(const std::string& dir, const std::string& wad, const std::string& name) {
  Loaded result;
  host::HeadlessMachine hm;
  hm.set_cwd(dir);
  int code = hm.run_code([&] {
    OZR_init();
    kt_usewad(wad);
    kt_loadpcx(kt_workpage1, name, 255);
    result.pixels.assign(kt_workpage1, kt_workpage1 + 64000);
    result.palette = kt_palette;
  });
  EXPECT_EQ(code, 0) << hm.screen_text();
  return result;
}

TEST(WadRoundTrip, MembersOfAPackedDirectoryLoadLikeTheLooseFiles) {
  ScratchDir dir;
  testing_support::Sheet sheet;
  sheet.frame(3, 4, 100, 150, 77);
  sheet.fill(200, 10, 310, 190, 201);
  dir.write("SHEET.PCX", sheet.pcx());
  dir.write("mysha.pcx", testing_support::read_file(testing_support::test_data("pcx/mysha.pcx")));
  dir.write("NOTES.TXT", "between the pictures");

  host::HeadlessMachine packer;
  packer.set_cwd(dir.path());
  packer.key(' ');
  packer.type("GAME.WAD\r\r");
  ASSERT_EQ(packer.run(zarnpack_main), 0);

  for (const char* name : {"SHEET.PCX", "mysha.pcx"}) {
    SCOPED_TRACE(name);
    Loaded loose = load(dir.path(), "", name);
    Loaded member = load(dir.path(), "GAME.WAD", name);
    EXPECT_EQ(member.pixels, loose.pixels);
    EXPECT_EQ(member.palette, loose.palette);
  }
  // Lower case finds the upper-case member; with an archive selected the loose
  // file (now a different picture) is never read.
  dir.write("SHEET.PCX", testing_support::Sheet().pcx());
  Loaded lower = load(dir.path(), "GAME.WAD", "sheet.pcx");
  EXPECT_EQ(lower.pixels, sheet.pixels);
}

}  // namespace
