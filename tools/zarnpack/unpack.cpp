// Listing and extracting an archive from the command line. The archive may come
// from anywhere: its whole directory is read and checked against the file first
// (wad::read_directory), and nothing is written unless every member lies inside
// the file and every name to be written is a plain 8.3 name.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/wad_directory.h"
#include "platform/batch.h"
#include "platform/dos.h"
#include "platform/program.h"
#include "tools/cli/cli.h"
#include "tools/zarnpack/zarnpack.h"

namespace zarnpack {

namespace {

namespace dos = host::dos;
using dos::DosError;

[[noreturn]] void fail(const std::string& text, int code) {
  host::batch_error(text);
  host::end_program(code);
}

// Opens the archive and reads its directory; a damaged one ends the run with 65.
wad::Directory open_archive(dos::File& file, const std::string& archive) {
  dos::assign(file, archive);
  dos::reset(file);
  if (int e = dos::io_result()) {
    const bool missing = e == dos::number(DosError::FileNotFound) || e == dos::number(DosError::PathNotFound);
    fail(archive + ": " + (missing ? std::string("no such file") : dos::runtime_error_text(e)), e);
  }
  wad::Directory dir;
  const std::string problem = wad::read_directory(file, dir);
  if (int e = dos::io_result(); e != 0 && problem.empty()) fail(archive + ": " + dos::runtime_error_text(e), e);
  if (!problem.empty()) fail(archive + ": damaged archive: " + problem, cli::kExitDataErr);
  return dir;
}

// A member name that may become a file: an 8.3 name (so no path separator, no
// "..", no control character), and no device name of the host either.
bool writable_name(const std::string& name) { return dos::has_83_form(name); }

std::string shown(const std::string& name) {
  std::string s;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b >= 127 || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      s += hex;
    } else {
      s.push_back(c);
    }
  }
  return s;
}

}  // namespace

int list_archive(const std::string& archive) {
  dos::File file;
  const wad::Directory dir = open_archive(file, archive);
  std::string out;
  std::int64_t total = 0;
  for (const wad::Member& m : dir.members) {
    char line[64];
    std::snprintf(line, sizeof line, " %10ld %10ld\n", static_cast<long>(m.size), static_cast<long>(m.offset));
    std::string name = shown(m.name);
    if (name.size() < 12) name.resize(12, ' ');
    out += name + line;
    total += m.size;
  }
  out += std::to_string(dir.members.size()) + " members, " + std::to_string(total) + " bytes, archive " +
         std::to_string(dir.file_bytes) + " bytes\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0) fail("cannot write the listing", dos::number(DosError::DiskWriteError));
  dos::close(file);
  dos::check_io();  // the program's own close, checked as every other
  return 0;
}

int extract_archive(const std::string& archive, const std::vector<std::string>& members) {
  dos::File file;
  const wad::Directory dir = open_archive(file, archive);

  // Everything is checked before the first file is written.
  std::vector<const wad::Member*> chosen;
  for (const wad::Member& m : dir.members) {
    if (!writable_name(m.name)) {
      fail(archive + ": member name '" + shown(m.name) + "' is not a plain 8.3 name", cli::kExitDataErr);
    }
  }
  if (members.empty()) {
    for (const wad::Member& m : dir.members) {
      for (const wad::Member* c : chosen) {
        if (dos::upper_ascii(c->name) == dos::upper_ascii(m.name)) {
          fail(archive + ": damaged archive: member " + m.name + " appears twice", cli::kExitDataErr);
        }
      }
      chosen.push_back(&m);
    }
  } else {
    // As the engine finds them: the request upper-cased, the first entry of that name.
    for (const std::string& request : members) {
      const std::string key = dos::upper_ascii(request);
      const wad::Member* found = nullptr;
      for (const wad::Member& m : dir.members) {
        if (m.name == key) {
          found = &m;
          break;
        }
      }
      if (found == nullptr) fail(archive + ": no member " + shown(request), dos::number(DosError::FileNotFound));
      bool again = false;
      for (const wad::Member* c : chosen) again = again || c == found;
      if (!again) chosen.push_back(found);
    }
  }

  std::vector<std::uint8_t> block(64 * 1024);
  for (const wad::Member* m : chosen) {
    dos::seek(file, m->offset);
    dos::File out;
    dos::assign(out, m->name);
    dos::rewrite(out);
    dos::check_io();
    std::int64_t remaining = m->size;
    while (remaining > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(block.size())));
      dos::block_read(file, block.data(), n);
      dos::check_io();
      dos::block_write(out, block.data(), n);
      dos::check_io();
      remaining -= static_cast<std::int64_t>(n);
    }
    dos::close(out);
    dos::check_io();
    host::batch_listing("Extracted " + m->name + ".");
  }
  dos::close(file);
  dos::check_io();  // the program's own close, checked as every other
  return 0;
}

}  // namespace zarnpack
