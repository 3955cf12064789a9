// A PCX picture of any size its header states, decoded by the loader's
// run-length decoder (engine/pcx.h) over the file in memory.
#include <algorithm>
#include <cstring>

#include "common/little_endian.h"
#include "engine/pcx.h"

namespace engine_pcx {

// Turns a PCX file held in memory into a picture of the size its header states. read_picture takes
// the fields from read_header and tests them in turn, so the sizes are known to be within the
// caller's limits before any pixel buffer is allocated. decode_image then fills one buffer with
// whole lines, and the offset where it stopped is where the palette is looked for. Lines longer
// than the window are cut to its width last. A refusal comes back as a Failure with a file offset
// and a message.
std::optional<Header> read_header(std::span<const std::uint8_t> b) {
  if (b.size() < kHeaderBytes) return std::nullopt;
  Header h;
  h.manufacturer = b[0];
  h.version = b[1];
  h.encoding = b[2];
  h.bits_per_pixel = b[3];
  h.xmin = le::get16(&b[4]), h.ymin = le::get16(&b[6]), h.xmax = le::get16(&b[8]), h.ymax = le::get16(&b[10]);
  h.hdpi = le::get16(&b[12]), h.vdpi = le::get16(&b[14]);
  h.planes = b[65];
  h.bytes_per_line = le::get16(&b[66]);
  h.palette_info = le::get16(&b[68]);
  return h;
}

PictureResult read_picture(std::span<const std::uint8_t> b, int max_width, int max_height) {
  PictureResult r;
  // Moves r out, so each call has to be returned at once. As r.picture is set only at the very
  // end, a result holds either a picture or a failure, not both.
  auto fail = [&r](std::size_t at, std::string what, bool too_large = false) -> PictureResult {
    r.failure = Failure{at, std::move(what), too_large};
    return std::move(r);
  };
  const std::optional<Header> header = read_header(b);
  if (!header) {
    return fail(b.size(), "the file has " + std::to_string(b.size()) + " bytes, fewer than the 128 of a PCX header");
  }
  const Header& h = *header;
  if (!h.is_256_colours()) {
    return fail(0, "not a 256-colour PCX picture: encoding " + std::to_string(h.encoding) + ", " +
                       std::to_string(h.bits_per_pixel) + " bits a pixel in " + std::to_string(h.planes) +
                       " planes (run-length encoded, 8 bits a pixel in 1 plane are read)");
  }
  // The window's corners are inclusive: xmin 0 and xmax 319 make a width of 320, and equal corners
  // make one pixel.
  const int w = h.width(), ht = h.height();
  if (w <= 0 || ht <= 0) {
    return fail(4, "the window (" + std::to_string(h.xmin) + "," + std::to_string(h.ymin) + ")-(" +
                       std::to_string(h.xmax) + "," + std::to_string(h.ymax) + ") holds no pixels");
  }
  if (w > max_width || ht > max_height) {
    return fail(8, "the picture is " + std::to_string(w) + "x" + std::to_string(ht) + ", more than " +
                       std::to_string(max_width) + "x" + std::to_string(max_height), true);
  }
  const int line = h.bytes_per_line;
  if (line < w) {
    return fail(66, std::to_string(line) + " bytes a line hold fewer than the " + std::to_string(w) +
                        " pixels of a line");
  }
  // The stream holds bytes-a-line per line; each line is cut to the window.
  // A line of exactly the width is decoded in place.
  const std::size_t stream = static_cast<std::size_t>(line) * static_cast<std::size_t>(ht);
  // The width test does not bound the bytes a line, which may be far more than the window needs.
  // With limits of 320x200, a 320x200 window with 322 bytes a line needs 64400 bytes and is
  // refused here.
  if (stream > static_cast<std::size_t>(max_width) * static_cast<std::size_t>(max_height)) {
    return fail(66, std::to_string(ht) + " lines of " + std::to_string(line) + " bytes, more than the " +
                        std::to_string(max_width) + "x" + std::to_string(max_height) + " bytes of the largest picture",
                true);
  }
  Picture p;
  p.header = h;
  p.width = w;
  p.height = ht;
  // Two code bytes give at most 63 pixels: a file too short for the stream is
  // decoded into no more than it can fill, and comes up short all the same.
  const std::size_t can_fill = (b.size() - kHeaderBytes) * 32 + 64;
  // A 130-byte file claiming 64000 bytes gets a buffer of only 2 * 32 + 64 = 128.
  std::vector<std::uint8_t> lines(std::min(stream, can_fill));
  const Decoded d = decode_image(b, kHeaderBytes, lines);
  if (d.pixels < stream) {
    return fail(b.size(), "the file ends at byte " + std::to_string(b.size()) + ", after " + std::to_string(d.pixels) +
                              " of the " + std::to_string(stream) + " image bytes (" + std::to_string(ht) +
                              " lines of " + std::to_string(line) + ")");
  }
  // d.end is at most the file's size, so the subtraction cannot wrap. Image data ending at 1000
  // needs a file of at least 1769 bytes.
  if (b.size() - d.end < kPaletteBytes) {
    return fail(b.size(), "the file ends at byte " + std::to_string(b.size()) +
                              ", before the end of the palette after the image data (its marker and 768 bytes, "
                              "bytes " + std::to_string(d.end) + " to " + std::to_string(d.end + kPaletteBytes - 1) +
                              ")");
  }
  p.palette_marker = b[d.end];
  std::memcpy(p.palette.data(), b.data() + d.end + 1, p.palette.size());
  p.data_end = d.end + kPaletteBytes;
  // A complete decode means lines holds exactly stream bytes, here w * ht, so the buffer can be
  // handed over without copying.
  if (line == w) {
    p.pixels = std::move(lines);
  } else {
    p.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(ht));
    // With 320 bytes a line and a width of 319, row 2 is read from 640 and written to 638.
    for (int y = 0; y < ht; ++y) {
      std::memcpy(p.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w),
                  lines.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(line), static_cast<std::size_t>(w));
    }
  }
  r.picture = std::move(p);
  return r;
}

}  // namespace engine_pcx
