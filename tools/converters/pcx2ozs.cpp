#include "tools/converters/pcx2ozs.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/exit_codes.h"
#include "engine/engine.h"
#include "engine/pcx.h"
#include "platform/batch.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/program.h"
#include "tools/cli/inputs.h"
#include "tools/converters/form.h"
#include "tools/converters/input_frames.h"
#include "tools/converters/manifest.h"
#include "tools/converters/sprite.h"
#include "ui/toolkit.h"

namespace {

namespace con = host::console;
using converters::sprite_output;

// A listing line: the program's own console output is checked. A batch run
// shows it with -v.
void line(const std::string& text) {
  con::write_line(text);
  host::dos::check_io();
  host::batch_listing(text);
}

// The sprite file base is a name's start, so it gets no extension.
const converters::Converter kPcx2ozs{{"PCX2OZS Multi version",
                                      {"PCX filename", "OZS filebase", "PAL filename"},
                                      {12, 6, 12},
                                      {".pcx", "", ".pal"}},
                                     converters::cut_sheet};

}  // namespace

namespace {

// The outline of (x1, y1)-(x2, y2), a box inside the canvas, set to colour 0:
// all four sides, corners included.
void erase_outline(const converters::Canvas& c, int x1, int y1, int x2, int y2) {
  if (c.is_page_sized()) {
    kt_rectangle(c.pixels, static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1), static_cast<std::int16_t>(x2),
                 static_cast<std::int16_t>(y2), 0, false);
    return;
  }
  std::fill(c.row(y1) + x1, c.row(y1) + x2 + 1, std::uint8_t{0});
  std::fill(c.row(y2) + x1, c.row(y2) + x2 + 1, std::uint8_t{0});
  for (int y = y1; y <= y2; ++y) c.row(y)[x1] = c.row(y)[x2] = 0;
}

// A drawn pixel is the top-left corner of a frame whose top edge runs right and
// whose left edge runs down until the first 0. Only those two runs are followed:
// the right and bottom edges are taken to be where they end. Each frame is
// erased as it is found, and the box inside it goes to take(x1, y1, x2, y2),
// which erases what it takes (so that what the box holds is no frame). The
// rules are the same on a sheet of any size; on the engine's Page the frame is
// erased by kt_rectangle, on another canvas its four sides the same way.
template <typename Take>
void walk_frames(const converters::Canvas& sheet, Take take) {
  const int w = sheet.width, h = sheet.height;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* row = sheet.row(y);
      if (row[x] == 0) continue;
      int xr = x + 1;
      while (xr < w && row[xr] != 0) ++xr;
      int yb = y + 1;
      while (yb < h && sheet.row(yb)[x] != 0) ++yb;
      erase_outline(sheet, x, y, xr - 1, yb - 1);
      take(static_cast<std::int16_t>(x + 1), static_cast<std::int16_t>(y + 1), static_cast<std::int16_t>(xr - 2),
           static_cast<std::int16_t>(yb - 2));
    }
  }
}

// Sprite numbers are 16-bit, and a file base of n characters leaves 8 - n
// digits of an 8.3 name: how many sprites it can number.
long numbered_sprites(std::size_t base_chars) {
  long n = 1;
  for (std::size_t d = base_chars; d < 8; ++d) n *= 10;
  return std::min(n, 32768L);
}

// The last component of a file base, where its characters are counted.
std::size_t base_chars(std::string_view filebase) {
  const std::size_t slash = filebase.find_last_of("/\\");
  return slash == std::string_view::npos ? filebase.size() : filebase.size() - slash - 1;
}

