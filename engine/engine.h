// The graphics engine: fatal-error reporting and the start-up log, video modes,
// engine settings, Page allocation and the engine clock, drawing primitives on
// Pages, file lookup through an optional WAD archive, the PCX loader, and the
// start-up routine OZR_init.
//
// The engine reaches the machine only through the host layer (console facility,
// BIOS services and ports, DOS files, heap), so it runs unchanged on the
// headless machine. Its module-level state is put back to the power-on values
// by its static initialisation before every program run.
//
// Console writes, screen refreshes (file reads and writes bring the screen up
// to date while a program works) and key waits may end the program from inside
// with the program-exit exception (platform/program.h), as kt_fatal does on
// purpose; every caller allows for it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos.h"

// --- Shared types -------------------------------------------------------------------

// A 320x200 picture, one byte (palette index) per pixel: pixel (x, y) is byte
// y * 320 + x. A Page is its first pixel byte: the paragraph-aligned start of a
// block from kt_newpage (at least 65520 bytes from there), or kt_screen, the
// visible mode-13h frame buffer (exactly 64000 bytes). The primitives only ever
// touch the 64000 pixel bytes, so both kinds are safe to pass.
using Page = std::uint8_t*;

inline constexpr int kPageWidth = 320;
inline constexpr int kPageHeight = 200;
inline constexpr int kPagePixels = kPageWidth * kPageHeight;  // 64000

// 256 colours of red, green, blue, each 0..63 as the VGA DAC takes them, colour 0 first.
using Palette = std::array<std::uint8_t, 768>;

// --- Diagnostics, video modes and fatal errors ---------------------------------------------

extern Page kt_screen;      // the mode-13h screen (segment A000h)
extern bool kt_ingraphics;  // the display is in mode 13h
extern bool kt_showlog;     // start-up log lines are shown

[[noreturn]] void kt_fatal(std::string_view routine, std::uint8_t error, std::string_view parameters);
void kt_log(std::string_view routine, std::string_view action, std::string_view detail);
void kt_check(std::uint16_t size);
std::string kt_inttostr(std::int16_t n);
bool kt_detectvga();
void kt_setvideomode(std::uint8_t mode);
void kt_graphicsmode();
void kt_textmode();
void kt_titlescreen();

// --- Settings, pages and the engine clock ----------------------------------------------

// Held for the engine's sprite and scrolling features; only validated and stored here.
extern std::int16_t kt_cycletime;
extern std::int16_t kt_spritesused;
extern std::int16_t kt_clipdepth;  // never above kt_spritesused
extern std::int16_t kt_windowleft;
extern std::int16_t kt_windowright;
extern std::int16_t kt_windowtop;
extern std::int16_t kt_windowbottom;

void kt_setspritesused(std::int16_t n);
void kt_setclipdepth(std::int16_t n);
void kt_setcycletime(std::int16_t n);
void kt_setwindow(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom);

// Takes a 65535-byte heap block and puts a Page at its first 16-byte boundary.
// The block is never given back.
void kt_newpage(std::uint8_t*& block, Page& page);

// The PIT switched to mode 2 so that its count reads as a fraction of the BIOS tick.
void kt_starttimer();
// BIOS ticks since midnight (low 24 bits) * 256 + the elapsed 1/256ths of the tick.
std::uint32_t kt_readtimer();
// kt_readtimer / 4.7, rounded: units of 1203.2 PIT clocks, about 1.0084 ms, since midnight.
std::int32_t kt_gettime();

// --- Page drawing primitives ---------------------------------------------------------

extern Palette kt_palette;  // the engine's colours: filled by kt_loadpcx, or from the DAC

void kt_clearpage(Page page, std::uint8_t colour);
// The sheet scan and the sprite encoder call these once per pixel, so they are
// inline. The offset is 16-bit; offsets past the picture are never touched
// (a read there gives 0).
inline void kt_putpixel(Page page, std::int16_t x, std::int16_t y, std::uint8_t colour) {
  auto at = static_cast<std::uint16_t>(y * kPageWidth + x);
  if (at < kPagePixels) page[at] = colour;
}
inline std::uint8_t kt_getpixel(Page page, std::int16_t x, std::int16_t y) {
  auto at = static_cast<std::uint16_t>(y * kPageWidth + x);
  return at < kPagePixels ? page[at] : std::uint8_t{0};
}
void kt_hline(Page page, std::int16_t x, std::int16_t y, std::int16_t length, std::uint8_t colour);
void kt_vline(Page page, std::int16_t x, std::int16_t y, std::int16_t length, std::uint8_t colour);
void kt_rectangle(Page page, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour,
                  bool filled);
void kt_copypage(Page source, Page destination);
void kt_readpalette(Palette& destination);

// --- File lookup through the WAD archive ------------------------------------------

extern std::string kt_wadname;  // the selected archive, as passed; empty: loose files

void kt_checkfile(std::string_view name);
void kt_usewad(std::string_view name);
// Opens the named file or archive member for reading in the caller's file variable,
// positioned on its first byte, and returns the number of bytes that belong to it.
std::int32_t kt_searchinwad(host::dos::File& file, std::string_view name);

// --- PCX loader ------------------------------------------------------------------

// Decodes a 320x200 256-colour PCX into page and its colours into kt_palette.
// Pixels of the transparent colour are not stored, unless it is 255.
void kt_loadpcx(Page page, std::string_view name, std::uint8_t transparent);
// After kt_loadpcx: whether every byte it took came from the file. A file that
// ends early still decodes (through what the read buffer held before), so that
// games load it as ever; a tool that must not write from such a picture looks here.
extern bool kt_pcxcomplete;

// --- Start-up --------------------------------------------------------------------

extern std::uint8_t* kt_workblock1;  // the first work Page's 65535-byte block (the FLI frame buffer)
extern Page kt_workpage1;
extern std::uint8_t* kt_workblock2;
extern Page kt_workpage2;
extern std::int32_t kt_timestamp;  // kt_gettime at start-up; the FLI player renews it

void OZR_init();

#include "engine/fli.h"
