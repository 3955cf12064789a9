// The sprite record's layout: common/sprite_format.h. A record comes from a box
// of a sheet or frame of at most 8192x8192 pixels, so a wider or taller one is
// damage, and that (with the data that must end each row) bounds what a
// hostile header can make the reader allocate.
#include "tools/ozview/reader.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "common/little_endian.h"
#include "common/sprite_format.h"
#include "engine/engine.h"
#include "engine/pcx.h"
#include "formats/sniff.h"
#include "platform/machine.h"

namespace ozview {

namespace {

namespace spr = sprite_format;
using spr::kEndOfRow, spr::kEndOfSprite;
constexpr std::size_t kRecordHeader = spr::kHeaderBytes;
constexpr int kMaxRecordSide = 8192;  // the largest sheet or frame the converters read

// The PCX header, the manufacturer byte that starts it; the FLI magic
// (engine/fli.h shows the FLI's fields).
constexpr std::size_t kPcxHeader = 128;
constexpr std::uint8_t kPcxManufacturer = 0x0A;
constexpr std::uint16_t kFliMagic = 0xAF11;

// The caller has checked that the bytes are there.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) { return le::get16(b.data() + at); }

// The contents of a file of `kind` as they start: damage when the file is
// shorter than its header.
Contents starting(Kind kind, std::span<const std::uint8_t> b, std::size_t header, const char* too_short) {
  Contents c;
  c.kind = kind;
  if (b.size() < header) c.damage = Damage{b.size(), too_short};
  return c;
}

bool has_sprite_magic(std::span<const std::uint8_t> b, std::size_t at) {
  return b.size() - at >= spr::kMagic.size() && spr::has_magic(b.data() + at);
}

// Reads one record's data; positions are file offsets.
class RecordReader {
 public:
  RecordReader(std::span<const std::uint8_t> file, std::size_t from, std::size_t end)
      : file_(file), pos_(from), end_(end) {}
  std::size_t pos() const { return pos_; }
  bool u16(std::uint16_t& v) {
    if (end_ - pos_ < 2) return false;
    v = le16(file_, pos_);
    pos_ += 2;
    return true;
  }
  bool bytes(std::size_t n, const std::uint8_t*& p) {
    if (end_ - pos_ < n) return false;
    p = file_.data() + pos_;
    pos_ += n;
    return true;
  }

