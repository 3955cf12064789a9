// Drawing primitives on Pages: pixels, runs, rectangles, page copy, DAC read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/bios.h"
#include "platform/headless.h"

namespace {

// A page is 320 * 200 = 64000 pixels. The base, ink and canary values all differ, so a byte read
// back shows whether it is background, a drawn pixel or slack.
constexpr std::size_t kPixels = 64000;
constexpr std::uint8_t kBase = 0x11;
constexpr std::uint8_t kInk = 0xC3;
constexpr std::uint8_t kCanary = 0x5A;

// Row-major offset with no bounds check: at(319, 199) is 199 * 320 + 319 = 63999, the last pixel.
int at(int x, int y) { return y * 320 + x; }

// A Page with 1536 bytes of slack behind it that must never change.
struct TestPage {
  // Every byte starts as canary, then the constructor body paints the first 64000 with kBase,
  // which leaves the canary only in the slack.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(65536, kCanary);
  TestPage() { std::fill_n(bytes.begin(), kPixels, kBase); }
  Page page() { return bytes.data(); }
  bool slack_untouched() const {
    return std::all_of(bytes.begin() + kPixels, bytes.end(), [](std::uint8_t b) { return b == kCanary; });
  }
  // Collects the offset of each ink pixel, so that one set comparison catches missing and stray
  // pixels alike. Only kInk counts, so a draw under test has to use that value.
  std::set<int> inked() const {
    std::set<int> s;
    for (std::size_t i = 0; i < kPixels; ++i) {
      if (bytes[i] == kInk) s.insert(static_cast<int>(i));
    }
    return s;
  }
};

// Both corners are inclusive. Reversed corners give an empty set, because the loops never run, so
// the expected result for reversed outlines is built by hand from box_area.
std::set<int> box_border(int x1, int y1, int x2, int y2) {
  std::set<int> s;
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) {
      if (y == y1 || y == y2 || x == x1 || x == x2) s.insert(at(x, y));
    }
  }
  return s;
}

std::set<int> box_area(int x1, int y1, int x2, int y2) {
  std::set<int> s;
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) s.insert(at(x, y));
  }
  return s;
}

std::set<int> span(int from, int to) {  // offsets from..to inclusive
  std::set<int> s;
  for (int i = from; i <= to; ++i) s.insert(i);
  return s;
}

// Takes the first set by value and grows that copy; offsets present in both sets collapse into
// one, as pixels drawn twice do.
std::set<int> join(std::set<int> a, const std::set<int>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

TEST(Primitives, ClearPutAndGet) {
  TestPage p;
  kt_clearpage(p.page(), 7);
  // The steps are a sample of the page: x reaches 318 and y reaches 196, so the far corner gets
  // its own check after the loop.
  for (int y = 0; y < 200; y += 7) {
    for (int x = 0; x < 320; x += 3) ASSERT_EQ(kt_getpixel(p.page(), static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)), 7);
  }
  EXPECT_EQ(kt_getpixel(p.page(), 319, 199), 7);
  EXPECT_TRUE(p.slack_untouched());

  kt_putpixel(p.page(), 319, 199, 0xAB);
  EXPECT_EQ(p.bytes[63999], 0xAB);
  // Offset 320 is row 1, column 0. Writing the byte directly and reading it through kt_getpixel
  // tests the read without relying on kt_putpixel.
  p.bytes[320] = 0x42;
  EXPECT_EQ(kt_getpixel(p.page(), 0, 1), 0x42);
  kt_putpixel(p.page(), 17, 3, 0x99);
  EXPECT_EQ(p.bytes[3 * 320 + 17], 0x99);
  EXPECT_TRUE(p.slack_untouched());
}

// One drawing call and the exact set of offsets it must ink; an empty set means that the call must
// draw nothing.
struct DrawCase {
  const char* what;
  std::function<void(Page)> draw;
  std::set<int> expected;
};

void check_draw_cases(const std::vector<DrawCase>& cases) {
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new page per case keeps ink from an earlier case out of the comparison.
    TestPage p;
    c.draw(p.page());
    EXPECT_EQ(p.inked(), c.expected);
    EXPECT_TRUE(p.slack_untouched());
  }
}