// More sprites than the base can number would give names of more than 8
// characters, which DOS cuts to 8 (sprite 100 of a 6-character base would
// overwrite sprite 10): the run stops before any file is written.
void refuse_too_many(const converters::Job& job, int count) {
  const std::size_t chars = base_chars(job.output);
  const long room = numbered_sprites(chars);
  std::size_t fits = 0;  // the longest base that numbers them all
  for (std::size_t n = 1; n <= 6; ++n) {
    if (numbered_sprites(n) >= count) fits = n;
  }
  if (host::batch_mode()) {
    ui_shutdown();
    const std::string base(cli::base_name(host::dos::shown_name(job.output)));
    host::batch_error_utf8(host::dos::shown_name(job.input) + ": " + std::to_string(count) +
                           " sprites, but the file base " + base + " (" + std::to_string(chars) +
                           " characters) numbers only " + std::to_string(room) + " (" + base + "0.OZS to " + base +
                           std::to_string(room - 1) + ".OZS): " +
                           (fits > 0 ? "use a base of at most " + std::to_string(fits) + " characters"
                                     : "no base numbers that many"));
    host::end_program(exit_codes::kDataErr);
  }
  ui_messagebox("Too many sprites! The sheet holds " + std::to_string(count) + ", a filebase of " +
                    std::to_string(chars) + " characters numbers " + std::to_string(room) + ". " +
                    (fits > 0 ? "Use at most " + std::to_string(fits) + " characters." : "No filebase numbers that many."),
                true);
  ui_shutdown();
  host::end_program(0);
}

}  // namespace

