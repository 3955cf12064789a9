#include "tools/converters/input_check.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/exit_codes.h"
#include "common/little_endian.h"
#include "engine/engine.h"
#include "engine/pcx.h"
#include "formats/png.h"
#include "formats/sniff.h"

namespace converters {

namespace {

// PCX header fields (offsets in the 128-byte header).
constexpr std::size_t kPcxHeaderBytes = 128;
constexpr std::size_t kPcxManufacturerAt = 0, kPcxEncodingAt = 2, kPcxBitsAt = 3, kPcxWindowAt = 4, kPcxPlanesAt = 65;
constexpr std::uint8_t kPcxManufacturer = 0x0A;
// The palette after the image data: its marker byte, then 256 x red, green, blue.
constexpr std::size_t kPcxPaletteBytes = 1 + 768;
// The most a 320x200 picture's data can take: two code bytes a pixel.
constexpr std::size_t kPcxMostBytes = kPcxHeaderBytes + 2 * static_cast<std::size_t>(kPagePixels) + kPcxPaletteBytes;

// FLI: the file header, then per frame a 16-byte header whose first field is the
// frame's size, the header included.
constexpr std::size_t kFliHeaderBytes = 128;
constexpr std::size_t kFliTypeAt = 4, kFliFramesAt = 6;
constexpr std::uint16_t kFliType = 0xAF11, kFlcType = 0xAF12;
constexpr std::size_t kFrameHeaderBytes = 16;
// The player reads at most this much of a frame's data into its buffer (the
// first work Page's block) and seeks over the rest.
constexpr std::int64_t kFrameBufferBytes = 65535;

std::string hex(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*XH", digits, v);
  return buf;
}

InputProblem damaged(std::string text) { return {exit_codes::kDataErr, std::move(text)}; }

// Up to n bytes from offset at (fewer only at the end of the file); false when
// a read failed.
bool read_at(int fd, std::int64_t at, std::uint8_t* to, std::size_t n, std::size_t& got, int& error) {
  got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, to + got, n - got, static_cast<off_t>(at + static_cast<std::int64_t>(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = errno;
      return false;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

InputProblem read_failed(int error) {
  return {exit_codes::kIoErr, std::string("a read failed: ") + std::strerror(error)};
}

}  // namespace

std::optional<InputProblem> check_sheet(int fd, std::int64_t size) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(std::min<std::int64_t>(size, kPcxMostBytes)));
  std::size_t got = 0;
  int error = 0;
  if (!read_at(fd, 0, b.data(), b.size(), got, error)) return read_failed(error);
  b.resize(got);
  if (formats::png::sniff(b)) return std::nullopt;  // read whole by the run
  const std::string file_size = std::to_string(got);
  if (got < kPcxHeaderBytes) {
    return damaged("not a PCX picture: the file has " + file_size + " bytes, fewer than the 128 of a PCX header");
  }
  if (b[kPcxManufacturerAt] != kPcxManufacturer) {
    return damaged("not a PCX picture (its first byte is " + hex(b[kPcxManufacturerAt], 2) +
                   ", a PCX picture's is 0AH)");
  }
  if (b[kPcxEncodingAt] != 1 || b[kPcxBitsAt] != 8 || b[kPcxPlanesAt] != 1) {
    return damaged("not a 256-colour PCX picture: encoding " + std::to_string(b[kPcxEncodingAt]) + ", " +
                   std::to_string(b[kPcxBitsAt]) + " bits a pixel in " + std::to_string(b[kPcxPlanesAt]) +
                   " planes (a sheet is run-length encoded, 8 bits a pixel in 1 plane)");
  }
  const int xmin = le::get16(&b[kPcxWindowAt]), ymin = le::get16(&b[kPcxWindowAt + 2]);
  const int xmax = le::get16(&b[kPcxWindowAt + 4]), ymax = le::get16(&b[kPcxWindowAt + 6]);
  const int width = xmax - xmin + 1, height = ymax - ymin + 1;
  if (width <= 0 || height <= 0) {
    return damaged("a PCX picture whose window (" + std::to_string(xmin) + "," + std::to_string(ymin) + ")-(" +
                   std::to_string(xmax) + "," + std::to_string(ymax) + ") holds no pixels");
  }
  // Another size than the engine's is read whole by the run, by the header.
  if (width != kPageWidth || height != kPageHeight) return std::nullopt;
  std::vector<std::uint8_t> page(static_cast<std::size_t>(kPagePixels));
  const engine_pcx::Decoded d = engine_pcx::decode_image(b, kPcxHeaderBytes, std::span<std::uint8_t, 64000>(page));
  if (d.pixels < static_cast<std::size_t>(kPagePixels)) {
    return damaged("damaged: the file ends at byte " + file_size + ", after " + std::to_string(d.pixels) +
                   " of the 64000 pixels");
  }
  if (got < d.end + kPcxPaletteBytes) {
    return damaged("damaged: the file ends at byte " + file_size + ", before the end of the palette after the " +
                   "image data (its marker and 768 bytes, bytes " + std::to_string(d.end) + " to " +
                   std::to_string(d.end + kPcxPaletteBytes - 1) + ")");
  }
  return std::nullopt;
}

std::optional<InputProblem> check_frame_file(int fd, std::int64_t /*size*/) {
  std::array<std::uint8_t, 8> h{};
  std::size_t got = 0;
  int error = 0;
  if (!read_at(fd, 0, h.data(), h.size(), got, error)) return read_failed(error);
  // Whether it is an APNG needs the chunks before its first IDAT: the run tells.
  if (!formats::png::sniff(std::span<const std::uint8_t>(h.data(), got))) {
    return damaged("not a PNG picture: the frames of a sequence are one PNG file each");
  }
  return std::nullopt;
}

std::optional<InputProblem> check_animation(int fd, std::int64_t size) {
  std::array<std::uint8_t, kFliHeaderBytes> h{};
  std::size_t got = 0;
  int error = 0;
  if (!read_at(fd, 0, h.data(), h.size(), got, error)) return read_failed(error);
  const std::span<const std::uint8_t> head(h.data(), got);
  if (formats::png::sniff(head) || formats::sniff(head) == formats::InputKind::Gif) return std::nullopt;  // read whole by the run
  if (got < kFliHeaderBytes) {
    return damaged("not an FLI animation: the file has " + std::to_string(got) +
                   " bytes, fewer than the 128 of an FLI header");
  }
  const std::uint16_t type = le::get16(&h[kFliTypeAt]);
  if (type != kFliType && type != kFlcType) {
    return damaged("not an FLI animation (its type at byte 4 is " + hex(type, 4) + ", an FLI animation's is AF11H)");
  }
  const int frames = le::get16(&h[kFliFramesAt]);
  if (frames == 0) return damaged("damaged: the FLI header gives no frames");
  const std::string of = " of " + std::to_string(frames);
  // Frames 1..N as the player reads them: the header, then as much of the data
  // as its buffer takes; the rest is passed over by a seek.
  std::int64_t at = kFliHeaderBytes;
  for (int frame = 1; frame <= frames; ++frame) {
    std::array<std::uint8_t, kFrameHeaderBytes> fh{};
    if (!read_at(fd, at, fh.data(), fh.size(), got, error)) return read_failed(error);
    const std::string where = "frame " + std::to_string(frame) + of + " (at byte " + std::to_string(at) + ")";
    if (got < kFrameHeaderBytes) {
      return damaged("damaged: the file ends at byte " + std::to_string(size) + ", inside the header of " + where);
    }
    // A size field below the header's 16 bytes (or past the signed range) means no data.
    const std::uint32_t field = le::get32(fh.data());
    const std::int64_t data = field >= kFrameHeaderBytes && field - kFrameHeaderBytes <= 0x7FFFFFFFu
                                  ? static_cast<std::int64_t>(field - kFrameHeaderBytes)
                                  : 0;
    const std::int64_t read_to = at + static_cast<std::int64_t>(kFrameHeaderBytes) + std::min(data, kFrameBufferBytes);
    if (read_to > size) {
      return damaged("damaged: the file ends at byte " + std::to_string(size) + ", inside " + where + ", whose " +
                     std::to_string(data + static_cast<std::int64_t>(kFrameHeaderBytes)) + " bytes reach byte " +
                     std::to_string(at + static_cast<std::int64_t>(kFrameHeaderBytes) + data));
    }
    at += static_cast<std::int64_t>(kFrameHeaderBytes) + data;
  }
  return std::nullopt;
}

}  // namespace converters