TEST(Primitives, HorizontalAndVerticalRuns) {
  // A run follows offsets, not rows: kt_hline from (310, 5) with length 20 starts at 5 * 320 + 310
  // = 1910 and ends at 1929, which is ten pixels in row 5 and ten in row 6. A zero or negative
  // length draws nothing in either direction.
  check_draw_cases({
      {"hline wraps into the next row", [](Page pg) { kt_hline(pg, 310, 5, 20, kInk); },
       join(span(at(310, 5), at(319, 5)), span(at(0, 6), at(9, 6)))},
      {"hline length 1", [](Page pg) { kt_hline(pg, 0, 0, 1, kInk); }, {0}},
      {"hline length 0", [](Page pg) { kt_hline(pg, 5, 5, 0, kInk); }, {}},
      {"hline negative", [](Page pg) { kt_hline(pg, 5, 5, -3, kInk); }, {}},
      {"hline to the last pixel", [](Page pg) { kt_hline(pg, 300, 199, 20, kInk); }, span(at(300, 199), 63999)},
      {"vline", [](Page pg) { kt_vline(pg, 3, 197, 3, kInk); }, {at(3, 197), at(3, 198), at(3, 199)}},
      {"vline length 0", [](Page pg) { kt_vline(pg, 3, 3, 0, kInk); }, {}},
      {"vline negative", [](Page pg) { kt_vline(pg, 3, 3, -1, kInk); }, {}},
  });
}

TEST(Primitives, RectangleOutline) {
  auto outline = [](int x1, int y1, int x2, int y2) {
    // Captures by value, because the returned lambda runs later, after the corner parameters of
    // this call are gone.
    return [=](Page pg) {
      kt_rectangle(pg, static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1), static_cast<std::int16_t>(x2),
                   static_cast<std::int16_t>(y2), kInk, false);
    };
  };
  // Reversed corners are neither swapped nor ignored for an outline. With (20,10)-(10,15), column
  // 20 gets rows 10 to 14 and column 10 gets rows 10 to 15, so 11 pixels are inked and no row
  // joins them.
  std::set<int> column20 = box_area(20, 10, 20, 14);  // x2 < x1: column x1 gets rows y1..y2-1
  std::set<int> column10 = box_area(10, 10, 10, 15);  // and column x2 rows y1..y2
  std::set<int> row15 = box_area(10, 15, 19, 15);     // y2 < y1: rows y1 and y2 get columns x1..x2-1
  std::set<int> row10 = box_area(10, 10, 19, 10);
  check_draw_cases({
      {"box (10,10)-(20,15)", outline(10, 10, 20, 15), box_border(10, 10, 20, 15)},
      {"single pixel", outline(7, 8, 7, 8), {at(7, 8)}},
      {"one column", outline(7, 8, 7, 12), box_area(7, 8, 7, 12)},
      {"one row", outline(7, 8, 12, 8), box_area(7, 8, 12, 8)},
      {"whole page", outline(0, 0, 319, 199), box_border(0, 0, 319, 199)},
      {"x2 < x1", outline(20, 10, 10, 15), join(column20, column10)},
      {"y2 < y1", outline(10, 15, 20, 10), join(row15, row10)},
  });
  // The border of (10,10)-(20,15) is 30 pixels, its inside 36 untouched.
  EXPECT_EQ(box_border(10, 10, 20, 15).size(), 30u);
  // Checks the helpers themselves: the box is 11 by 6 = 66 pixels, and 30 on the border plus 9 * 4
  // = 36 inside account for all of them.
  EXPECT_EQ(box_area(11, 11, 19, 14).size(), 36u);
}

TEST(Primitives, RectangleFilled) {
  // Unlike the outline, a filled rectangle with either pair of corners reversed draws nothing at
  // all.
  auto filled = [](int x1, int y1, int x2, int y2) {
    return [=](Page pg) {
      kt_rectangle(pg, static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1), static_cast<std::int16_t>(x2),
                   static_cast<std::int16_t>(y2), kInk, true);
    };
  };
  check_draw_cases({
      {"2 by 3", filled(10, 20, 12, 21), box_area(10, 20, 12, 21)},
      {"single pixel", filled(5, 5, 5, 5), {at(5, 5)}},
      {"whole page", filled(0, 0, 319, 199), span(0, 63999)},
      {"x2 < x1", filled(12, 20, 10, 21), {}},
      {"y2 < y1", filled(10, 21, 12, 20), {}},
  });
}