 private:
  std::span<const std::uint8_t> file_;
  std::size_t pos_, end_;
};

// The record header at `at` of a file of `file_size` bytes, from `h`: the
// file's bytes from `at` on, as many as it has up to a header's. Its fields into
// `out`, and where the next record starts. Damage when it is not a header, or
// its box or data cannot be there.
std::optional<Damage> read_header(std::span<const std::uint8_t> header, std::size_t at, std::size_t file_size,
                                  Picture& out, std::size_t& next) {
  const std::size_t left = file_size - at;
  if (left < kRecordHeader) {
    if (left >= spr::kMagic.size() && !has_sprite_magic(header, 0)) return Damage{at, "not a sprite record"};
    return Damage{file_size, "the file ends inside a record header"};
  }
  for (std::size_t i = 0; i < spr::kMagic.size(); ++i) {
    if (header[i] != spr::kMagic[i]) return Damage{at + i, "not a sprite record"};
  }
  out.offset = at;
  out.box_width = spr::box_width(header.data());
  out.box_height = spr::box_height(header.data());
  out.collision_size = spr::collision_size_of(header.data());
  out.data_size = spr::data_size_of(header.data());
  const int w = out.box_width, h = out.box_height;
  if (w > kMaxRecordSide) {
    return Damage{at + spr::kWidthAt, "width " + std::to_string(w) + " is wider than the largest sheet (" +
                                          std::to_string(kMaxRecordSide) + ")"};
  }
  if (h > kMaxRecordSide) {
    return Damage{at + spr::kHeightAt, "height " + std::to_string(h) + " is taller than the largest sheet (" +
                                           std::to_string(kMaxRecordSide) + ")"};
  }
  // Every row ends with its marker and the sprite with one more: a box taller
  // than a Page whose data cannot end its rows is damage before anything of its
  // size is made (a shorter one is read up to where its data run out).
  if (h > kPageHeight && out.data_size < 2 * h + 2) {
    return Damage{at + spr::kDataSizeAt, "data of " + std::to_string(out.data_size) + " bytes cannot end " +
                                             std::to_string(h) + " rows"};
  }
  const std::size_t data = at + kRecordHeader;
  const std::size_t end = data + static_cast<std::size_t>(out.data_size);
  if (end > file_size) return Damage{file_size, "the file ends inside a record's data"};
  next = end;
  return std::nullopt;
}

std::span<const std::uint8_t> header_bytes(std::span<const std::uint8_t> b, std::size_t at) {
  return b.subspan(at, std::min(kRecordHeader, b.size() - at));
}

// The record at `at` whole, into `out` (its buffers are used again).
std::optional<Damage> read_record(std::span<const std::uint8_t> b, std::size_t at, Picture& out) {
  {
    std::vector<std::uint8_t> pixels = std::move(out.pixels);
    std::vector<std::array<int, 2>> rows = std::move(out.rows), columns = std::move(out.columns);
    out = Picture{};
    out.pixels = std::move(pixels);
    out.pixels.clear();
    out.rows = std::move(rows);
    out.rows.clear();
    out.columns = std::move(columns);
    out.columns.clear();
  }
  std::size_t end = at;
  if (auto d = read_header(header_bytes(b, at), at, b.size(), out, end)) return d;
  const int w = out.box_width, h = out.box_height;
  const std::size_t data = at + kRecordHeader;

  const int rows = std::max(h, 0), cols = std::max(w, 0);
  RecordReader in(b, data, end);
  // The size field is 4W + 4H kept to 16 bits. For an empty box that can be 0
  // (W = -1, H = 1) or anything, while the block holds only the entries of the
  // rows and columns that exist; there the data size tells whether they are there,
  // since such a box's pixel stream is one marker per row and the end marker.
  const int expected = spr::collision_size(w, h);
  const int block = static_cast<int>(spr::kEntryBytes) * (rows + cols);
  bool entries = out.collision_size != 0;
  if (w <= 0 || h <= 0) {
    entries = block > 0 && out.data_size == block + 2 * rows + 2;
    if (entries || out.collision_size != 0) {
      if (out.collision_size != expected) return Damage{at + spr::kCollisionSizeAt, "collision size does not match the box"};
    }
  } else if (entries && out.collision_size != expected) {
    return Damage{at + spr::kCollisionSizeAt, "collision size does not match the box"};
  }
  out.has_collision = entries || out.collision_size != 0;
  if (entries) {
    // An entry lies inside the box, or is the empty one: size - 1 (kept to 16
    // bits, so an empty box's negative size shows as such), then 0.
    auto read_entries = [&](int n, int size, std::vector<std::array<int, 2>>& list) -> std::optional<Damage> {
      const auto empty = static_cast<std::uint16_t>(size - 1);
      for (int i = 0; i < n; ++i) {
        std::uint16_t lo = 0, hi = 0;
        const std::size_t p = in.pos();
        if (!in.u16(lo) || !in.u16(hi)) return Damage{p, "the collision block runs past the record's data"};
        const bool inside = lo < size && hi < size;
        if (!inside && !(lo == empty && hi == 0)) return Damage{p, "a collision entry lies outside the box"};
        list.push_back({inside ? lo : size - 1, hi});
      }
      return std::nullopt;
    };
    if (auto d = read_entries(rows, w, out.rows)) return d;
    if (auto d = read_entries(cols, h, out.columns)) return d;
  }

  if (rows > 0 && cols > 0) {
    out.width = cols;
    out.height = rows;
    out.pixels.assign(static_cast<std::size_t>(cols * rows), 0);
  }
  for (int y = 0; y < rows; ++y) {
    int x = 0;
    for (;;) {
      std::uint16_t skip = 0;
      const std::size_t p = in.pos();
      if (!in.u16(skip)) return Damage{p, "the pixel stream runs past the record's data"};
      if (skip == kEndOfRow) break;
      if (skip == kEndOfSprite) return Damage{p, "the sprite ends after " + std::to_string(y) + " of its rows"};
      std::uint16_t count = 0;
      const std::size_t pc = in.pos();
      if (!in.u16(count)) return Damage{pc, "the pixel stream runs past the record's data"};
      if (count == 0 || static_cast<long>(x) + skip + count > cols) {
        return Damage{p, "a run lies outside row " + std::to_string(y)};
      }
      x += skip;
      const std::uint8_t* colours = nullptr;
      const std::size_t pb = in.pos();
      if (!in.bytes(count, colours)) return Damage{pb, "the pixel stream runs past the record's data"};
      std::memcpy(out.pixels.data() + static_cast<std::size_t>(y * cols + x), colours, count);
      // Runs hold opaque pixels; a hostile one may hold colour 0 too.
      out.opaque += count - static_cast<int>(std::count(colours, colours + count, std::uint8_t{0}));
      x += count;
    }
  }
  std::uint16_t marker = 0;
  const std::size_t pm = in.pos();
  if (!in.u16(marker)) return Damage{pm, "the pixel stream runs past the record's data"};
  if (marker != kEndOfSprite) return Damage{pm, "no end-of-sprite marker after the last row"};
  if (in.pos() != end) return Damage{in.pos(), "the record's data goes on after its end-of-sprite marker"};
  return std::nullopt;
}

}  // namespace

Rgb8Palette from_6bit(std::span<const std::uint8_t, 768> dac) {
  Rgb8Palette out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto v = static_cast<std::uint8_t>(dac[i] & 0x3F);
    out[i] = static_cast<std::uint8_t>((v << 2) | (v >> 4));
  }
  return out;
}

