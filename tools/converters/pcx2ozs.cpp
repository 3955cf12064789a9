#include "tools/converters/pcx2ozs.h"

#include "engine/engine.h"
#include "platform/batch.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/program.h"
#include "tools/converters/form.h"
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

// A drawn pixel is the top-left corner of a frame whose top edge runs right and
// whose left edge runs down until the first 0. Only those two runs are followed:
// the right and bottom edges are taken to be where they end.
void converters::scan_sheet(Page sheet) {
  for (int y = 0; y < kPageHeight; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      const auto xx = static_cast<std::int16_t>(x);
      const auto yy = static_cast<std::int16_t>(y);
      if (kt_getpixel(sheet, xx, yy) == 0) continue;
      int xr = x + 1;
      while (xr < kPageWidth && kt_getpixel(sheet, static_cast<std::int16_t>(xr), yy) != 0) ++xr;
      int yb = y + 1;
      while (yb < kPageHeight && kt_getpixel(sheet, xx, static_cast<std::int16_t>(yb)) != 0) ++yb;
      kt_rectangle(sheet, xx, yy, static_cast<std::int16_t>(xr - 1), static_cast<std::int16_t>(yb - 1), 0, false);
      const auto bx1 = static_cast<std::int16_t>(x + 1);
      const auto by1 = static_cast<std::int16_t>(y + 1);
      const auto bx2 = static_cast<std::int16_t>(xr - 2);
      const auto by2 = static_cast<std::int16_t>(yb - 2);
      converters::savesprite(bx1, by1, bx2, by2);
      line("Saving sprite (" + std::to_string(bx1) + "," + std::to_string(by1) + ")-(" + std::to_string(bx2) + "," +
           std::to_string(by2) + ").");
    }
  }
}

void converters::cut_sheet(const Job& job) {
  converters::allocate_output_buffer();
  kt_showlog = false;
  kt_loadpcx(kt_workpage1, job.input, 255);
  // A sheet that ended early decodes into junk (the loader goes on through its
  // buffer); nothing is cut or saved from it.
  if (!job.output.empty() || !job.palette.empty()) converters::check_input(job.input, kt_pcxcomplete);
  converters::begin_outputs();
  sprite_output.spritenumber = 0;
  sprite_output.source = kt_workpage1;
  sprite_output.collision = job.collision;
  sprite_output.filebase = job.output;
  sprite_output.destination = converters::Destination::NumberedFiles;
  if (!job.output.empty()) {
    ui_openwindow(20, 2, 60, 22, 0, 3, "Scanning PCX...", false);
    con::set_window(21, 3, 59, 21);
    converters::scan_sheet(kt_workpage1);
    converters::remove_stale_sprite_files();
    line("Saved a total of " + std::to_string(sprite_output.spritenumber) + " sprites.");
    con::write("Press a key.");
    host::dos::check_io();
    ui_waitkey();
    ui_closewindow();
  }
  con::set_window(1, 1, 80, 25);
  if (!job.palette.empty()) converters::savepalette(job.palette);
  converters::commit_outputs();
}

void pcx2ozs_main() { converters::run_converter(kPcx2ozs); }

void pcx2ozs_job_main(const converters::Job& job) { converters::run_converter(kPcx2ozs, &job); }

constinit const converters::CommandLine converters::pcx2ozs_command_line{
    {"pcx2ozs", "pcx2ozs [-v] [--no-collision] [-p PALETTE] -o FILEBASE SHEET\npcx2ozs -p PALETTE SHEET",
     "Cuts every framed sprite of the 320x200 PCX sprite sheet SHEET (\".pcx\" added\n"
     "to a name without \".\") into the sprite files FILEBASE0.OZS, FILEBASE1.OZS, ...\n\n"
     "  -o, --output FILEBASE   start of the sprite file names (at most 6 characters)\n"
     "  -p, --palette PALETTE   also save the sheet's colours (\".pal\" added)\n"
     "      --no-collision      write no collision blocks\n"
     "  -v, --verbose           list every sprite as it is saved\n"},
    ".pcx", 6, "", false, pcx2ozs_main, pcx2ozs_job_main};