TEST(Primitives, CopyPageMovesThePixelsOnly) {
  TestPage a, b;
  // The i / 320 term makes all 200 rows differ. Without it, each row would start 320 * 7 = 2240
  // higher, which is 192 modulo 256, and the pattern would repeat every four rows, hiding a copy
  // that is off by such a distance.
  for (std::size_t i = 0; i < kPixels; ++i) a.bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 320);
  kt_copypage(a.page(), b.page());
  EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.begin() + kPixels, b.bytes.begin()));
  EXPECT_TRUE(b.slack_untouched());
  std::vector<std::uint8_t> before = a.bytes;
  // Source and destination may be the same page; the copy must then leave all 65536 bytes as they
  // were.
  kt_copypage(a.page(), a.page());
  EXPECT_EQ(a.bytes, before);
}

// Arguments outside the picture: every write stays within the 64000 pixel
// bytes, whether the Page has slack behind it or ends right there (kt_screen).
TEST(Primitives, ArgumentsOutsideThePictureStayInsideThePage) {
  // Covers starts before the page, runs past its end, and corner differences such as 32767 -
  // (-32768) = 65535 that do not fit in 16 signed bits.
  const std::vector<std::function<void(Page)>> draws = {
      [](Page pg) { kt_putpixel(pg, 0, 200, kInk); },
      [](Page pg) { kt_putpixel(pg, -1, 0, kInk); },
      [](Page pg) { kt_putpixel(pg, 32767, 32767, kInk); },
      [](Page pg) { kt_hline(pg, 300, 199, 100, kInk); },
      [](Page pg) { kt_hline(pg, 0, 199, 32767, kInk); },
      [](Page pg) { kt_hline(pg, -100, 0, 200, kInk); },
      [](Page pg) { kt_hline(pg, 0, -1, 32767, kInk); },
      [](Page pg) { kt_vline(pg, 5, 150, 32767, kInk); },
      [](Page pg) { kt_vline(pg, 0, -1, 300, kInk); },
      [](Page pg) { kt_rectangle(pg, 300, 190, 400, 250, kInk, true); },
      [](Page pg) { kt_rectangle(pg, -5, -5, 400, 250, kInk, false); },
      [](Page pg) { kt_rectangle(pg, 0, -32768, 319, 32767, kInk, true); },
      [](Page pg) { kt_rectangle(pg, -32768, -32768, 32767, 32767, kInk, false); },
  };
  for (std::size_t i = 0; i < draws.size(); ++i) {
    SCOPED_TRACE(i);
    TestPage p;
    draws[i](p.page());
    EXPECT_TRUE(p.slack_untouched());
    auto exact = std::make_unique<std::uint8_t[]>(kPixels);  // a sanitizer build sees any byte past it
    draws[i](exact.get());
  }
  TestPage p;
  // Only 20 of the 100 pixels asked for fit, at offsets 63980 to 63999.
  kt_hline(p.page(), 300, 199, 100, kInk);  // cut at the last pixel
  EXPECT_EQ(p.inked(), span(at(300, 199), 63999));
  auto exact = std::make_unique<std::uint8_t[]>(kPixels);
  // (0, 200) is offset 64000, one past this block, so the coordinates have to be checked before
  // the read; the answer is then 0.
  EXPECT_EQ(kt_getpixel(exact.get(), 0, 200), 0);
  EXPECT_EQ(kt_getpixel(exact.get(), -1, -1), 0);
}

TEST(Primitives, ReadPaletteTakesTheDacAsItIs) {
  host::HeadlessMachine hm;
  host::MachineScope scope(hm.m);
  // Port 0x3C8 selects the DAC entry to write, and three writes to 0x3C9 then set its red, green
  // and blue. Entry 5 therefore lands in palette bytes 15 to 17.
  host::bios::port_out(0x3C8, 5);
  host::bios::port_out(0x3C9, 63);
  host::bios::port_out(0x3C9, 0);
  host::bios::port_out(0x3C9, 32);
  // Leaves the read index away from entry 0, so the palette comes out in place only if
  // kt_readpalette sets its own starting index.
  host::bios::port_out(0x3C7, 200);  // a read index left anywhere
  Palette pal{};
  kt_readpalette(pal);
  EXPECT_EQ(pal[15], 63);
  EXPECT_EQ(pal[16], 0);
  EXPECT_EQ(pal[17], 32);
  EXPECT_EQ(pal, hm.m.dac.rgb);
}

}  // namespace
