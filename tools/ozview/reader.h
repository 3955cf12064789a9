// What ozview reads: sprite files and sprite libraries as the converters write
// them, PCX pictures as the engine's loader reads them (one of another size than
// 320x200 at the size its header states), FLI animations as the engine's player
// plays them, and the PNG, APNG and GIF pictures the converters take
// (formats/). The kind is told from the content.
//
// Every reader works on the file's bytes in memory and never reads outside them.
// A damaged file gives what could be read before the damage (whole records or
// frames only) and a Damage naming the byte offset where it went wrong.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ozview {

enum class Kind { SpriteFile, Library, Pcx, Fli, Png, Apng, Gif, Archive, Unknown };

// 256 colours, red, green, blue of 0..255 each.
using Rgb8Palette = std::array<std::uint8_t, 768>;

// The 6-bit colours of the VGA DAC (palette files, FLI colour chunks) as 8-bit
// ones: (v << 2) | (v >> 4) maps 0..63 onto 0..255 with both ends exact. The DAC
// keeps 6 bits, so the top two bits of a stored value are dropped first.
Rgb8Palette from_6bit(std::span<const std::uint8_t, 768> dac);
// The standard VGA palette of mode 13h, 8 bits a component.
Rgb8Palette vga_palette();

struct Damage {
  std::size_t offset = 0;  // byte offset in the file where it went wrong
  std::string what;
};

// One picture to show or write: a sprite record, the PCX picture or an FLI frame.
struct Picture {
  int width = 0, height = 0;       // of pixels; 0 x 0 for a record with an empty box
  std::vector<std::uint8_t> pixels;  // width x height palette indices, 0 transparent
  std::optional<Rgb8Palette> palette;  // the picture's own colours (PCX, FLI frames)
  // Sprite records only.
  std::size_t offset = 0;          // where the record starts in the file
  int box_width = 0, box_height = 0;  // W and H as the record gives them (<= 0 for an empty box)
  int collision_size = 0;          // the header's collision block size
  int data_size = 0;               // the header's data size
  int duration_ms = 0;             // a frame of a GIF, APNG or PNG: how long it shows (0: not said)
  bool has_collision = false;
  // Row extents (left, right) then column extents (top, bottom), relative to the box.
  std::vector<std::array<int, 2>> rows, columns;
  int opaque = 0;                  // pixels that are not colour 0
};

struct PcxHeader {
  int manufacturer = 0, version = 0, encoding = 0, bits_per_pixel = 0;
  int xmin = 0, ymin = 0, xmax = 0, ymax = 0, hdpi = 0, vdpi = 0;
  int planes = 0, bytes_per_line = 0, palette_info = 0;
  int palette_marker = -1;  // the byte after the image data, -1 when the file ends before it
};

// The frame after the last, which turns the last picture back into the first
// when the player loops: what the end of the file says of it.
enum class RingFrame {
  NotReached,  // the frames before it are damaged
  Whole,
  Cut,      // the file ends inside it
  Missing,  // the file ends right after the last frame
};

struct FliHeader {
  int size = 0, type = 0, frames = 0, width = 0, height = 0, depth = 0, flags = 0, speed = 0;
  // Chunk types met in frames 1..frames and how often, in order of type.
  std::vector<std::pair<int, int>> chunk_types;
  RingFrame ring = RingFrame::NotReached;
  std::size_t ring_offset = 0;  // where it starts (Whole, Cut)
  std::size_t file_bytes = 0;
};

// A PNG, APNG or GIF as the converters read it.
struct FramesInfo {
  int width = 0, height = 0;
  int palette_entries = 0;
  bool indexed = false;  // the file's own indices; else colours mapped over a built palette
};

struct Contents {
  Kind kind = Kind::Unknown;
  FramesInfo frames;
  std::vector<Picture> pictures;
  std::optional<Damage> damage;
  PcxHeader pcx;
  FliHeader fli;
};

Kind identify(std::span<const std::uint8_t> bytes);

// Reads a sprite file or library: every record from the start, up to the end of
// the file or the first damaged one.
Contents read_sprites(std::span<const std::uint8_t> bytes);

// The same in two steps, for readers that decode records on several threads:
// where each record starts, found from the headers alone (up to the end of the
// file or the first damaged header, then `damage`), and one record decoded into
// a picture whose buffers are used again. read_sprites is the records decoded in
// order up to the first damage, whichever step finds it.
struct RecordIndex {
  std::vector<std::size_t> offsets, ends;  // where each record starts and ends
  std::optional<Damage> damage;
};
RecordIndex index_sprites(std::span<const std::uint8_t> bytes);
std::optional<Damage> read_sprite_record(std::span<const std::uint8_t> bytes, std::size_t offset, Picture& out);

// The same for a file not in memory: the index from the headers alone, each
// read through `header_at` (the file's bytes from an offset on, as many as it
// has up to a header's 27; fewer than that is a file that shrank), and one
// record decoded from `record`, its bytes from `offset` to its end, with the
// damage's offset counted in the file.
RecordIndex index_sprites(const std::function<std::span<const std::uint8_t>(std::size_t at)>& header_at,
                          std::size_t file_size);
std::optional<Damage> read_sprite_record_at(std::span<const std::uint8_t> record, std::size_t offset, Picture& out);
// 320x200 pixels from byte 128, the 8-bit palette after the marker, as the
// engine's loader decodes them, when the header gives 320x200 or no size at
// all; else the picture at the size its header states (engine/pcx.h).
Contents read_pcx(std::span<const std::uint8_t> bytes);
// A PNG, APNG or GIF: every frame (the whole canvas after it) with the
// palette the converters would give it (indexed: the file's; truecolour: one
// built over all frames, index 0 transparent).
Contents read_frames(std::span<const std::uint8_t> bytes);
// Frames 1..frame count (the ring frame is not shown), each with the colours
// that hold after it.
Contents read_fli(std::span<const std::uint8_t> bytes);

// The same a frame at a time, from a file not in memory: each frame's bytes
// read through `read_at` (up to n bytes from an offset, as many as there are),
// decoded, and handed over; only the picture being decoded is held.
class FliReader {
 public:
  using ReadAt = std::function<std::size_t(std::uint8_t* to, std::size_t n, std::size_t at)>;
  FliReader(ReadAt read_at, std::size_t file_size);
  // Kind, header and (when the file ends inside it or has no frames) damage.
  const Contents& contents() const { return contents_; }
  // The next frame into `out` (its buffers used again): false after the last,
  // or at damage (in contents() then). After the last, the chunk types and the
  // ring frame are in the header.
  bool next(Picture& out);

 private:
  void finish();

  ReadAt read_at_;
  std::size_t size_;
  Contents contents_;
  std::array<std::uint8_t, 768> dac_{};
  std::vector<std::uint8_t> page_, frame_;
  std::vector<std::pair<int, int>> counts_;
  std::size_t at_ = 0;
  int frame_no_ = 0;
  bool done_ = false;
};
// Any of them, by content.
Contents read_any(std::span<const std::uint8_t> bytes);

}  // namespace ozview
