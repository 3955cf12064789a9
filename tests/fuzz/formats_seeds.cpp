// Writes the starting inputs of the PNG, APNG and GIF harnesses into DIR/png,
// DIR/apng and DIR/gif: small pictures of each colour type, depth and option
// (interlace, tRNS, every dispose and blend op, local colour tables), made by
// the same writers as the tests' inputs.
//   formats_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "tests/formats/make_images.h"

namespace {

using namespace test_images;

// Generates small, varied pictures and writes each to a numbered file for the fuzzers to start
// from. main() runs three loops, for still PNGs, APNGs and GIFs, filling a spec from ramp() and
// colours(), encoding it and passing the bytes to write(). The contents depend on nothing but the
// code, so a second run makes the same specs. The directories must exist beforehand, since opening
// a file does not create them.
bool write(const std::string& path, const Bytes& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  // fclose() stands first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

// Values stay below 1 << depth, so they fit the sample size or a palette of that many colours. At
// depth 3 the run starts 0, 5, 2, 7, 4, 1, 6, 4.
std::vector<std::uint16_t> ramp(std::size_t n, int depth) {
  std::vector<std::uint16_t> s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<std::uint16_t>((i * 5 + i / 7) % (1u << depth)));
  return s;
}

std::vector<formats::Rgb> colours(int n) {
  std::vector<formats::Rgb> p;
  for (int i = 0; i < n; ++i) p.push_back({static_cast<std::uint8_t>(i * 9), static_cast<std::uint8_t>(255 - i), 7});
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: formats_seeds DIR\n");
    return 64;
  }
  const std::string dir = argv[1];
  bool ok = true;
  int n = 0;
  const struct {
    PngColour colour;
    int depth;
  } kinds[] = {{PngColour::Indexed, 1}, {PngColour::Indexed, 4}, {PngColour::Indexed, 8}, {PngColour::Grey, 2},
               {PngColour::Grey, 16},   {PngColour::GreyAlpha, 8}, {PngColour::Rgb, 8},   {PngColour::Rgb, 16},
               {PngColour::Rgba, 8},    {PngColour::Rgba, 16}};
  for (const auto& k : kinds) {
    for (const bool interlaced : {false, true}) {
      PngSpec s;
      s.colour = k.colour;
      s.bit_depth = k.depth;
      s.width = 9;
      s.height = 5;
      s.interlaced = interlaced;
      s.samples = ramp(static_cast<std::size_t>(9 * 5 * channels(k.colour)), k.depth);
      if (k.colour == PngColour::Indexed) {
        s.palette = colours(1 << k.depth);
        s.trns_alpha = {0, 255};
      }
      // The key equals the first three values of the ramp, so the top-left pixel is transparent.
      if (k.colour == PngColour::Rgb && k.depth == 8) s.trns_key = std::array<std::uint16_t, 3>{0, 5, 10};
      // write() comes before && ok, so a failure does not stop later files from being tried. n
      // runs on through all three loops: stills take 0 to 19, APNGs 20 to 31 and GIFs 32 to 35.
      ok = write(dir + "/png/" + std::to_string(n++) + ".png", make_png(s)) && ok;
    }
  }
  for (const PngColour colour : {PngColour::Indexed, PngColour::Rgba}) {
    // op % 3 and op / 3 below give the six pairs of dispose and blend op; op = 4 gives 1 and 1.
    for (int op = 0; op < 6; ++op) {
      ApngSpec a;
      a.base.colour = colour;
      a.base.width = 6;
      a.base.height = 4;
      const int ch = channels(colour);
      if (colour == PngColour::Indexed) {
        a.base.palette = colours(16);
        a.base.trns_alpha = {0};
      }
      a.default_is_frame = op % 2 == 0;
      a.base.samples = ramp(static_cast<std::size_t>(6 * 4 * ch), colour == PngColour::Indexed ? 4 : 8);
      a.frames.push_back({0, 0, 6, 4, 1, 10, 0, 0, ramp(static_cast<std::size_t>(6 * 4 * ch), 4)});
      a.frames.push_back({1, 1, 3, 2, 3, 0, static_cast<std::uint8_t>(op % 3), static_cast<std::uint8_t>(op / 3),
                          ramp(static_cast<std::size_t>(3 * 2 * ch), 2)});
      a.frames.push_back({4, 0, 2, 4, 1, 3, 0, 1, ramp(static_cast<std::size_t>(2 * 4 * ch), 3)});
      ok = write(dir + "/apng/" + std::to_string(n++) + ".png", make_apng(a)) && ok;
    }
  }
  for (int disposal = 0; disposal < 4; ++disposal) {
    GifSpec g{7, 5, colours(8), {}};
    GifFrame whole{0, 0, 7, 5, {}, {}, false, true, 1, -1, 10};
    for (int i = 0; i < 35; ++i) whole.pixels.push_back(static_cast<std::uint8_t>(i % 8));
    g.frames.push_back(whole);
    // Placed at (2,1) with size 6x5, this frame reaches one column and one row past the 7x5
    // screen.
    GifFrame part{2, 1, 6, 5, {}, {}, disposal % 2 == 1, true, disposal, disposal == 0 ? -1 : 3, 5};
    for (int i = 0; i < 30; ++i) part.pixels.push_back(static_cast<std::uint8_t>((i * 3) % 8));
    if (disposal >= 2) part.local_table = colours(4);
    g.frames.push_back(part);
    g.frames.push_back(GifFrame{0, 0, 1, 1, {2}, {}, false, disposal != 3, 0, 0, 0});
    ok = write(dir + "/gif/" + std::to_string(n++) + ".gif", make_gif(g)) && ok;
  }
  if (!ok) {
    std::fprintf(stderr, "formats_seeds: could not write into %s/png, apng and gif\n", dir.c_str());
    return 1;
  }
  return 0;
}
