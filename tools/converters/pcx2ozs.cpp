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

struct Inputs {
  std::string pcxname;   // at most 12 characters
  std::string ozsbase;   // at most 6
  std::string palname;   // at most 12
  bool collision = true;
};
Inputs inputs;

void reset_state() { inputs = Inputs{}; }
const host::StaticInit static_init(reset_state);

// A listing line: the program's own console output is checked. A batch run
// shows it with -v.
void line(const std::string& text) {
  con::write_line(text);
  host::dos::check_io();
  host::batch_listing(text);
}

void run_the_form() {
  converters::run_names_form({"PCX2OZS Multi version",
                              {"PCX filename", "OZS filebase", "PAL filename"},
                              {12, 6, 12},
                              {&inputs.pcxname, &inputs.ozsbase, &inputs.palname},
                              &inputs.collision});
}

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

converters::Job converters::pcx2ozs_job;

void converters::cut_sheet(const Job& job) {
  converters::allocate_output_buffer();
  kt_showlog = false;
  kt_loadpcx(kt_workpage1, job.input, 255);
  // A sheet that ended early decodes into junk (the loader goes on through its
  // buffer); nothing is cut or saved from it.
  if (!job.output.empty() || !job.palette.empty()) converters::check_input(job.input, kt_pcxcomplete);
  sprite_output.source = kt_workpage1;
  sprite_output.collision = job.collision;
  sprite_output.filebase = job.output;
  sprite_output.destination = converters::Destination::NumberedFiles;
  if (!job.output.empty()) {
    ui_openwindow(20, 2, 60, 22, 0, 3, "Scanning PCX...", false);
    con::set_window(21, 3, 59, 21);
    converters::scan_sheet(kt_workpage1);
    line("Saved a total of " + std::to_string(sprite_output.spritenumber) + " sprites.");
    con::write("Press a key.");
    host::dos::check_io();
    ui_waitkey();
    ui_closewindow();
  }
  con::set_window(1, 1, 80, 25);
  if (!job.palette.empty()) converters::savepalette(job.palette);
  ui_shutdown();
  host::end_program(0);
}

void pcx2ozs_main() {
  OZR_init();
  ui_start();
  sprite_output.spritenumber = 0;
  run_the_form();
  converters::cut_sheet({converters::with_extension(inputs.pcxname, ".pcx"), inputs.ozsbase,
                         inputs.palname.empty() ? std::string() : converters::with_extension(inputs.palname, ".pal"),
                         inputs.collision});
}

void pcx2ozs_job_main() {
  OZR_init();
  ui_start();
  sprite_output.spritenumber = 0;
  converters::cut_sheet(converters::pcx2ozs_job);
}