namespace {

// The smallest box around the opaque pixels of a box inside the canvas,
// relative to its top-left corner; none when no pixel is opaque.
std::optional<converters::ManifestBox> opaque_box(const converters::Canvas& c, int x1, int y1, int x2, int y2) {
  int left = x2 + 1, right = x1 - 1, top = y2 + 1, bottom = y1 - 1;
  for (int y = y1; y <= y2; ++y) {
    const std::uint8_t* row = c.row(y);
    for (int x = x1; x <= x2; ++x) {
      if (row[x] == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < left) return std::nullopt;
  return converters::ManifestBox{left - x1, top - y1, right - left + 1, bottom - top + 1};
}

}  // namespace

void converters::scan_sheet(Canvas sheet, SheetManifest* manifest) {
  walk_frames(sheet, [&](std::int16_t bx1, std::int16_t by1, std::int16_t bx2, std::int16_t by2) {
    if (manifest != nullptr) {
      SheetManifest::Sprite s;
      s.file = shown_file(sprite_file_name(sprite_output.filebase, sprite_output.spritenumber));
      s.box = {bx1, by1, bx2 - bx1 + 1, by2 - by1 + 1};
      s.collision = sprite_output.collision;
      if (s.collision && bx1 <= bx2 && by1 <= by2) s.opaque = opaque_box(sheet, bx1, by1, bx2, by2);
      manifest->sprites.push_back(std::move(s));
    }
    converters::savesprite(bx1, by1, bx2, by2);
    line("Saving sprite (" + std::to_string(bx1) + "," + std::to_string(by1) + ")-(" + std::to_string(bx2) + "," +
         std::to_string(by2) + ").");
  });
}

int converters::count_sprites(Canvas sheet) {
  std::vector<std::uint8_t> copy(sheet.pixels, sheet.pixels + sheet.size());
  const Canvas c{copy.data(), sheet.width, sheet.height};
  int count = 0;
  walk_frames(c, [&](std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    ++count;
    // What savesprite erases: every pixel of a box that is not empty (such a
    // box lies inside the canvas).
    if (x1 > x2) return;
    for (int y = y1; y <= y2; ++y) std::fill(c.row(y) + x1, c.row(y) + x2 + 1, std::uint8_t{0});
  });
  return count;
}

void converters::cut_sheet(const Job& job) {
  converters::allocate_output_buffer();
  kt_showlog = false;
  // A PNG, or a PCX of another size than the engine's, is read here into a
  // canvas of its own size; anything else goes to the engine's loader, which
  // reads no header and fills the first work Page.
  Canvas sheet{kt_workpage1};
  formats::IndexedFrames read;
  const std::vector<std::uint8_t> head = read_input(job.input, engine_pcx::kHeaderBytes);
  if (host::dos::pending_error() == 0 && sheet_read_here(head)) {
    const std::vector<std::uint8_t> bytes = read_input(job.input);
    converters::check_input(job.input);
    read = read_sheet(job, bytes);
    take_palette(read);
    sheet = Canvas{read.frames.front().pixels.data(), read.width, read.height};
  } else {
    kt_loadpcx(kt_workpage1, job.input, 255);
    // A sheet that ended early decodes into junk (the loader goes on through its
    // buffer); nothing is cut or saved from it.
    if (!job.output.empty() || !job.palette.empty()) converters::check_input(job.input, kt_pcxcomplete);
  }
  converters::begin_outputs();
  sprite_output.spritenumber = 0;
  sprite_output.source = sheet;
  sprite_output.collision = job.collision;
  sprite_output.filebase = job.output;
  sprite_output.destination = converters::Destination::NumberedFiles;
  SheetManifest manifest;
  manifest.sheet = host::dos::shown_name(job.input);
  if (!job.palette.empty()) manifest.palette = shown_file(job.palette);
  if (!job.output.empty()) {
    if (const int count = converters::count_sprites(sheet); count > numbered_sprites(base_chars(job.output))) {
      refuse_too_many(job, count);
    }
    ui_openwindow(20, 2, 60, 22, 0, 3, "Scanning PCX...", false);
    con::set_window(21, 3, 59, 21);
    converters::scan_sheet(sheet, job.manifest.empty() ? nullptr : &manifest);
    converters::remove_stale_sprite_files();
    line("Saved a total of " + std::to_string(sprite_output.spritenumber) + " sprites.");
    con::write("Press a key.");
    host::dos::check_io();
    ui_waitkey();
    ui_closewindow();
  }
  con::set_window(1, 1, 80, 25);
  if (!job.palette.empty()) converters::savepalette(job.palette);
  if (!job.manifest.empty()) converters::write_manifest(job.manifest, manifest_json(manifest));
  converters::commit_outputs();
}

void pcx2ozs_main() { converters::run_converter(kPcx2ozs); }

void pcx2ozs_job_main(const converters::Job& job) { converters::run_converter(kPcx2ozs, &job); }

constinit const converters::CommandLine converters::pcx2ozs_command_line{
    {"pcx2ozs",
     "pcx2ozs [-v] [--no-collision] [-p PALETTE] [--use-palette FILE | --transparent RRGGBB]\n"
     "        [--manifest FILE] -o FILEBASE SHEET\n"
     "pcx2ozs -p PALETTE SHEET",
     "Cuts every framed sprite of the sprite sheet SHEET (a path, used as given;\n"
     "- reads standard input) into the sprite files FILEBASE0.OZS, FILEBASE1.OZS,\n"
     "... SHEET is told by its content: a PCX (320x200 as the engine loads it, or\n"
     "any size its header states) or a PNG of up to 8192x8192 (indexed: its indices\n"
     "and palette kept; greyscale or truecolour: each colour mapped exactly).\n\n"
     "  -o, --output FILEBASE   start of the sprite file names: at most 6 characters,\n"
     "                          which leave room for 10^(8 - length) sprites\n"
     "  -p, --palette PALETTE   also save the sheet's colours (\".pal\" added to a name\n"
     "                          without \".\")\n"
     "      --use-palette FILE  truecolour pixels take the index of their colour in\n"
     "                          FILE: a palette file (.pal), a PCX or an indexed PNG\n"
     "      --transparent RRGGBB  without --use-palette: the colour that is index 0\n"
     "                          (default: the sheet's top-left pixel)\n"
     "      --manifest FILE     also write FILE, a JSON list of the sprites cut\n"
     "      --no-collision      write no collision blocks\n"
     "  -v, --verbose           list every sprite as it is saved\n"},
    "sheet", cli::kSheetStdinLimitBytes, converters::check_sheet, nullptr, true, "", "", false, pcx2ozs_main,
    pcx2ozs_job_main};
