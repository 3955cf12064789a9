/*
 * Lays the records out in memory and writes the result as a PNG. make_sheet() measures the frames
 * and marks the colours in use, looks for a width at which the rows are low enough, and only then
 * allocates and paints. write_sheet() turns away other kinds of document and damaged ones, encodes
 * the sheet and puts the file in place. Its warnings about records that will not come back the
 * same follow a successful write and leave the exit code at success.
 */
#include "tools/ozview/sheet.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/exit_codes.h"
#include "platform/output_file.h"
#include "tools/ozview/png.h"

namespace ozview {

namespace {

constexpr int kRowWidth = 320;
constexpr int kLargestSheet = 8192;

// A record's frame: its outer size. A box below -1 has no frame that makes it.
struct Placed {
  int x = 0, y = 0, w = 1, h = 1;
};

// One pixel of frame on each side of the box: 16x8 gives 18x10. The position stays at 0, 0 until
// lay_out() sets it.
Placed frame_of(const Picture& p) {
  // A box side of -2 would give a frame of size 0, which could not be drawn, hence the default
  // 1x1.
  if (p.box_width < -1 || p.box_height < -1) return {};
  return {0, 0, p.box_width + 2, p.box_height + 2};
}

// Rows of frames no wider than `width`: the height they take, and where each is.
int lay_out(std::vector<Placed>& frames, int width) {
  int x = 0, y = 0, row = 0;
  for (Placed& f : frames) {
    // A frame may end exactly at the width: after one of 159, x is 160 and another of 160 still
    // fits in 320. The test for x > 0 keeps a row from being closed while it is empty.
    if (x > 0 && x + f.w > width) {
      y += row + 1;
      x = 0;
      row = 0;
    }
    f.x = x;
    f.y = y;
    x += f.w + 1;
    row = std::max(row, f.h);
  }
  // The last row has no gap below it, and no frames give 0.
  return y + row;
}

int fail(const std::string& message, int code) {
  std::fprintf(stderr, "ozview: %s\n", message.c_str());
  return code;
}

}  // namespace

std::optional<SpriteSheet> make_sheet(const Contents& contents, std::string& error) {
  SpriteSheet s;
  std::vector<Placed> frames;
  std::array<bool, 256> used{};
  int widest = kRowWidth;
  for (std::size_t i = 0; i < contents.pictures.size(); ++i) {
    const Picture& p = contents.pictures[i];
    frames.push_back(frame_of(p));
    if (p.box_width < -1 || p.box_height < -1) s.not_the_same.push_back(i);
    widest = std::max(widest, frames.back().w);
    for (const std::uint8_t v : p.pixels) used[v] = true;
    if (i == 0) s.collision = p.has_collision;
    if (p.has_collision != s.collision) s.mixed_collision = true;
  }
  // Tested first, since no permitted width could hold such a frame.
  if (widest > kLargestSheet) {
    error = "a record's frame is " + std::to_string(widest) + " pixels wide, more than the " +
            std::to_string(kLargestSheet) + " of the largest sheet";
    return std::nullopt;
  }
  int width = widest;
  int height = lay_out(frames, width);
  // Tries 320, 640, 1280, 2560, 5120 and then 8192 when no frame is wider than 320. Each call
  // places all frames afresh, so the positions match the last width tried.
  while (height > kLargestSheet && width < kLargestSheet) {
    width = std::min(kLargestSheet, width * 2);
    height = lay_out(frames, width);
  }
  if (height > kLargestSheet) {
    error = "the records need a sheet taller than " + std::to_string(kLargestSheet) + " pixels at a width of " +
            std::to_string(kLargestSheet);
    return std::nullopt;
  }
  // As narrow as the frames let it be, and at least one pixel.
  int right = 1;
  // Three frames 18 wide stand at 0, 19 and 38, so the sheet is 56 wide and not 320.
  for (const Placed& f : frames) right = std::max(right, f.x + f.w);
  s.width = right;
  s.height = std::max(height, 1);
  // Stops before 0, which is the colour of the gaps. With 1 to 255 all used, the default 255
  // stays.
  for (int c = 255; c >= 1; --c) {
    if (!used[static_cast<std::size_t>(c)]) {
      s.frame_colour = static_cast<std::uint8_t>(c);
      break;
    }
  }
  s.pixels.assign(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height), 0);
  // Has no bounds check: it relies on width and height covering each frame.
  auto put = [&s](int x, int y, std::uint8_t v) {
    s.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(x)] = v;
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Placed& f = frames[i];
    for (int x = f.x; x < f.x + f.w; ++x) put(x, f.y, s.frame_colour), put(x, f.y + f.h - 1, s.frame_colour);
    for (int y = f.y; y < f.y + f.h; ++y) put(f.x, y, s.frame_colour), put(f.x + f.w - 1, y, s.frame_colour);
    const Picture& p = contents.pictures[i];
    for (int y = 0; y < p.height; ++y) {
      // Nothing is clipped here, so a record's pixels must fit inside its box.
      for (int x = 0; x < p.width; ++x) put(f.x + 1 + x, f.y + 1 + y, p.pixels[static_cast<std::size_t>(y * p.width + x)]);
    }
  }
  return s;
}

int write_sheet(const Document& doc, const std::string& path) {
  const Contents& c = doc.contents;
  if (c.kind != Kind::SpriteFile && c.kind != Kind::Library) {
    return fail(doc.name + ": --sheet lays out the records of a sprite file or a sprite library", exit_codes::kDataErr);
  }
  if (c.damage) return exit_codes::kDataErr;  // said by the caller; no sheet of part of the records
  std::string error;
  const std::optional<SpriteSheet> sheet = make_sheet(c, error);
  if (!sheet) return fail(doc.name + ": " + error, exit_codes::kDataErr);
  std::vector<std::uint8_t> png;
  PngEncoder encoder;
  if (const std::string e = encoder.encode(sheet->width, sheet->height, sheet->pixels.data(), doc.palette, png); !e.empty()) {
    return fail(path + ": " + e, exit_codes::kSoftware);
  }
  host::OutputFile out;
  // Each step runs only if the one before succeeded, so place() is not reached after a failed
  // write.
  if (!out.create(path) || !out.write(png.data(), png.size()) || !out.complete() || !out.place()) {
    // Falls back to EIO when no error number was kept, so that the message still names an error.
    const int e = out.error() != 0 ? out.error() : EIO;
    const bool made = out.failed_step() == host::OutputStep::Create;
    return fail(path + ": " + std::strerror(e), made ? exit_codes::kCantCreate : exit_codes::kIoErr);
  }
  for (const std::size_t i : sheet->not_the_same) {
    std::fprintf(stderr, "ozview: %s: record %zu has the box %dx%d, which no frame makes: drawn as a single pixel, it is cut back as the box (-1,-1)\n",
                 doc.name.c_str(), i, c.pictures[i].box_width, c.pictures[i].box_height);
  }
  if (sheet->mixed_collision) {
    std::fprintf(stderr, "ozview: %s: some records have collision blocks and some not: pcx2ozs cuts them all one way\n",
                 doc.name.c_str());
  }
  return exit_codes::kOk;
}

}  // namespace ozview
