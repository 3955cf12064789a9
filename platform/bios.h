// BIOS services and I/O ports of the emulated PC.
#pragma once

#include <cstdint>
#include <span>

namespace host::bios {

// INT 10h function 00h. Mode 13h clears the frame buffer and loads the default
// 256-colour palette; mode 3 fills the text memory with blanks on light grey
// (0720h) and homes the cursor. The cursor shape stays as it was.
void set_video_mode(std::uint8_t mode);
std::uint8_t video_mode();
// INT 10h function 01h: CH start line, CL end line. Start line bit 5 hides the cursor.
void set_cursor_shape(std::uint16_t cx);
// INT 10h AX=1A00h: returns false when unsupported (AL != 1Ah); else the active display code.
bool display_combination(std::uint8_t& active_code);
// INT 11h.
std::uint16_t equipment_word();
// INT 1Ah function 0: ticks since midnight (about 18.2 a second).
std::uint32_t tick_count();

// Port I/O: the DAC (3C7h, 3C8h, 3C9h) and PIT channel 0 (40h, 43h).
void port_out(std::uint16_t port, std::uint8_t value);
std::uint8_t port_in(std::uint16_t port);
// The string form (REP OUTSB): every byte out to the same port, in order.
void port_out_string(std::uint16_t port, std::span<const std::uint8_t> values);

// Where the text screen memory lives for this display (B000h mono, B800h colour):
// both paragraphs reach the same 4000 bytes of the machine.
std::uint8_t* text_memory(std::uint16_t segment);

}  // namespace host::bios
