#include "tools/zarnpack/zarnpack.h"

#include <array>
#include <unordered_set>
#include <vector>

#include "common/maker.h"
#include "common/names.h"
#include "common/wad_format.h"
#include "platform/batch.h"
#include "platform/batch_failure.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/program.h"
#include "tools/cli/cli.h"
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

// Every path ends here. The interactive program ends with 0 whatever happened; a
// batch run ends a path that packed nothing with `batch_code` and tells why (in
// its own words when it has them, UTF-8).
[[noreturn]] void stop_with_message(std::string_view text, int batch_code = 0, std::string_view batch_text = {}) {
  if (host::batch_mode()) {
    if (!batch_text.empty()) host::batch_error_utf8(batch_text);
    else if (!text.empty()) host::batch_error(text);
  } else if (!text.empty()) {
    ui_messagebox(text, true);
  }
  ui_shutdown();
  host::end_program(host::batch_mode() ? batch_code : 0);
}

// A listing line: the program's own console output is checked. A batch run
// shows it with -v.
void list_line(std::string_view text) {
  con::write_line(text);
  dos::check_io();
  host::batch_listing(text);
}

void add_entry(Entry e) {
  if (static_cast<int>(state.entries.size()) == kMaxEntries) {
    con::set_window(1, 1, 80, 25);
    stop_with_message("Too many files! An archive holds at most 1000.", kExitTooMuch);
  }
  list_line("Adding " + e.name + ".");
  state.entries.push_back(std::move(e));
}

void count_line() {
  con::write_number(static_cast<long long>(state.entries.size()));
  con::write_line(" files found.");
  dos::check_io();
  host::batch_listing(std::to_string(state.entries.size()) + " files found.");
}

void check_total(std::int64_t data_bytes) {
  if (static_cast<std::int64_t>(state.entries.size()) * 21 + 2 + data_bytes > kMaxOffset) {
    stop_with_message("Too much data! An archive must stay below 2 GiB.", kExitTooMuch);
  }
}

// A name of the code page in a batch run's UTF-8 message.
std::string codepage_name(std::string_view name) { return host::codepage_to_utf8(name, 437); }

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
  // Yes keeps the old archive until the new one is complete: writing it puts the
  // new one in its place (the host's rewrite), and a run that fails or is
  // refused leaves it as it was.
  const bool exists = fileexists(state.archive_name);
  dos::check_io();  // a name that cannot be looked up is no name to write
  if (exists) {
    if (!ui_askyesno("Replace?", false)) stop_with_message("");
  }
}

// A file of the folder that is not packed: the screen lists some (as the
// program always did); a batch run names every one on stderr, with why, -v or
// not, the name as the host has it.
void skipped(const dos::SearchRec& rec, std::string_view screen_line, std::string_view reason) {
  if (!screen_line.empty()) {
    con::write_line(screen_line);
    dos::check_io();
  }
  host::batch_notice_utf8("Skipping " + cli::shown_host_name(rec.host_name) + ": " + std::string(reason) + ".");
}

[[noreturn]] void folder_unreadable(int code, const std::string& folder_shown) {
  dos::io_result();  // the search's own error, said here in the folder's words
  if (!host::batch_mode()) dos::runtime_error(code);
  ui_shutdown();
  host::end_program(host::batch_folder_error(code, folder_shown.empty() ? std::string("the current directory")
                                                                         : folder_shown));
}

void scan_directory(const dos::FileId& archive, const std::string& folder_shown) {
  con::set_window(6, 4, 74, 21);
  con::write_line("Searching current directory for files:");
  dos::check_io();
  host::batch_listing_utf8("Searching " + (folder_shown.empty() ? std::string("current directory") : folder_shown) +
                           " for files:");
  std::int64_t data_bytes = 0;
  std::unordered_set<std::string> names;  // of the entries taken
  // A batch run looks at everything in the folder, to name what it leaves out;
  // the interactive program's search lists ordinary files only.
  const bool batch = host::batch_mode();
  const std::uint8_t mask = batch ? dos::kAttrHidden | dos::kAttrDirectory | dos::kAttrDevice : 0;
  int seen = 0;
  bool archive_seen = false;
  dos::SearchRec rec;
  bool found = dos::find_first("*.*", mask, rec);
  while (found) {
    ++seen;
    if ((rec.attr & dos::kAttrDirectory) != 0) {
      skipped(rec, "", "not a plain file (a folder)");
    } else if (rec.broken_link) {
      skipped(rec, "", "a symbolic link that leads to no file");
    } else if ((rec.attr & dos::kAttrDevice) != 0) {
      skipped(rec, "", "not a plain file (a FIFO, a device or a socket)");
    } else if (rec.name == "ZARNPACK.EXE" || rec.is_running_program) {
      // The program's own file is never packed.
      skipped(rec, "", "the program itself");
    } else if (archive.valid && rec.id == archive) {
      // Neither is the archive being replaced.
      archive_seen = true;
      skipped(rec, "", "the archive itself");
    } else if (!rec.has_83_form) {
      skipped(rec, "Skipping " + printable(rec.host_name) + ": no DOS 8.3 name.", "no DOS 8.3 name");
    } else if (rec.size > kMaxOffset) {
      skipped(rec, "Skipping " + rec.name + ": 2 GiB or larger.", "2 GiB or larger");
    } else {
      if (names.contains(rec.name)) {
        skipped(rec, "Skipping " + printable(rec.host_name) + ": same name as " + rec.name + ".",
                "same name as " + codepage_name(rec.name) + " after upper-casing");
      } else {
        // Opened by the host's own spelling: the very file the search found,
        // whatever other names differ from it in case alone.
        add_entry(Entry{cut12(rec.name), static_cast<std::int32_t>(rec.size),
                        rec.exact != rec.name ? rec.exact : std::string()});
        names.insert(rec.name);
        data_bytes += rec.size;
      }
    }
    found = dos::find_next(rec);
  }
  // A folder that could not be read whole is not packed in part.
  if (dos::search_failed(rec)) folder_unreadable(rec.dos_error, folder_shown);
  count_line();
  con::set_window(1, 1, 80, 25);
  if (state.entries.empty()) {
    const std::string folder = folder_shown.empty() ? std::string("the current directory") : folder_shown;
    const std::string why = seen == 0                     ? folder + " holds no files"
                            : seen == 1 && archive_seen ? "the only file in " + folder + " is the archive itself"
                                                        : "every file in " + folder + " was left out (see above)";
    stop_with_message("No files found!", kExitNothingToPack, "nothing to pack: " + why);
  }
  check_total(data_bytes);
}

