// The engine clock: the BIOS tick count refined by the PIT's channel 0 count.
//
// In mode 2 (rate generator) the count falls by one per input clock from 65536
// (read as 0) to 1 over each 65536-clock BIOS tick, so its high byte tells how
// far the tick has gone in 1/256ths. The BIOS default, mode 3, counts down by two
// twice a tick and cannot be read that way.
//
//   port 43h  control word  bits 7-6 channel, 5-4 access (00 latch, 11 low then
//                           high byte), 3-1 mode, 0 BCD
//   port 40h  channel 0 data: reload value on write, count (low, high) on read
#include <cstdint>

#include "engine/engine.h"
#include "platform/bios.h"

namespace {
constexpr std::uint16_t kPitControl = 0x43;
constexpr std::uint16_t kPitChannel0 = 0x40;
constexpr std::uint8_t kChannel0Mode2 = 0x34;  // channel 0, low then high byte, mode 2, binary
}  // namespace

void kt_starttimer() {
  host::bios::port_out(kPitControl, kChannel0Mode2);
  // A reload value of 0 stands for 65536: the BIOS tick keeps its usual period.
  host::bios::port_out(kPitChannel0, 0);
  host::bios::port_out(kPitChannel0, 0);
}

std::uint32_t kt_readtimer() {
  // The tick and the count are read one after the other; a tick that falls
  // between the two is not accounted for.
  std::uint32_t ticks = host::bios::tick_count();
  host::bios::port_out(kPitControl, 0x00);  // latch channel 0
  host::bios::port_out(kPitControl, 0x01);  // a second latch command, ignored while latched
  (void)host::bios::port_in(kPitChannel0);  // low byte, not needed
  std::uint8_t high = host::bios::port_in(kPitChannel0);
  // 256 - h counts the elapsed 1/256ths; a high byte of 0 (the very end of the
  // tick) reads as fraction 0, not 256.
  auto fraction = static_cast<std::uint32_t>((256 - high) & 0xFF);
  return (ticks & 0xFFFFFFu) * 256u + fraction;
}

std::int32_t kt_gettime() {
  // R / 4.7 rounded to the nearest integer, as (10 R + 23) div 47: 10 R / 47 is
  // never within 1/94 of a half-integer, so integer arithmetic gives the exact
  // nearest value even for the day's largest raw values, where a float would not.
  std::uint64_t raw = kt_readtimer();
  return static_cast<std::int32_t>((10 * raw + 23) / 47);
}