Rgb8Palette vga_palette() { return from_6bit(host::vga_default_palette()); }

Kind identify(std::span<const std::uint8_t> b) {
  // One record or more: told apart once read. The magic text alone says it is
  // meant to be one, so that a damaged kind text is reported where it is.
  if (b.size() >= spr::kSignatureBytes && spr::has_signature(b.data())) return Kind::Library;
  switch (formats::sniff(b)) {
    case formats::InputKind::Png: return Kind::Png;
    case formats::InputKind::Apng: return Kind::Apng;
    case formats::InputKind::Gif: return Kind::Gif;
    default: break;
  }
  if (b.size() >= 6 && le16(b, 4) == kFliMagic) return Kind::Fli;
  if (b.size() >= 4 && b[0] == kPcxManufacturer && b[2] == 1 && b[3] == 8) return Kind::Pcx;
  return Kind::Unknown;
}

RecordIndex index_sprites(std::span<const std::uint8_t> b) {
  return index_sprites([b](std::size_t at) { return header_bytes(b, at); }, b.size());
}

RecordIndex index_sprites(const std::function<std::span<const std::uint8_t>(std::size_t at)>& header_at,
                          std::size_t file_size) {
  RecordIndex index;
  if (file_size == 0) index.damage = Damage{0, "the file is empty"};
  std::size_t at = 0;
  Picture header;
  while (at < file_size) {
    std::size_t next = at;
    const std::span<const std::uint8_t> h = header_at(at);
    if (h.size() != std::min(kRecordHeader, file_size - at)) {
      index.damage = Damage{at + h.size(), "the file ends inside a record header"};  // it shrank
      break;
    }
    if (auto d = read_header(h, at, file_size, header, next)) {
      index.damage = d;
      break;
    }
    index.offsets.push_back(at);
    index.ends.push_back(next);
    at = next;
  }
  return index;
}

std::optional<Damage> read_sprite_record(std::span<const std::uint8_t> b, std::size_t offset, Picture& out) {
  return read_record(b, offset, out);
}

std::optional<Damage> read_sprite_record_at(std::span<const std::uint8_t> record, std::size_t offset, Picture& out) {
  auto d = read_record(record, 0, out);
  if (d) d->offset += offset;
  out.offset = offset;
  return d;
}

Contents read_sprites(std::span<const std::uint8_t> b) {
  Contents c;
  const RecordIndex index = index_sprites(b);
  c.damage = index.damage;
  c.pictures.reserve(index.offsets.size());
  for (const std::size_t at : index.offsets) {
    Picture p;
    if (auto d = read_sprite_record(b, at, p)) {
      c.damage = d;
      break;
    }
    c.pictures.push_back(std::move(p));
  }
  c.kind = c.pictures.size() == 1 && !c.damage ? Kind::SpriteFile : Kind::Library;
  return c;
}

namespace {

// A PCX whose header states another size than the engine's.
Contents read_pcx_of_its_size(std::span<const std::uint8_t> b, Contents c) {
  const engine_pcx::PictureResult r = engine_pcx::read_picture(b, kMaxRecordSide, kMaxRecordSide);
  if (r.failure) {
    c.damage = Damage{r.failure->offset, r.failure->what};
    return c;
  }
  const engine_pcx::Picture& pic = *r.picture;
  c.pcx.palette_marker = pic.palette_marker;
  Picture p;
  p.width = pic.width;
  p.height = pic.height;
  p.data_size = static_cast<int>(std::min<std::size_t>(b.size(), 0x7FFFFFFF));
  p.pixels = pic.pixels;
  p.palette = pic.palette;
  p.opaque = static_cast<int>(std::count_if(p.pixels.begin(), p.pixels.end(), [](std::uint8_t v) { return v; }));
  c.pictures.push_back(std::move(p));
  return c;
}

}  // namespace