// The files named on the command line, in their order, checked there (a plain
// file, an 8.3 name of its own, below 2 GiB). The archive itself cannot be one
// of them: that ends the run before anything is written.
void take_files(const std::vector<NamedFile>& files, const dos::FileId& archive) {
  con::set_window(6, 4, 74, 21);
  std::int64_t data_bytes = 0;
  for (const NamedFile& file : files) {
    if (archive.valid && dos::file_id(file.source) == archive) {
      host::batch_error_utf8(file.shown + ": the archive being written, which cannot be packed into itself");
      ui_shutdown();
      host::end_program(exit_codes::kUsage);
    }
    add_entry(Entry{file.member, static_cast<std::int32_t>(file.size), file.source});
    data_bytes += file.size;
  }
  count_line();
  con::set_window(1, 1, 80, 25);
  if (state.entries.empty()) stop_with_message("No files found!", kExitNothingToPack, "nothing to pack");
  check_total(data_bytes);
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
  std::int64_t total = 0;
  std::int64_t done = 0;
  for (const Entry& e : state.entries) total += e.size;
  for (int i = 1; i <= count; ++i) {
    const Entry& e = state.entries[static_cast<std::size_t>(i - 1)];
    dos::File member;
    dos::assign(member, e.source.empty() ? e.name : e.source);
    // An empty member is looked at as its open would look at it, with its errors;
    // nothing is read from it.
    bool opened = true;
    if (e.size == 0) {
      opened = dos::check_input(member);
    } else {
      dos::reset(member);
    }
    dos::check_io();
    std::int32_t remaining = e.size;
    ui_textcolor(0);
    ui_textbackground(3);
    // Nothing else draws on that line while the member is copied: once is enough.
    ui_writecentered(1, 80, 14, "     " + e.name + "    ");
    do {
      // A large block at a time, straight from file to file: the same bytes
      // and errors as small blocks read and written by turns.
      std::int32_t n = remaining < static_cast<std::int32_t>(kCopyBytes) ? remaining
                                                                         : static_cast<std::int32_t>(kCopyBytes);
      if (opened) dos::copy_data(member, archive, static_cast<std::size_t>(n));
      dos::check_io();
      remaining -= n;
      done += n;
      host::batch_progress(e.name, done, total);
    } while (remaining != 0);
    ui_progress(i, count);
    if (opened) dos::close(member);
    dos::check_io();
  }
  dos::close(archive);
  dos::check_io();
  host::batch_progress_done();
  ui_closewindow();
}

}  // namespace

bool fileexists(std::string_view name) { return !name.empty() && dos::exists(name); }

void erasefile(std::string_view name) { dos::erase(name); }

void pack(const Settings& settings) {
  state.archive_name = settings.archive_name;
  // The archive (the old one of that name, and so the new one) is never a
  // member of itself, whatever its name looks like in the listing.
  const dos::FileId archive = dos::file_id(settings.archive_name, true);
  // An archive whose identity cannot be told might be packed into itself.
  dos::check_io();
  if (settings.files.empty()) {
    scan_directory(archive, settings.folder_shown);
  } else {
    take_files(settings.files, archive);
  }
  write_archive();
}

void batch_pack(const Settings& settings) {
  ui_start();
  pack(settings);
  ui_shutdown();
}

std::string with_default_extension(std::string_view name) { return ::with_default_extension(name, ".ozw"); }

}  // namespace zarnpack

void zarnpack_main() {
  using namespace zarnpack;
  show_banner();
  ask_archive_name();
  Settings settings;
  settings.archive_name = state.archive_name;
  pack(settings);
  host::console::read_line(127);
  host::dos::check_io();
  stop_with_message("");
}
