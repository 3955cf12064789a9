// How pictures reach a terminal: from what it answered, the environment a
// hint only; and the colours of each colour mode against real palettes, with
// the mean error each may have.
#include "platform/terminal/capabilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/terminal/colour_match.h"

namespace {

namespace term = host::terminal;
using term::GraphicsForm;
using term::PictureColours;

term::TerminalReport xterm_vt340() {
  term::TerminalReport r;
  r.answered = r.sixel = true;
  r.cell_width = 9, r.cell_height = 17;
  r.graphics_max_width = 1200, r.graphics_max_height = 900;
  r.version = "XTerm(379)";
  return r;
}

TEST(TerminalCapabilities, FromTheAnswersWithTheEnvironmentAsAHintOnly) {
  term::TerminalReport kitty;
  kitty.answered = kitty.kitty_graphics = true;
  kitty.version = "kitty(0.26.5)";
  term::TerminalReport plain_xterm;  // no sixel: the default VT420
  plain_xterm.answered = true;
  plain_xterm.version = "XTerm(379)";
  term::TerminalReport tmux;  // answers for itself and passes no kitty query on
  tmux.answered = true;
  tmux.version = "tmux 3.3a";
  term::TerminalReport silent;
  term::TerminalReport sixel_untold = xterm_vt340();  // xterm without window operations allowed
  sixel_untold.graphics_max_width = sixel_untold.graphics_max_height = 0;
  term::TerminalReport sixel_no_cell = xterm_vt340();
  sixel_no_cell.cell_width = sixel_no_cell.cell_height = 0;

  term::EnvironmentHints xterm_env;
  xterm_env.term = "xterm";
  term::EnvironmentHints xterm256 = xterm_env;
  xterm256.term = "xterm-256color";
  term::EnvironmentHints inherited_kitty = xterm_env;  // an xterm started from a kitty shell
  inherited_kitty.kitty_window = true;
  term::EnvironmentHints truecolor = xterm_env;
  truecolor.colorterm = "truecolor";
  term::EnvironmentHints tmux_env;
  tmux_env.term = "tmux-256color";
  tmux_env.multiplexer = true;
  term::EnvironmentHints terminfo_rgb = xterm_env;
  terminfo_rgb.term = "xterm-direct";
  terminfo_rgb.terminfo_direct = true;
  term::EnvironmentHints linux_console;
  linux_console.term = "linux";

  struct Case {
    const char* what;
    term::TerminalReport report;
    term::EnvironmentHints env;
    int xpixel, ypixel;  // the kernel's window in pixels (80x24 cells)
    GraphicsForm graphics;
    PictureColours colours;
    int max_width;
  };
  const Case cases[] = {
      {"xterm as a VT340, TERM=xterm", xterm_vt340(), xterm_env, 0, 0, GraphicsForm::Sixel, PictureColours::Direct, 1200},
      {"xterm not saying its limit", sixel_untold, xterm_env, 0, 0, GraphicsForm::Sixel, PictureColours::Direct,
       term::kDefaultSixelMax},
      {"xterm, KITTY_WINDOW_ID inherited", xterm_vt340(), inherited_kitty, 0, 0, GraphicsForm::Sixel,
       PictureColours::Direct, 1200},
      {"plain xterm, TERM=xterm", plain_xterm, xterm_env, 0, 0, GraphicsForm::HalfBlocks, PictureColours::Direct, 0},
      {"plain xterm, TERM=xterm-256color", plain_xterm, xterm256, 0, 0, GraphicsForm::HalfBlocks,
       PictureColours::Direct, 0},
      {"kitty, its window size from the kernel", kitty, inherited_kitty, 800, 480, GraphicsForm::Kitty,
       PictureColours::Direct, 0},
      {"kitty, no pixel size known anywhere", kitty, inherited_kitty, 0, 0, GraphicsForm::HalfBlocks,
       PictureColours::Direct, 0},
      {"sixel without a cell size", sixel_no_cell, xterm_env, 0, 0, GraphicsForm::HalfBlocks, PictureColours::Direct, 0},
      {"tmux", tmux, tmux_env, 0, 0, GraphicsForm::HalfBlocks, PictureColours::Cube, 0},
      {"a silent terminal, KITTY_WINDOW_ID set", silent, inherited_kitty, 800, 480, GraphicsForm::HalfBlocks,
       PictureColours::Sixteen, 0},
      {"a silent terminal, COLORTERM=truecolor", silent, truecolor, 0, 0, GraphicsForm::HalfBlocks,
       PictureColours::Direct, 0},
      {"a silent terminal, terminfo RGB", silent, terminfo_rgb, 0, 0, GraphicsForm::HalfBlocks, PictureColours::Direct,
       0},
      {"the Linux console", silent, linux_console, 0, 0, GraphicsForm::HalfBlocks, PictureColours::Sixteen, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const term::Capabilities caps = term::choose_capabilities(c.report, c.env, 80, 24, c.xpixel, c.ypixel);
    EXPECT_EQ(static_cast<int>(caps.graphics), static_cast<int>(c.graphics));
    EXPECT_EQ(static_cast<int>(caps.colours), static_cast<int>(c.colours)) << caps.colours_from;
    EXPECT_EQ(caps.max_width, c.max_width);
    EXPECT_FALSE(caps.colours_from.empty());
  }
}

// ---- Colours against palettes ------------------------------------------------

using Palette = std::vector<term::Rgb>;

// The standard VGA palette that a mode 13h set loads.
Palette vga() {
  Palette p;
  const auto& dac = host::vga_default_palette();
  for (std::size_t i = 0; i < 768; i += 3) {
    p.push_back({term::dac_to_8bit(dac[i]), term::dac_to_8bit(dac[i + 1]), term::dac_to_8bit(dac[i + 2])});
  }
  return p;
}

// Pale tints and skin tones, where the nearest colour in RGB is a grey.
Palette tints() {
  Palette p;
  for (int i = 0; i < 64; ++i) {
    const int base = 150 + i;
    p.push_back({static_cast<std::uint8_t>(std::min(255, base + 30)), static_cast<std::uint8_t>(base),
                 static_cast<std::uint8_t>(std::max(0, base - 40 + i % 7))});
  }
  return p;
}

// The palette of the sample sprite sheet: the 768 bytes after its marker.
Palette sheet() {
  std::ifstream f(OZ_SOURCE_DIR "/examples/SHEET.PCX", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Palette p;
  if (bytes.size() < 769) return p;
  for (std::size_t i = bytes.size() - 768; i + 2 < bytes.size(); i += 3) {
    p.push_back({static_cast<std::uint8_t>(bytes[i]), static_cast<std::uint8_t>(bytes[i + 1]),
                 static_cast<std::uint8_t>(bytes[i + 2])});
  }
  return p;
}

// Mean over the palette of the mean component error (0..255), and the hue
// kept: the share of tinted colours (components apart by 24 or more) that are
// not shown as a grey.
struct Error {
  double mean = 0;
  double tints_kept = 1;
};
Error error_of(const Palette& pal, PictureColours mode) {
  Error e;
  int tinted = 0, kept = 0;
  for (const term::Rgb& c : pal) {
    const term::Rgb s = term::colour_shown(c, mode);
    e.mean += (std::abs(c[0] - s[0]) + std::abs(c[1] - s[1]) + std::abs(c[2] - s[2])) / 3.0;
    const int spread = std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
    if (spread >= 24) {
      ++tinted;
      if (s[0] != s[1] || s[1] != s[2]) ++kept;
    }
  }
  e.mean /= static_cast<double>(pal.size());
  if (tinted > 0) e.tints_kept = static_cast<double>(kept) / tinted;
  return e;
}

TEST(TerminalColours, EachModeAgainstPalettesWithinItsMeanError) {
  struct Case {
    const char* palette;
    Palette colours;
    PictureColours mode;
    double max_mean;        // the mean error (0..255) of the mode, as measured, and a little room
    double min_tints_kept;  // tinted colours that stay tinted
  };
  const Case cases[] = {
      {"VGA", vga(), PictureColours::Direct, 0.0, 1.0},
      {"VGA", vga(), PictureColours::Cube, 11.9, 0.81},
      {"VGA", vga(), PictureColours::Sixteen, 30.0, 0.43},
      {"VGA", vga(), PictureColours::Eight, 47.8, 0.52},
      {"tints", tints(), PictureColours::Direct, 0.0, 1.0},
      {"tints", tints(), PictureColours::Cube, 12.1, 1.0},
      {"tints", tints(), PictureColours::Sixteen, 30.0, 0.0},  // none of the 16 is a pale tint
      {"SHEET.PCX", sheet(), PictureColours::Direct, 0.0, 1.0},
      {"SHEET.PCX", sheet(), PictureColours::Cube, 13.9, 0.81},
      {"SHEET.PCX", sheet(), PictureColours::Sixteen, 29.5, 0.64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.palette) + " in " + term::colours_name(c.mode));
    ASSERT_FALSE(c.colours.empty());
    const Error e = error_of(c.colours, c.mode);
    EXPECT_LE(e.mean, c.max_mean);
    EXPECT_GE(e.tints_kept, c.min_tints_kept);
  }
}

TEST(TerminalColours, ThePerceptualChoiceKeepsMoreTintsThanTheNearestInRgb) {
  // The VGA palette's tinted colours in 256 colours: chosen by how they look,
  // fewer of them go grey than when chosen by RGB distance.
  int tinted = 0, kept_rgb = 0, kept_lab = 0;
  auto grey = [](const term::Rgb& c) { return c[0] == c[1] && c[1] == c[2]; };
  for (const term::Rgb& c : vga()) {
    if (std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) < 24) continue;
    ++tinted;
    kept_rgb += grey(term::palette_256(term::nearest_256(c))) ? 0 : 1;
    kept_lab += grey(term::palette_256(term::nearest_256_perceptual(c))) ? 0 : 1;
  }
  ASSERT_GT(tinted, 100);
  EXPECT_GT(kept_lab, kept_rgb + tinted / 10) << kept_lab << " against " << kept_rgb << " of " << tinted;
}

}  // namespace
