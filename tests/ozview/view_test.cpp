// The viewer's picture apart from the terminal: where it goes in windows of
// every size (whole scales, centred, never over the terminal's largest image),
// what colour 0 shows for each kind of input, a downscale that keeps one-pixel
// lines, the status line within 80 columns, the zoom and pan keys, and the
// bytes a kitty or sixel terminal gets while stepping and playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "platform/scancodes.h"
#include "tools/ozview/layout.h"
#include "tools/ozview/screen.h"
#include "tools/ozview/view.h"

namespace {

using ozview::Background;
using ozview::Document;
using ozview::Kind;
using ozview::Picture;
using ozview::Rgb;
using ozview::Scale;

// The label reads "1/4" for a reduction and "x3" for an enlargement, and Scale{1, 1} counts as
// "x1". Tests compare these labels rather than the structs so that a failure prints a readable
// scale.
std::string text(const Scale& s) { return s.down > 1 ? "1/" + std::to_string(s.down) : "x" + std::to_string(s.up); }

// ---- Placement -------------------------------------------------------------------

TEST(ViewPlacement, WholeScalesCentredOnCellsAndNeverOverTheLargestImage) {
  // ww and wh are the window, cw and ch one cell, max_w and max_h the largest image the terminal
  // takes (0 for no limit), pw and ph the picture, all in pixels. Half blocks are given as cells
  // of 1x2, so 29 rows less two for text make 54 pixels of height.
  struct Case {
    const char* what;
    int ww, wh, cw, ch, max_w, max_h, pw, ph;
    bool tall;
    Scale want;
  };
  // Each row sits where one constraint decides the scale. 320x200 in 1920x1054 could reach x5, but
  // the 1000 pixel limit stops it at x3, as 4 * 320 is 1280. In 100x54 a third would be 107 wide,
  // so it takes a quarter, 80x50. With 4:3 the 200 lines count as 240, a quarter is then 60 high
  // and only a fifth, 48, fits.
  const Case cases[] = {
      {"xterm maximised, sixel at most 1000x1000", 1920, 1054, 9, 17, 1000, 1000, 320, 200, false, {3, 1}},
      {"xterm 1050 px wide", 1053, 680, 9, 17, 1000, 1000, 320, 200, false, {3, 1}},
      {"xterm, an ordinary size", 720, 408, 9, 17, 1000, 1000, 320, 200, false, {2, 1}},
      {"a window just too small for 2x", 639, 399, 9, 17, 0, 0, 320, 200, false, {1, 1}},
      {"kitty on a large screen: no limit", 3840, 2100, 10, 20, 0, 0, 320, 200, false, {10, 1}},
      {"half blocks in 100x29 cells", 100, 54, 1, 2, 0, 0, 320, 200, false, {1, 4}},
      {"half blocks, 4:3", 100, 54, 1, 2, 0, 0, 320, 200, true, {1, 5}},
      {"4:3 on a large window", 1920, 1080, 1, 1, 0, 0, 320, 200, true, {4, 1}},
      {"a small sprite, big window", 1000, 700, 8, 16, 800, 600, 10, 6, false, {64, 1}},
      {"a tall sprite", 800, 400, 8, 16, 0, 0, 16, 180, false, {2, 1}},
      {"an empty record", 200, 100, 8, 16, 0, 0, 0, 0, false, {64, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The scale and fit are left at their defaults, so place() has to choose the scale itself.
    ozview::PlaceInput in;
    in.window_width = c.ww, in.window_height = c.wh;
    in.cell_width = c.cw, in.cell_height = c.ch;
    in.max_width = c.max_w, in.max_height = c.max_h;
    in.picture_width = c.pw, in.picture_height = c.ph;
    in.tall = c.tall;
    const ozview::Placement p = ozview::place(in);
    EXPECT_EQ(text(p.scale), text(c.want));
    // The image: on whole cells, within the window and the limit.
    EXPECT_EQ(p.image_x % c.cw, 0);
    // An image can only start on a cell boundary and covers whole cells, so a remainder here would
    // leave part of a cell overlapped or unpainted.
    EXPECT_EQ(p.image_y % c.ch, 0);
    EXPECT_EQ(p.image_width % c.cw, 0);
    EXPECT_EQ(p.image_height % c.ch, 0);
    EXPECT_LE(p.image_x + p.image_width, c.ww);
    EXPECT_LE(p.image_y + p.image_height, c.wh);
    if (c.max_w > 0) {
      EXPECT_LE(p.image_width, c.max_w);
    }
    if (c.max_h > 0) {
      EXPECT_LE(p.image_height, c.max_h);
    }
    // The picture: inside the image, centred in the window within a cell.
    EXPECT_GE(p.picture_x, p.image_x);
    EXPECT_GE(p.picture_y, p.image_y);
    EXPECT_LE(p.picture_x + p.shown_width, p.image_x + p.image_width);
    EXPECT_LE(p.picture_y + p.shown_height, p.image_y + p.image_height);
    // Both sides are doubled to keep the centres in whole pixels: twice the picture's centre is 2
    // * x + width, and twice the window's is its width. A difference of up to 2 * cw therefore
    // means the centres lie at most one cell apart.
    EXPECT_LE(std::abs(2 * p.picture_x + p.shown_width - c.ww), 2 * c.cw);
    EXPECT_LE(std::abs(2 * p.picture_y + p.shown_height - c.wh), 2 * c.ch);
    // A fitted picture is wholly visible, so there is nothing to pan to.
    EXPECT_FALSE(p.pans_x || p.pans_y);
    // The largest such scale: one more would not fit (unless at the largest factor).
    const Scale more = ozview::larger(p.scale);
    // Factor 64 is the ceiling, which the small sprite reaches, and an empty record has no extent
    // that could ever fail to fit, so neither has a next scale to rule out.
    if (more.up < 64 && c.pw > 0) {
      const int w = ozview::shown_extent(c.pw, more, false), h = ozview::shown_extent(c.ph, more, c.tall);
      EXPECT_TRUE(w > p.image_width || h > p.image_height) << "x" << more.up << " fits as well";
    }
  }
}

TEST(ViewPlacement, AChosenScaleLargerThanTheWindowPansWithinThePicture) {
  ozview::PlaceInput in;
  in.window_width = 600, in.window_height = 400;
  in.picture_width = 320, in.picture_height = 200;
  // With fit off, place() must take the scale as given even though 1280x800 is twice the window in
  // both directions.
  in.fit = false;
  in.scale = Scale{4, 1};  // 1280x800
  struct Case {
    int pan_x, pan_y;
    int picture_x, picture_y;  // where the picture's top-left lands
    int kept_x, kept_y;        // the pan as applied
  };
  // Pans count in picture pixels and are multiplied by the scale. The centred left edge is (600 -
  // 1280) / 2 = -340, so a pan of 10 moves it to -340 - 10 * 4 = -380. The edges are reached at
  // 340 / 4 = 85 across and 200 / 4 = 50 down, and larger pans are cut to that, so keys pressed at
  // an edge don't pile up hidden distance.
  const Case cases[] = {
      {0, 0, -340, -200, 0, 0},       // centred: the middle shows
      {-1000, 0, 0, -200, -85, 0},    // past the left edge: the left edge shows
      {1000, 1000, -680, -400, 85, 50},  // past the bottom right
      {10, -5, -380, -180, 10, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pan_x) + "," + std::to_string(c.pan_y));
    in.pan_x = c.pan_x, in.pan_y = c.pan_y;
    const ozview::Placement p = ozview::place(in);
    EXPECT_TRUE(p.pans_x && p.pans_y);
    EXPECT_EQ(p.picture_x, c.picture_x);
    EXPECT_EQ(p.picture_y, c.picture_y);
    EXPECT_EQ(p.pan_x, c.kept_x);
    EXPECT_EQ(p.pan_y, c.kept_y);
    // Together with the next check this keeps the picture covering the window's full width: its
    // left edge may not move right of 0, nor its right edge left of the window's.
    EXPECT_LE(p.picture_x, 0);
    EXPECT_GE(p.picture_x + p.shown_width, in.window_width) << "no empty strip beside a panned picture";
  }
}

// ---- Documents built in code ----------------------------------------------------------

Document one_picture(Kind kind, int w, int h, std::uint8_t fill = 0) {
  // Builds a document with one picture of a single colour index. The box is as large as the
  // picture, so no offset or margin enters the placements the tests work out.
  Document d;
  d.name = kind == Kind::Pcx ? "SHEET.PCX" : "SPR.OZS";
  d.contents.kind = kind;
  Picture p;
  p.width = p.box_width = w;
  p.height = p.box_height = h;
  p.pixels.assign(static_cast<std::size_t>(w * h), fill);
  // Sprite files and libraries get no palette in the picture and rely on the document's. The other
  // kinds carry their own, with bytes i * 7 + 3 modulo 256, so colour 0 is 3,10,17 and colour 9 is
  // 192,199,206. The first byte grows by 21 for each colour, which is odd, so no two of 256
  // colours share it and a wrong index shows up as a wrong colour.
  if (kind != Kind::SpriteFile && kind != Kind::Library) {
    ozview::Rgb8Palette pal{};
    for (std::size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<std::uint8_t>(i * 7 + 3);
    p.palette = pal;
  }
  d.contents.pictures.push_back(p);
  // The document's palette runs downwards from 255,254,253, unlike the picture's own, so taking
  // colours from the wrong one of the two is noticed.
  for (std::size_t i = 0; i < d.palette.size(); ++i) d.palette[i] = static_cast<std::uint8_t>(255 - i % 256);
  return d;
}

// Asks the document which palette applies to picture 0 instead of choosing one here, so the helper
// serves every kind. A colour takes three bytes, so index 9 starts at byte 27.
Rgb colour_of(const Document& d, int index) {
  const auto& pal = d.colours_of(0);
  return Rgb{pal[index * 3u], pal[index * 3u + 1], pal[index * 3u + 2]};
}

TEST(ViewColourZero, TransparentInSpritesAPaletteColourInPicturesAndBCyclesThroughBoth) {
  struct Case {
    Kind kind;
    Background starts;
  };
  for (const Case& c : {Case{Kind::SpriteFile, Background::Checkerboard}, Case{Kind::Library, Background::Checkerboard},
                        Case{Kind::Pcx, Background::Own}, Case{Kind::Fli, Background::Own},
                        Case{Kind::Png, Background::Own}, Case{Kind::Apng, Background::Own},
                        Case{Kind::Gif, Background::Own}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const Document d = one_picture(c.kind, 8, 8, 0);
    // The 8x8 picture is all colour 0 and is composed into 8x8 pixels, so whatever area[0] holds
    // is what the current background gives for colour 0.
    ozview::ViewState s = ozview::start_state(d);
    EXPECT_EQ(s.background, c.starts);
    // Every background once, back to the first after five presses.
    std::vector<Rgb> seen;
    for (int i = 0; i < ozview::kBackgrounds; ++i) {
      const auto area = ozview::compose(d, s, 8, 8);
      seen.push_back(area[0]);
      if (s.background == Background::Own) {
        EXPECT_EQ(area[0], colour_of(d, 0)) << "the palette's own colour 0";
      }
      ozview::apply_key(s, d, {'b', false});
    }
    EXPECT_EQ(s.background, c.starts);
    // std::unique only removes equal neighbours, so the colours are sorted first. It returns the
    // end just when all of them differ, which shows that no press of b leads to a background that
    // looks like another.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "five different backgrounds";
  }
}

TEST(ViewDownscale, OnePixelLinesOfASheetSurviveAQuarterAndAFifth) {
  // A sheet of frames drawn in one-pixel lines of colour 9 on colour 0, at
  // positions no point sample of a quarter or a fifth would hit every time.
  Document d = one_picture(Kind::Pcx, 320, 200, 0);
  Picture& p = d.contents.pictures[0];
  auto set = [&](int x, int y, std::uint8_t v) { p.pixels[static_cast<std::size_t>(y * 320 + x)] = v; };
  // None of these positions is divisible by 4 or 5, so a downscale that took the first pixel of
  // each block would miss all of them. 13 and 14 are neighbours that share a block at both scales:
  // 3 at a quarter, 2 at a fifth.
  const int xs[] = {13, 14, 97, 203, 318}, ys[] = {7, 66, 151, 198};
  for (int x : xs) {
    for (int y = 0; y < 200; ++y) set(x, y, 9);
  }
  for (int y : ys) {
    for (int x = 0; x < 320; ++x) set(x, y, 9);
  }
  // Rows 30 and 31 fall together in row 7 at a quarter and in row 6 at a fifth. They stop short of
  // the vertical lines at 14 and 97, so colour 9 can't hide them. The last check of the test looks
  // for colour 4.
  for (int x = 20; x < 90; ++x) set(x, 30, 4), set(x, 31, 5);  // two lines of their own colours, one block
  struct Case {
    int aw, ah;
    bool tall;
  };
  // The first two areas are exactly a quarter and a fifth of the sheet. The third leaves margins
  // around 80x50, so the offsets of the placement count too, and the 4:3 one needs a fifth because
  // the stretched height at a quarter would be 60.
  for (const Case& c : {Case{80, 50, false}, Case{64, 40, false}, Case{100, 54, false}, Case{100, 54, true}}) {
    SCOPED_TRACE(std::to_string(c.aw) + "x" + std::to_string(c.ah) + (c.tall ? " 4:3" : ""));
    ozview::ViewState s = ozview::start_state(d, c.tall);
    const ozview::Placement pl = ozview::place_picture(d, s, c.aw, c.ah);
    // The rest divides by scale.down and is about merged pixels, so a placement that didn't reduce
    // the sheet would make it pointless.
    ASSERT_GT(pl.scale.down, 1);
    const auto area = ozview::compose(d, s, pl, 0, 0, c.aw, c.ah);
    const Rgb line = colour_of(d, 9);
    // Every column and row that a line crosses shows the line's colour.
    for (int x : xs) {
      // A source column lands in the block given by whole division, moved by the picture's offset:
      // column 203 at a quarter in the 100 wide area is 203 / 4 = 50, plus 10, so 60.
      const int ox = pl.picture_x + x / pl.scale.down;
      for (int oy = pl.picture_y; oy < pl.picture_y + pl.shown_height; ++oy) {
        ASSERT_EQ(area[static_cast<std::size_t>(oy * c.aw + ox)], line) << "column " << x << " at " << oy;
      }
    }
    for (int y : ys) {
      int count = 0;
      for (int ox = pl.picture_x; ox < pl.picture_x + pl.shown_width; ++ox) {
        for (int oy = pl.picture_y; oy < pl.picture_y + pl.shown_height; ++oy) {
          count += area[static_cast<std::size_t>(oy * c.aw + ox)] == line ? 1 : 0;
        }
      }
      EXPECT_GE(count, pl.shown_width) << "row " << y;
    }
    EXPECT_NE(std::find(area.begin(), area.end(), colour_of(d, 4)), area.end()) << "the thinner of two lines in a block";
  }
}

// ---- Status line and keys --------------------------------------------------------------

TEST(ViewStatusLine, FitsEightyColumnsCountingFromZero) {
  Document lib = one_picture(Kind::Library, 300, 190, 1);
  lib.name = "/home/artist/projects/a rather long folder name/of sprites/WALKING_HERO_LEFT.ozl";
  // The first picture plus 11999 copies make 12000 records, the last of them at index 11999.
  // push_back may be given an element of its own vector, even when it has to reallocate.
  for (int i = 0; i < 11999; ++i) lib.contents.pictures.push_back(lib.contents.pictures[0]);
  lib.contents.pictures[11999].data_size = 65535;
  lib.contents.pictures[11999].has_collision = true;
  lib.contents.damage = ozview::Damage{1234567, "cut short"};
  ozview::ViewState worst = ozview::start_state(lib);
  worst.index = 11999;
  // All the flags are on at once, with a damage note, a long path and a large index, so that
  // everything competes for the same width.
  worst.collision = worst.playing = worst.tall = true;
  worst.scale = Scale{1, 12};
  struct Case {
    const char* what;
    const Document* doc;
    ozview::ViewState state;
    std::vector<std::string> shown;  // what the line holds
  };
  Document pcx = one_picture(Kind::Pcx, 320, 200, 1);
  // The long path has to give way to the facts: the line shortens it with "..." but keeps its end,
  // "LEFT.ozl", which tells files in one folder apart.
  const Case cases[] = {
      {"a picture", &pcx, ozview::start_state(pcx), {"SHEET.PCX  picture 0 of 1  320x200", "colour 0"}},
      {"the last of 12000 records, everything on", &lib, worst,
       {"record 11999 of 12000", "300x190", "DAMAGED at byte 1234567", "playing", "...", "LEFT.ozl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The limit is 79, one less than the 80 columns of the terminal.
    const std::string line = ozview::status_line(*c.doc, c.state, 79);
    EXPECT_LE(line.size(), 79u) << line;
    for (const std::string& want : c.shown) EXPECT_NE(line.find(want), std::string::npos) << want << " in " << line;
  }
  EXPECT_LE(ozview::hint_line(79).size(), 79u);
  // The narrow hint line may drop keys, but not the one that leaves the viewer. With 200 columns
  // there is room for the others as well.
  EXPECT_NE(ozview::hint_line(79).find("q quit"), std::string::npos);
  EXPECT_NE(ozview::hint_line(200).find("Home/End"), std::string::npos);
}

TEST(ViewAnimations, AGifsOrApngsFramesAreFramesShownForTheirOwnDelay) {
  struct Case {
    Kind kind;
    std::vector<int> delays_ms;
    std::string first;       // what the status line says of frame 0
    std::vector<int> shown;  // how long each frame stands while playing
  };
  // A delay of 0 can't be played as it stands, so such a frame is shown for 100 ms while the
  // others keep their own time. A PNG is a single picture: its line has no delay and calls it a
  // picture, not a frame.
  const Case cases[] = {
      {Kind::Gif, {70, 0, 250}, "frame 0 of 3  8x8  70 ms", {70, 100, 250}},
      {Kind::Apng, {40, 40}, "frame 0 of 2  8x8  40 ms", {40, 40}},
      {Kind::Png, {0}, "picture 0 of 1  8x8  x1", {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Document d = one_picture(c.kind, 8, 8, 1);
    d.name = "WALK";
    d.contents.pictures.resize(c.delays_ms.size(), d.contents.pictures[0]);
    for (std::size_t i = 0; i < c.delays_ms.size(); ++i) d.contents.pictures[i].duration_ms = c.delays_ms[i];
    const std::string line = ozview::status_line(d, ozview::start_state(d), 79);
    EXPECT_NE(line.find("WALK  " + c.first), std::string::npos) << line;
    // These pictures aren't records of a sprite file, so the line gives no size in bytes for them.
    EXPECT_EQ(line.find("bytes"), std::string::npos) << line;
    for (std::size_t i = 0; i < c.shown.size(); ++i) EXPECT_EQ(ozview::play_interval_ms(d, i), c.shown[i]) << i;
  }
}

TEST(ViewKeys, ZoomPanAndFourByThree) {
  const Document d = one_picture(Kind::Pcx, 320, 200, 1);
  ozview::ViewState s = ozview::start_state(d);
  s.scale = Scale{3, 1};  // as a drawing left it
  // The two pan steps differ so that a key moving the wrong axis, or using the other axis's step,
  // gives a wrong number.
  s.pan_step_x = 20, s.pan_step_y = 10;
  using host::scan::kCtrlLeft, host::scan::kAltDown, host::scan::kRight;
  struct Step {
    ozview::ViewKey key;
    bool fit;
    const char* scale;
    int pan_x, pan_y;
    bool tall;
  };
  // The steps run on one state, so their order matters. Zooming out from x1 goes to 1/2, never to
  // a factor of 0, and zooming in returns to x1. The pan adds up, 20 across and then 10 down,
  // ctrl-left takes the 20 back and alt-down makes 20 down. 'a' leaves the pan alone, while '0'
  // returns to fitting and clears it but keeps 4:3. In the last step the picture is fitted, so an
  // arrow key moves nothing.
  const Step steps[] = {
      {{'+', false}, false, "x4", 0, 0, false},  {{'-', false}, false, "x3", 0, 0, false},
      {{'-', false}, false, "x2", 0, 0, false},  {{'-', false}, false, "x1", 0, 0, false},
      {{'-', false}, false, "1/2", 0, 0, false}, {{'+', false}, false, "x1", 0, 0, false},
      {{'l', false}, false, "x1", 20, 0, false}, {{'j', false}, false, "x1", 20, 10, false},
      {{kCtrlLeft, true}, false, "x1", 0, 10, false}, {{kAltDown, true}, false, "x1", 0, 20, false},
      {{'a', false}, false, "x1", 0, 20, true},  {{'0', false}, true, "x1", 0, 0, true},
      {{kRight, true}, true, "x1", 0, 0, true},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(std::to_string(st.key.code));
    EXPECT_EQ(ozview::apply_key(s, d, st.key), ozview::Action::Redraw);
    EXPECT_EQ(s.fit, st.fit);
    EXPECT_EQ(text(s.scale), st.scale);
    EXPECT_EQ(s.pan_x, st.pan_x);
    EXPECT_EQ(s.pan_y, st.pan_y);
    EXPECT_EQ(s.tall, st.tall);
  }
}

// ---- What the terminal gets ------------------------------------------------------------

Document frames(int n) {
  // Frame i is a copy of frame 0 with 640 pixels from i * 1000 set to i, so each frame differs
  // from the others by a small patch and the patches don't build up. The 64000 pixels of a frame
  // hold such patches up to i = 63, so n may be at most 64.
  Document d = one_picture(Kind::Fli, 320, 200, 0);
  for (int i = 1; i < n; ++i) {
    Picture p = d.contents.pictures[0];
    std::fill(p.pixels.begin() + i * 1000, p.pixels.begin() + i * 1000 + 640, static_cast<std::uint8_t>(i));
    d.contents.pictures.push_back(p);
  }
  return d;
}

host::terminal::Capabilities caps(host::terminal::GraphicsForm form) {
  host::terminal::Capabilities c;
  c.graphics = form;
  c.colours = host::terminal::PictureColours::Direct;
  c.cell_width = 10, c.cell_height = 20;
  // Only the sixel terminal gets a largest image, which lets the tests tell a scale held back by
  // the limit from one held back by the window.
  if (form == host::terminal::GraphicsForm::Sixel) c.max_width = c.max_height = 1000;
  return c;
}

TEST(ViewOnKitty, FramesReplaceEachOtherInPlaceAsRealPixelsWithNoClearBetween) {
  const Document d = frames(4);
  // One Screen serves all the drawings, since what it has to send depends on what it drew before.
  ozview::Screen screen(caps(host::terminal::GraphicsForm::Kitty));
  ozview::ViewState s = ozview::start_state(d);
  const ozview::Window w{192, 54, 1920, 1080};  // cells of 10x20
  const std::string first = screen.draw(d, s, w);
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos) << "the first drawing starts from a clear screen";
  // In kitty's graphics protocol a=T sends and shows an image, f=24 is RGB, o=z is zlib
  // compression and s and v are its size in pixels. Sending the same image and placement numbers,
  // i and p, again replaces the picture on screen, which is why no delete is needed. X and Y shift
  // it within its first cell, and C=1 leaves the cursor where it is.
  const std::regex header("\x1b_Ga=T,f=24,o=z,s=([0-9]+),v=([0-9]+),i=1321,p=1,X=([0-9]+),Y=([0-9]+),C=1,");
  // Eleven steps through four frames go well past the last one, so the return to the start is held
  // to the same rules as any other step.
  for (int frame = 1; frame < 12; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    s.playing = true;
    ozview::advance(s, d);
    const std::string out = screen.draw(d, s, w);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << "no clear between frames";
    EXPECT_EQ(out.find("\x1b[J"), std::string::npos);
    EXPECT_EQ(out.find("a=d"), std::string::npos) << "no image deleted between frames";
    std::smatch m;
    // The match has to stop the test if it fails, because std::stoi below throws on an empty
    // group.
    ASSERT_TRUE(std::regex_search(out, m, header));
    // The real pixels at the whole scale (5: 1600x1000 of 1920x1040), placed to the pixel, not stretched by kitty.
    EXPECT_EQ(m[1], "1600");
    EXPECT_EQ(m[2], "1000");
    // The cursor picks the cell, so the shift inside it must stay below the cell's 10x20 pixels.
    EXPECT_LT(std::stoi(m[3]), 10);
    EXPECT_LT(std::stoi(m[4]), 20);
    // c and r would give a size in columns and rows for kitty to scale the image to.
    EXPECT_EQ(out.find(",c="), std::string::npos);
    EXPECT_EQ(out.find(",r="), std::string::npos);
    EXPECT_NE(out.find("playing"), std::string::npos) << "the status line is drawn with every frame";
  }
  // A resized window is cleared once, the image taken away with it.
  const std::string resized = screen.draw(d, s, ozview::Window{100, 30, 1000, 600});
  EXPECT_NE(resized.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(resized.find("a=d"), std::string::npos);
}

TEST(ViewOnSixel, TheImageIsNeverLargerThanTheTerminalTakesAndIsCentred) {
  const Document d = frames(2);
  for (const ozview::Window w : {ozview::Window{192, 54, 1920, 1080}, ozview::Window{105, 34, 1050, 680},
                                 ozview::Window{80, 24, 800, 480}, ozview::Window{300, 100, 3000, 2000}}) {
    SCOPED_TRACE(std::to_string(w.xpixel) + "x" + std::to_string(w.ypixel));
    // A new Screen for each window makes step 0 a first drawing, which may clear, and step 1 a
    // change of frame, which may not.
    ozview::Screen screen(caps(host::terminal::GraphicsForm::Sixel));
    ozview::ViewState s = ozview::start_state(d);
    for (int step = 0; step < 2; ++step) {
      const std::string out = screen.draw(d, s, w);
      std::smatch m;
      // The pattern wants the cursor move directly before the sixel data, so the position read is
      // the image's own. The numbers after the quote are sixel's raster attributes: a 1:1 pixel
      // shape, then width and height.
      ASSERT_TRUE(std::regex_search(out, m, std::regex("\x1b\\[([0-9]+);([0-9]+)H\x1bP9;1;0q\"1;1;([0-9]+);([0-9]+)")));
      // Terminal rows and columns count from 1, the sums below from 0.
      const int row = std::stoi(m[1]) - 1, col = std::stoi(m[2]) - 1, iw = std::stoi(m[3]), ih = std::stoi(m[4]);
      EXPECT_LE(iw, 1000);
      EXPECT_LE(ih, 1000);
      // Twice the distance between the centres, as in the placement test: 20 is one cell of 10
      // pixels. At 1920 wide the limit gives x3, 960 pixels, which centred starts at column 48: 2
      // * 480 + 960 - 1920 = 0.
      EXPECT_LE(std::abs(2 * col * 10 + iw - w.xpixel), 20) << "centred across";
      // The two lowest rows belong to the status and hint lines, so 54 rows leave 52 * 20 = 1040
      // pixels, and the picture is centred in those and not in the whole window.
      const int picture_px = (w.rows - 2) * 20;
      EXPECT_LE(std::abs(2 * row * 20 + ih - picture_px), 40) << "centred in the rows above the text";
      if (step > 0) {
        EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << "stepping clears nothing";
      }
      ozview::advance(s, d);
    }
  }
}

}  // namespace
