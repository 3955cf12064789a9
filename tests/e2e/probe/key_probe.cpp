// A program for the end-to-end tests of the host layer on a real terminal:
// shows every key it reads as the console facility delivers it (ordinary code,
// or 0 and the extended code), numbered, so that a test can type a key and see
// what reached the program. With "graphics" it shows a picture in mode 13h
// instead. "q" ends it with exit code 0.
#include <cstring>
#include <string>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/terminal/terminal.h"

namespace {

void show_keys() {
  namespace con = host::console;
  con::write_line("KEYS");
  for (int n = 1;; ++n) {
    std::uint8_t k = con::read_key();
    std::string code = std::to_string(k);
    if (k == 0) code = "0," + std::to_string(con::read_key());
    con::go_to(1, 2);
    con::write("N:" + std::to_string(n) + " LAST:" + code);
    con::clear_to_eol();
    if (code == "113") return;
  }
}

// Four bands of colour (the default palette's 1, 2, 4 and 15), each with an outline.
void show_picture() {
  host::bios::set_video_mode(0x13);
  host::Machine& m = host::machine();
  for (int y = 0; y < host::kGfxHeight; ++y) {
    for (int x = 0; x < host::kGfxWidth; ++x) {
      static constexpr std::uint8_t kBands[] = {1, 2, 4, 15};
      m.vga[static_cast<std::size_t>(y * host::kGfxWidth + x)] = kBands[y / 50];
    }
  }
  while (host::console::read_key() != 'q') {
  }
  host::bios::set_video_mode(3);
}

}  // namespace

int main(int argc, char** argv) {
  const bool graphics = argc > 1 && std::strcmp(argv[1], "graphics") == 0;
  return host::run_on_terminal(graphics ? show_picture : show_keys);
}
