// Diagnostics: the title screen, the start-up log, the free-memory check, the
// fatal-error report, the VGA test and the video mode switches.
#include <string>

#include "common/maker.h"
#include "engine/engine.h"
#include "platform/batch_failure.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "platform/machine.h"
#include "platform/program.h"

Page kt_screen = nullptr;
bool kt_ingraphics = false;
bool kt_showlog = false;

namespace {

// What a fresh process holds: only the screen segment is set.
void reset_diagnostics() {
  kt_screen = host::machine().vga.data();
  kt_ingraphics = false;
  kt_showlog = false;
}
const host::StaticInit diagnostics_init(reset_diagnostics);

constexpr std::uint8_t kVideoText = 0x03;      // 80x25 colour text
constexpr std::uint8_t kVideoGraphics = 0x13;  // 320x200, 256 colours

std::string_view error_description(std::uint8_t error) {
  switch (error) {
    case 0: return "No error!  Weird.";
    case 1: return "Parameter(s) out of range.";
    case 2: return "File does not exist.";
    case 3: return "Not an OZR file.";
    case 4: return "Wrong file type.";
    case 5: return "Not enough memory.";
    case 6: return "Attempt to dereference nil pointer.";
    case 7: return "No VGA display adapter detected.";
    case 8: return "Scrolling area too large.";
    case 9: return "Tile placed out of scroll area.";
    default: return "Unknown error.  Cool!";
  }
}

// The report's labels: the words blank-filled to 18 characters, then a vertical
// bar (code page 437, 179) and a blank, so every value starts in column 21.
constexpr std::string_view kLabelNumber = "Error number      \xB3 ";
constexpr std::string_view kLabelDescription = "Error description \xB3 ";
constexpr std::string_view kLabelRoutine = "Calling routine   \xB3 ";
constexpr std::string_view kLabelParameters = "Parameters        \xB3 ";

void write_labelled(std::string_view label, std::string_view value) {
  std::string line(label);
  line += value;
  host::console::write_line(line);
}

}  // namespace

void kt_titlescreen() {
  namespace con = host::console;
  con::set_window(1, 1, 80, 25);
  con::set_background(1);
  con::set_text_color(15);
  con::clear();
  con::go_to(31, 1);
  con::write("OZRITH 32");
  con::go_to(23, 25);
  con::write(kMakerCopyright);
  // Everything later (log lines, an error report) scrolls between the two bars.
  con::set_window(1, 2, 80, 24);
  con::set_background(0);
  con::clear();
  con::set_text_color(7);
}

void kt_log(std::string_view routine, std::string_view action, std::string_view detail) {
  namespace con = host::console;
  if (kt_ingraphics || !kt_showlog) return;
  con::set_text_color(9);
  con::write(routine);
  con::set_text_color(7);
  con::go_to(15, con::where_y());
  con::write(action);
  con::go_to(50, con::where_y());
  con::write(detail);
  con::go_to(66, con::where_y());
  con::write_number(static_cast<long long>(host::heap::max_avail()));
  con::set_text_color(10);
  con::go_to(65, con::where_y());
  con::write("[");
  con::go_to(73, con::where_y());
  con::write_line("]");
}

void kt_check(std::uint16_t size) {
  if (size > host::heap::max_avail()) kt_fatal("kt_check", 5, std::to_string(size));
}

std::string kt_inttostr(std::int16_t n) { return std::to_string(n); }

bool kt_detectvga() {
  // INT 10h AX=1A00h: only a VGA answers; its active display code is 7
  // (analogue monochrome) or 8 (analogue colour). The alternate display is ignored.
  std::uint8_t active = 0;
  if (!host::bios::display_combination(active)) return false;
  return active == 7 || active == 8;
}

void kt_setvideomode(std::uint8_t mode) { host::bios::set_video_mode(mode); }

void kt_graphicsmode() {
  kt_ingraphics = true;
  kt_setvideomode(kVideoGraphics);
}

void kt_textmode() {
  if (kt_ingraphics) kt_setvideomode(kVideoText);
  kt_ingraphics = false;
}

[[noreturn]] void kt_fatal(std::string_view routine, std::uint8_t error, std::string_view parameters) {
  namespace con = host::console;
  // A batch run names the file and the error, not the routine, and ends with
  // the command line's code for it.
  const int exit_code = host::batch_engine_error(error, error_description(error), parameters);
  if (kt_ingraphics) kt_textmode();
  kt_titlescreen();
  con::write_line();
  con::write_line("An unrecoverable error has occured.");
  con::write_line();
  write_labelled(kLabelNumber, std::to_string(error));
  write_labelled(kLabelDescription, error_description(error));
  write_labelled(kLabelRoutine, routine);
  write_labelled(kLabelParameters, parameters);
  con::write_line();
  con::write_line("Wait...");
  con::write_line();
  // Nothing waits for a key: the report stays on the screen after the program.
  con::pause_ms(2000);
  host::end_program(exit_code);
}
