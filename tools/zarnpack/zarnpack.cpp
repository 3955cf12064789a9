#include "tools/zarnpack/zarnpack.h"

#include <array>
#include <vector>

#include "common/maker.h"
#include "common/names.h"
#include "common/wad_format.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/program.h"
#include "ui/toolkit.h"

namespace zarnpack {

namespace {

namespace con = host::console;
namespace dos = host::dos;

// The entry table and the archive name live for the whole run.
struct State {
  std::vector<Entry> entries;  // filled by the scan, at most kMaxEntries
  std::string archive_name;    // at most 12 characters
};
State state;

void reset_state() { state = State{}; }
const host::StaticInit static_init(reset_state);

std::string cut12(std::string_view s) { return std::string(s.substr(0, 12)); }

[[noreturn]] void stop_with_message(std::string_view text) {
  if (!text.empty()) ui_messagebox(text, true);
  ui_shutdown();
  host::end_program(0);
}

// A listing line: the program's own console output is checked.
void list_line(std::string_view text) {
  con::write_line(text);
  dos::check_io();
}

// A host name shown in the listing: bytes the screen cannot show as they are
// (control codes, and the bytes of a name in another character set) become "?".
std::string printable(std::string_view host_name) {
  std::string s;
  for (char c : host_name) {
    auto b = static_cast<unsigned char>(c);
    s.push_back(b < 32 || b >= 127 ? '?' : c);
  }
  return s;
}

void show_banner() {
  ui_start();
  ui_statusline = std::string(kMakerCopyright);
  ui_drawdesktop();
  ui_drawwindow(5, 3, 75, 22, 0, 3, "ZARNPACK ][", false);
  state.entries.clear();
  ui_messagebox("Using WAD specifications revision 2.0", false);
}

void ask_archive_name() {
  ui_openwindow(25, 9, 55, 16, 11, 3, "", false);
  ui_textcolor(0);
  ui_writecentered(1, 80, 11, "Enter WAD filename");
  std::string name;
  ui_editfield(35, 14, 12, name);
  state.archive_name = cut12(name);
  if (state.archive_name.empty()) stop_with_message("Aborted!");
  state.archive_name = with_default_extension(state.archive_name);
  std::uint8_t key = ui_getkey();
  if (ui_iskey(key, 27)) stop_with_message("Aborted!");
  ui_closewindow();
  if (fileexists(state.archive_name)) {
    if (!ui_askyesno("Replace?", false)) stop_with_message("");
    erasefile(state.archive_name);
  }
}

void scan_directory() {
  con::set_window(6, 4, 74, 21);
  list_line("Searching current directory for files:");
  std::int64_t data_bytes = 0;
  dos::SearchRec rec;
  bool found = dos::find_first("*.*", 0, rec);
  while (found) {
    if (rec.name == "ZARNPACK.EXE" || rec.is_running_program) {
      // The program's own file is never packed.
    } else if (!rec.has_83_form) {
      list_line("Skipping " + printable(rec.host_name) + ": no DOS 8.3 name.");
    } else if (rec.size > kMaxOffset) {
      list_line("Skipping " + rec.name + ": 2 GiB or larger.");
    } else {
      bool duplicate = false;
      for (const Entry& e : state.entries) duplicate = duplicate || e.name == rec.name;
      if (duplicate) {
        list_line("Skipping " + printable(rec.host_name) + ": same name as " + rec.name + ".");
      } else {
        if (static_cast<int>(state.entries.size()) == kMaxEntries) {
          con::set_window(1, 1, 80, 25);
          stop_with_message("Too many files! An archive holds at most 1000.");
        }
        list_line("Adding " + rec.name + ".");
        state.entries.push_back(Entry{cut12(rec.name), static_cast<std::int32_t>(rec.size)});
        data_bytes += rec.size;
      }
    }
    found = dos::find_next(rec);
  }
  con::write_number(static_cast<long long>(state.entries.size()));
  list_line(" files found.");
  con::set_window(1, 1, 80, 25);
  if (state.entries.empty()) stop_with_message("No files found!");
  if (static_cast<std::int64_t>(state.entries.size()) * 21 + 2 + data_bytes > kMaxOffset) {
    stop_with_message("Too much data! An archive must stay below 2 GiB.");
  }
}

void write_archive() {
  auto count = static_cast<std::int16_t>(state.entries.size());
  std::int32_t offset = static_cast<std::int32_t>(static_cast<std::int16_t>(count * 21 + 2));
  ui_openprogress();
  dos::File archive;
  dos::assign(archive, state.archive_name);
  dos::rewrite(archive);
  dos::check_io();
  const auto header = wad_format::encode_count(count);
  dos::block_write(archive, header.data(), header.size());
  dos::check_io();
  for (int i = 1; i <= count; ++i) {
    const Entry& e = state.entries[static_cast<std::size_t>(i - 1)];
    const wad_format::EntryBytes rec = wad_format::encode_entry(e.name, e.size, offset);
    offset += e.size;
    dos::block_write(archive, rec.data(), rec.size());
    dos::check_io();
    ui_progress(i, count);
  }
  ui_resetprogress();
  std::array<std::uint8_t, kBlockBytes> block{};
  for (int i = 1; i <= count; ++i) {
    const Entry& e = state.entries[static_cast<std::size_t>(i - 1)];
    dos::File member;
    dos::assign(member, e.name);
    dos::reset(member);
    dos::check_io();
    std::int32_t remaining = e.size;
    ui_textcolor(0);
    ui_textbackground(3);
    const std::string shown = "     " + e.name + "    ";
    do {
      ui_writecentered(1, 80, 14, shown);
      std::int32_t n = remaining < static_cast<std::int32_t>(kBlockBytes) ? remaining
                                                                          : static_cast<std::int32_t>(kBlockBytes);
      dos::block_read(member, block.data(), static_cast<std::size_t>(n));
      dos::check_io();
      dos::block_write(archive, block.data(), static_cast<std::size_t>(n));
      dos::check_io();
      remaining -= n;
    } while (remaining != 0);
    ui_progress(i, count);
    dos::close(member);
    dos::check_io();
  }
  dos::close(archive);
  dos::check_io();
  ui_closewindow();
}

}  // namespace

bool fileexists(std::string_view name) {
  if (name.empty()) return false;
  dos::File f;
  dos::assign(f, name);
  dos::reset(f);
  if (dos::io_result() != 0) return false;
  dos::close(f);
  dos::io_result();
  return true;
}

void erasefile(std::string_view name) { dos::erase(name); }

std::string with_default_extension(std::string_view name) { return ::with_default_extension(name, ".ozw"); }

}  // namespace zarnpack

void zarnpack_main() {
  using namespace zarnpack;
  show_banner();
  ask_archive_name();
  scan_directory();
  write_archive();
  host::console::read_line(127);
  host::dos::check_io();
  stop_with_message("");
}
