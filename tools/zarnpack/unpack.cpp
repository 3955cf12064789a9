// Listing and extracting an archive from the command line. The archive may come
// from anywhere: its whole directory is read and checked against the file first
// (wad::read_directory: every member inside the file, every byte after the
// directory in exactly one member), and nothing is written unless the archive
// is sound and every name to be written is a plain 8.3 name. A member is
// written as a plain file in the folder: a symbolic link of its name there is
// replaced, never followed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/wad_directory.h"
#include "platform/batch.h"
#include "platform/batch_failure.h"
#include "platform/dos.h"
#include "platform/program.h"
#include "tools/cli/cli.h"
#include "tools/zarnpack/zarnpack.h"

namespace zarnpack {

namespace {

namespace dos = host::dos;
using dos::DosError;

// The message (UTF-8) and the end of the run.
[[noreturn]] void fail(const std::string& text, int code) {
  host::batch_error_utf8(text);
  host::end_program(code);
}

// The archive as the user named it, for messages.
std::string shown_archive(const std::string& archive) { return dos::shown_name(archive); }

// Opens the archive and reads its directory; a damaged one ends the run with 65.
wad::Directory open_archive(dos::File& file, const std::string& archive) {
  dos::assign(file, archive);
  dos::reset(file);
  if (int e = dos::io_result()) {
    host::end_program(host::batch_runtime_error(e, archive, false));
  }
  wad::Directory dir;
  const std::string problem = wad::read_directory(file, dir);
  if (int e = dos::io_result(); e != 0 && problem.empty()) host::end_program(host::batch_runtime_error(e, archive, false));
  if (!problem.empty()) fail(shown_archive(archive) + ": damaged archive: " + problem, exit_codes::kDataErr);
  return dir;
}

// A member name that may become a file: an 8.3 name (so no path separator, no
// "..", no control character), and no device name of the host either.
bool writable_name(const std::string& name) { return dos::has_83_form(name); }

// A member name in a message: as -x writes it, UTF-8 of the code page, a
// control character or "\\" as \\xHH.
std::string shown(const std::string& name) { return cli::shown_dos_name(name); }

}  // namespace

int list_archive(const std::string& archive) {
  dos::File file;
  const wad::Directory dir = open_archive(file, archive);
  std::string out;
  std::int64_t total = 0;
  for (const wad::Member& m : dir.members) {
    char line[64];
    std::snprintf(line, sizeof line, " %10ld %10ld\n", static_cast<long>(m.size), static_cast<long>(m.offset));
    // The name as -x writes it, in a column 12 characters wide.
    std::string name = shown(m.name);
    const std::size_t width = cli::shown_width(name);
    if (width < 12) name.append(12 - width, ' ');
    out += name + line;
    total += m.size;
  }
  out += std::to_string(dir.members.size()) + " members, " + std::to_string(total) + " bytes, archive " +
         std::to_string(dir.file_bytes) + " bytes\n";
  if (int error = 0; !cli::write_all_stdout(out, error)) {
    fail(std::string("cannot write the listing to standard output: ") + std::strerror(error), exit_codes::kIoErr);
  }
  dos::close(file);
  dos::check_io();  // the program's own close, checked as every other
  return 0;
}

int extract_archive(const std::string& archive, const std::vector<std::string>& members) {
  // What is extracted stays in the folder: a link there of a member's name is
  // replaced, never written through.
  dos::set_links_followed(false);
  dos::File file;
  const wad::Directory dir = open_archive(file, archive);

  // Everything is checked before the first file is written.
  std::vector<const wad::Member*> chosen;
  for (const wad::Member& m : dir.members) {
    if (!writable_name(m.name)) {
      fail(shown_archive(archive) + ": member name '" + shown(m.name) + "' is not a plain 8.3 name",
           exit_codes::kDataErr);
    }
  }
  if (members.empty()) {
    for (const wad::Member& m : dir.members) {
      for (const wad::Member* c : chosen) {
        if (dos::upper_ascii(c->name) == dos::upper_ascii(m.name)) {
          fail(shown_archive(archive) + ": damaged archive: member " + shown(m.name) + " appears twice",
               exit_codes::kDataErr);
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
      if (found == nullptr) fail(shown_archive(archive) + ": no member " + shown(request), exit_codes::kNoInput);
      bool again = false;
      for (const wad::Member* c : chosen) again = again || c == found;
      if (!again) chosen.push_back(found);
    }
  }

  // The members extracted are one set: all of them take their names at the
  // end, or (a failure, a signal) none does and every old file stands.
  dos::begin_output_set();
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
  }
  dos::close(file);
  dos::check_io();  // the program's own close, checked as every other
  dos::commit_output_set();
  dos::check_io();
  for (const wad::Member* m : chosen) host::batch_listing("Extracted " + m->name + ".");
  return 0;
}

}  // namespace zarnpack