Contents read_frames(std::span<const std::uint8_t> b) {
  Contents c;
  c.kind = identify(b);
  formats::Result<formats::IndexedFrames> r = formats::decode_any(b, formats::DecodeOptions{});
  if (!r.ok()) {
    c.damage = Damage{r.error().offset, r.error().what};
    return c;
  }
  formats::IndexedFrames& f = r.value();
  c.frames = {f.width, f.height, f.palette_entries, f.indexed};
  std::size_t at = 0;
  for (formats::Frame& frame : f.frames) {
    Picture p;
    p.width = f.width;
    p.height = f.height;
    p.offset = at++;
    p.duration_ms = static_cast<int>(frame.duration_ms);
    p.pixels = std::move(frame.pixels);
    p.palette = f.palette;
    p.opaque = static_cast<int>(std::count_if(p.pixels.begin(), p.pixels.end(), [](std::uint8_t v) { return v; }));
    c.pictures.push_back(std::move(p));
  }
  return c;
}

Contents read_pcx(std::span<const std::uint8_t> b) {
  Contents c = starting(Kind::Pcx, b, kPcxHeader, "the file ends inside the PCX header");
  if (c.damage) return c;
  PcxHeader& h = c.pcx;
  h.manufacturer = b[0];
  h.version = b[1];
  h.encoding = b[2];
  h.bits_per_pixel = b[3];
  h.xmin = le16(b, 4), h.ymin = le16(b, 6), h.xmax = le16(b, 8), h.ymax = le16(b, 10);
  h.hdpi = le16(b, 12), h.vdpi = le16(b, 14);
  h.planes = b[65];
  h.bytes_per_line = le16(b, 66);
  h.palette_info = le16(b, 68);
  if (const std::optional<engine_pcx::Header> eh = engine_pcx::read_header(b);
      eh && eh->is_256_colours() && eh->width() > 0 && eh->height() > 0 && !eh->is_page_size()) {
    return read_pcx_of_its_size(b, std::move(c));
  }

  Picture p;
  p.width = kPageWidth;
  p.height = kPageHeight;
  p.data_size = static_cast<int>(std::min<std::size_t>(b.size(), 0x7FFFFFFF));
  p.pixels.assign(kPagePixels, 0);
  const engine_pcx::Decoded image =
      engine_pcx::decode_image(b, kPcxHeader, std::span<std::uint8_t, kPagePixels>(p.pixels.data(), kPagePixels));
  const std::size_t at = image.end;
  if (image.pixels < kPagePixels) {
    c.damage = Damage{b.size(), "the image data ends after " + std::to_string(image.pixels) + " of 64000 pixels"};
  } else if (at >= b.size()) {
    c.damage = Damage{at, "no palette after the image data"};
  } else {
    h.palette_marker = b[at];
    if (b.size() - at - 1 < 768) {
      c.damage = Damage{b.size(), "the palette after the image data is cut short"};
    } else {
      Rgb8Palette pal{};
      std::memcpy(pal.data(), b.data() + at + 1, 768);
      p.palette = pal;
    }
  }
  if (!p.palette) p.palette = vga_palette();  // a damaged file is still shown
  p.opaque = static_cast<int>(std::count_if(p.pixels.begin(), p.pixels.end(), [](std::uint8_t v) { return v; }));
  c.pictures.push_back(std::move(p));
  return c;
}

Contents read_any(std::span<const std::uint8_t> b) {
  switch (identify(b)) {
    case Kind::SpriteFile:
    case Kind::Library: return read_sprites(b);
    case Kind::Pcx: return read_pcx(b);
    case Kind::Fli: return read_fli(b);
    case Kind::Png:
    case Kind::Apng:
    case Kind::Gif: return read_frames(b);
    case Kind::Archive:
    case Kind::Unknown: break;
  }
  Contents c;
  c.damage = Damage{0, "not a sprite file, sprite library, PCX picture or FLI animation"};
  return c;
}

}  // namespace ozview
