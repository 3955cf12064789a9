// The archive lookup on any file: it finds members or ends with error 2, and
// never acts on an entry it did not read. Then the whole-directory check that
// listing and extracting rely on: an archive it accepts has every member inside
// the file, so reading each member by the directory never comes up short.
#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "engine/wad_directory.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_input("F.WAD", data, size);
  fuzz::run([] {
    kt_usewad("F.WAD");
    host::dos::File f;
    std::int32_t n = kt_searchinwad(f, "a");
    std::uint8_t buf[64];
    host::dos::block_read(f, buf, n > 0 && n < 64 ? static_cast<std::size_t>(n) : 0);
    host::dos::close(f);
    kt_loadpcx(kt_screen, "A", 255);
  });
  fuzz::run([] {
    namespace dos = host::dos;
    dos::File f;
    dos::assign(f, "F.WAD");
    dos::reset(f);
    if (dos::io_result() != 0) return;
    wad::Directory dir;
    if (!wad::read_directory(f, dir).empty()) return;
    std::vector<std::uint8_t> member;
    for (const wad::Member& m : dir.members) {
      if (m.size < 0 || m.offset < 0 || static_cast<std::int64_t>(m.offset) + m.size > dir.file_bytes) std::abort();
      member.resize(static_cast<std::size_t>(m.size));
      dos::seek(f, m.offset);
      if (dos::block_read(f, member.data(), member.size()) != member.size()) std::abort();
    }
    if (dos::io_result() != 0) std::abort();
  });
  return 0;
}
