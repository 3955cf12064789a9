/*
 * Carries out BIOS calls and port accesses on the state of the current machine. All timing derives
 * from pit_clocks: tick_count takes the whole 65536-clock periods and pit_count the position
 * within one, so both follow the same clock. A write to port 43h sets the counting mode or freezes
 * the count, and reads of port 40h then deliver its low and high bytes in turn.
 */
#include "platform/bios.h"

#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/machine.h"

namespace host::bios {

void set_video_mode(std::uint8_t mode) {
  Machine& m = machine();
  m.video_mode = mode;
  if (mode == 0x13) {
    m.vga.fill(0);
    m.dac.rgb = vga_default_palette();
  } else {
    // Every mode but 13h gets a text screen: character byte first, attribute byte second in each
    // cell.
    for (int i = 0; i < kTextBytes; i += 2) {
      m.text[i] = 0x20;
      m.text[i + 1] = 0x07;
    }
    m.cursor_col = 0;
    m.cursor_row = 0;
  }
  if (m.front != nullptr) m.front->mode_changed(m);
}

std::uint8_t video_mode() { return machine().video_mode; }

void set_cursor_shape(std::uint16_t cx) { machine().cursor_shape = cx; }

bool display_combination(std::uint8_t& active_code) {
  Machine& m = machine();
  if (!m.dcc_supported) return false;
  active_code = m.display_code;
  return true;
}

std::uint16_t equipment_word() { return machine().equipment_word; }

namespace {
// PIT input clocks since midnight.
std::uint64_t pit_clocks() {
  Machine& m = machine();
  // Without a clock, time stands at midnight: tick 0 and a count that reads 0.
  std::uint64_t us = m.clock != nullptr ? m.clock->now_us() : 0;
  return us * kPitHz / 1000000;
}

std::uint16_t pit_count() {
  Machine& m = machine();
  auto into_tick = static_cast<std::uint32_t>(pit_clocks() % 65536);
  if (m.pit.mode == 3) {
    // Square wave: the count falls by two, twice per period.
    auto half = static_cast<std::uint32_t>((into_tick % 32768) * 2);
    // 16384 clocks into a tick the count reads 32768, and again at 49152, so it does not tell the
    // two halves apart.
    return static_cast<std::uint16_t>((65536 - half) & 0xFFFF);
  }
  // At the start of a tick 65536 is cut to 0, one clock later the count is 65535, and at the last
  // clock it is 1.
  return static_cast<std::uint16_t>((65536 - into_tick) & 0xFFFF);
}
}  // namespace

std::uint32_t tick_count() { return static_cast<std::uint32_t>((pit_clocks() / 65536) % kTicksPerDay); }

void port_out(std::uint16_t port, std::uint8_t value) {
  Machine& m = machine();
  switch (port) {
    case 0x3C7: m.dac.set_read_index(value); break;
    case 0x3C8: m.dac.set_write_index(value); break;
    case 0x3C9: m.dac.write_data(value); break;
    case 0x43:
      if ((value & 0xC0) != 0) break;  // only channel 0 is emulated
      if ((value & 0x30) == 0) {       // counter latch command
        // A count already latched is kept until its high byte is read or a mode is set.
        if (!m.pit.latched) {
          m.pit.latch = pit_count();
          m.pit.latched = true;
        }
      } else {
        // Bits 3-1 hold the mode: 34h gives 2, 36h gives 3.
        m.pit.mode = static_cast<std::uint8_t>((value >> 1) & 7);
        m.pit.latched = false;
      }
      m.pit.next_is_high = false;
      break;
    case 0x40:
      // Reload value (low, then high byte); the emulated period is always 65536 clocks.
      m.pit.write_count = static_cast<std::uint8_t>(m.pit.write_count ^ 1);
      break;
    default: break;
  }
}

void port_out_string(std::uint16_t port, std::span<const std::uint8_t> values) {
  if (port != 0x3C9) {
    for (std::uint8_t v : values) port_out(port, v);
    return;
  }
  // As write_data byte by byte, with the position kept in a register.
  Dac& dac = machine().dac;
  std::size_t pos = dac.write_pos;
  for (std::uint8_t v : values) {
    dac.rgb[pos] = static_cast<std::uint8_t>(v & 0x3F);
    pos = pos + 1 == dac.rgb.size() ? 0 : pos + 1;
  }
  // Stored back so that later single writes to 3C9h continue where the string ended.
  dac.write_pos = static_cast<std::uint16_t>(pos);
}

std::uint8_t port_in(std::uint16_t port) {
  Machine& m = machine();
  switch (port) {
    case 0x3C9: return m.dac.read_data();
    case 0x40: {
      // While latched, both bytes come from one frozen count; otherwise each read samples the
      // running clock.
      std::uint16_t count = m.pit.latched ? m.pit.latch : pit_count();
      std::uint8_t v;
      if (!m.pit.next_is_high) {
        v = static_cast<std::uint8_t>(count & 0xFF);
        m.pit.next_is_high = true;
      } else {
        v = static_cast<std::uint8_t>(count >> 8);
        m.pit.next_is_high = false;
        m.pit.latched = false;
      }
      return v;
    }
    default: return 0xFF;
  }
}

std::uint8_t* text_memory(std::uint16_t /*segment*/) { return machine().text.data(); }

}  // namespace host::bios
