/*
 * Builds PNG, APNG and GIF files in memory from plain descriptions and throws when a picture
 * cannot be written. Both libraries write through callbacks that append to a byte vector, so no
 * file is touched. An APNG is assembled from finished PNGs: each frame is encoded as a picture of
 * its own, its image data is taken out, and new chunks are put around it. The chunk functions also
 * let a caller take a PNG apart, change it and join it again with fresh lengths and checksums.
 */
#include "tests/formats/make_images.h"

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace test_images {

namespace {

void append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Nothing needs flushing in memory, but a function must be given: with a null one libpng falls
// back on its default, which treats the output pointer as a FILE.
void no_flush(png_structp) {}

// The rows as libpng takes them: one byte a sample up to 8 bits (png_set_packing
// packs those below 8), two big-endian bytes at 16.
std::vector<Bytes> rows_of(const PngSpec& s) {
  const std::size_t per_row = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(channels(s.colour));
  // The loops below index samples by row and position, so a wrong count must stop here before
  // anything is read past the end.
  if (s.samples.size() != per_row * static_cast<std::size_t>(s.height)) throw std::logic_error("samples do not fill the picture");
  std::vector<Bytes> rows(static_cast<std::size_t>(s.height));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t i = 0; i < per_row; ++i) {
      const std::uint16_t v = s.samples[y * per_row + i];
      if (s.bit_depth == 16) rows[y].push_back(static_cast<std::uint8_t>(v >> 8));
      rows[y].push_back(static_cast<std::uint8_t>(v));
    }
  }
  return rows;
}

// Every libpng call of the writer, behind its setjmp (no local with a destructor).
bool write_png(png_structp png, png_infop info, const PngSpec& s, png_bytepp rows, Bytes* out, png_colorp plte,
               png_color_16p key) {
  // libpng reports an error by jumping back to this line, where setjmp then returns non-zero. The
  // caller owns the rows, the palette and both libpng structs, and cleans them up whichever way
  // this ends.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, append, no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), s.bit_depth,
               static_cast<int>(s.colour), s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, plte, static_cast<int>(s.palette.size()));
  // The alpha list wins over the colour key when both are given, as a PNG has a single tRNS chunk.
  if (!s.trns_alpha.empty()) {
    png_set_tRNS(png, info, s.trns_alpha.data(), static_cast<int>(s.trns_alpha.size()), nullptr);
  } else if (key != nullptr) {
    png_set_tRNS(png, info, nullptr, 0, key);
  }
  png_write_info(png, info);
  // Write transformations belong after png_write_info and before the rows. Without this one,
  // libpng would take the one-byte samples from rows_of as already packed.
  if (s.bit_depth < 8) png_set_packing(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

std::uint32_t be32(const std::uint8_t* p) {
  // Each byte is widened before the shift, because it would otherwise become a signed int and a
  // top byte of 0x80 or more would reach the sign bit.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void put_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

int write_gif(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  // giflib compares this count with the length it asked for and takes a difference as a write
  // error.
  return n;
}

// A colour table of 2, 4, ... 256 entries, padded with black.
ColorMapObject* make_table(const std::vector<formats::Rgb>& colours) {
  // giflib accepts only sizes that are powers of two, so 3 colours give 4 entries and 5 give 8.
  // GifMakeMapObject copies the entries; the caller frees the map it gets.
  int size = 2;
  while (size < static_cast<int>(colours.size())) size *= 2;
  std::vector<GifColorType> entries(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < colours.size(); ++i) entries[i] = GifColorType{colours[i].r, colours[i].g, colours[i].b};
  return GifMakeMapObject(size, entries.data());
}

}  // namespace

int channels(PngColour colour) {
  switch (colour) {
    case PngColour::Grey:
    case PngColour::Indexed: return 1;
    case PngColour::GreyAlpha: return 2;
    case PngColour::Rgb: return 3;
    case PngColour::Rgba: return 4;
  }
  return 1;
}

Bytes make_png(const PngSpec& want) {
  std::vector<Bytes> rows = rows_of(want);
  std::vector<png_bytep> row_pointers;
  // These pointers lead into the vectors of rows, which must neither change nor go away until the
  // picture is written.
  for (Bytes& r : rows) row_pointers.push_back(r.data());
  std::vector<png_color> plte;
  for (const formats::Rgb& c : want.palette) plte.push_back(png_color{c.r, c.g, c.b});
  png_color_16 key{};
  if (want.trns_key) {
    // Grey pictures read the gray field and RGB ones the other three, so the first value is stored
    // in both places and the colour type decides which counts.
    key.gray = (*want.trns_key)[0];
    key.red = (*want.trns_key)[0];
    key.green = (*want.trns_key)[1];
    key.blue = (*want.trns_key)[2];
  }
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const bool ok = write_png(png, info, want, row_pointers.data(), &out, plte.data(), want.trns_key ? &key : nullptr);
  // Destroyed before the result is checked, so that the throw does not leak the structs.
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error("libpng could not write the test picture");
  return out;
}

void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(Bytes& out, const std::string& type, const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so those two are gathered in one
  // buffer first. The length written above counts the data alone.
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, static_cast<std::uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

std::vector<Bytes> chunk_data(const Bytes& png, const std::string& type) {
  std::vector<Bytes> found;
  // Chunks start after the 8-byte signature, and each adds 12 bytes to its data: length, type and
  // checksum. An IHDR at 8 with 13 bytes of data puts the next chunk at 33.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(png.data() + at);
    if (std::memcmp(png.data() + at + 4, type.data(), 4) == 0) {
      found.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += 12 + length;
  }
  return found;
}

// Lengths and checksums are dropped here and computed anew by join_chunks, so a caller may change
// the data of a chunk freely.
Chunks split_chunks(const Bytes& png) {
  Chunks out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(png.data() + at);
    out.emplace_back(std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                 png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                     Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length)));
    at += 12 + length;
  }
  return out;
}

Bytes join_chunks(const Chunks& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const auto& [type, data] : chunks) put_chunk(out, type, data);
  return out;
}

Bytes make_apng(const ApngSpec& want) {
  // Each frame written by libpng at its own size; its IDAT data is the frame's.
  auto frame_data = [&](int width, int height, const std::vector<std::uint16_t>& samples) {
    PngSpec s = want.base;
    s.width = width;
    s.height = height;
    s.samples = samples;
    Bytes data;
    // libpng may spread the compressed data over several IDAT chunks; joined, they form the one
    // stream that a frame needs.
    for (const Bytes& d : chunk_data(make_png(s), "IDAT")) data.insert(data.end(), d.begin(), d.end());
    return data;
  };
  // The canvas's header and shared chunks, and the default image when it is no frame.
  PngSpec still_spec = want.base;
  if (still_spec.samples.empty()) {
    // make_png refuses a picture without its samples, so blanks are filled in. When the first
    // frame is the default image, this picture only supplies the header, PLTE and tRNS.
    still_spec.samples.assign(static_cast<std::size_t>(still_spec.width * still_spec.height * channels(still_spec.colour)), 0);
  }
  const Bytes still = make_png(still_spec);
  Bytes out(still.begin(), still.begin() + 8);
  put_chunk(out, "IHDR", chunk_data(still, "IHDR").at(0));
  Bytes actl;
  put_be32(actl, static_cast<std::uint32_t>(want.frames.size()));
  put_be32(actl, 0);
  put_chunk(out, "acTL", actl);
  // PLTE has to come before tRNS, and both before the first IDAT.
  for (const char* shared : {"PLTE", "tRNS"}) {
    for (const Bytes& d : chunk_data(still, shared)) put_chunk(out, shared, d);
  }
  // One counter serves fcTL and fdAT chunks together, in file order, while IDAT carries no number.
  // Two frames with the first as IDAT give fcTL 0, fcTL 1, fdAT 2; with a separate default image
  // they give fcTL 0, fdAT 1, fcTL 2, fdAT 3.
  std::uint32_t sequence = 0;
  auto put_fctl = [&](const ApngFrame& f) {
    Bytes c;
    put_be32(c, sequence++);
    put_be32(c, static_cast<std::uint32_t>(f.width));
    put_be32(c, static_cast<std::uint32_t>(f.height));
    put_be32(c, static_cast<std::uint32_t>(f.x));
    put_be32(c, static_cast<std::uint32_t>(f.y));
    put_be16(c, f.delay_num);
    put_be16(c, f.delay_den);
    c.push_back(f.dispose);
    c.push_back(f.blend);
    put_chunk(out, "fcTL", c);
  };
  for (std::size_t i = 0; i < want.frames.size(); ++i) {
    const ApngFrame& f = want.frames[i];
    if (i == 0 && want.default_is_frame) {
      put_fctl(f);
      put_chunk(out, "IDAT", frame_data(f.width, f.height, f.samples));
      continue;
    }
    // An IDAT with no fcTL before it is not part of the animation, so the default image goes ahead
    // of the first frame's control chunk. IDAT is written only during the first pass of this loop,
    // so frames must not be empty.
    if (i == 0) {
      for (const Bytes& d : chunk_data(still, "IDAT")) put_chunk(out, "IDAT", d);
    }
    put_fctl(f);
    Bytes fdat;
    put_be32(fdat, sequence++);
    const Bytes data = frame_data(f.width, f.height, f.samples);
    fdat.insert(fdat.end(), data.begin(), data.end());
    put_chunk(out, "fdAT", fdat);
  }
  put_chunk(out, "IEND", {});
  return out;
}

Bytes make_gif(const GifSpec& want) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write_gif, &error);
  if (gif == nullptr) throw std::runtime_error("giflib could not start the test picture");
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = want.global_table.empty() ? nullptr : make_table(want.global_table);
  bool ok = EGifPutScreenDesc(gif, want.width, want.height, 8, 0, global) == GIF_OK;
  // The screen descriptor keeps its own copy of the table, so this one can go at once, whether or
  // not the call succeeded.
  GifFreeMapObject(global);
  for (const GifFrame& f : want.frames) {
    if (!ok) break;
    if (f.control) {
      GraphicsControlBlock gcb{f.disposal, false, f.delay_cs, f.transparent};
      GifByteType ext[4];
      const std::size_t n = EGifGCBToExtension(&gcb, ext);
      ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_OK;
    }
    ColorMapObject* local = f.local_table.empty() ? nullptr : make_table(f.local_table);
    // giflib keeps a copy of the last image's local table and drops it without
    // freeing when the next image has none: freed here first.
    if (local == nullptr && gif->Image.ColorMap != nullptr) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local) == GIF_OK;
    GifFreeMapObject(local);
    // The rows in the order the file stores them.
    std::vector<int> order;
    // Interlacing stores the rows in four passes; a height of 5 gives 0, 4, 2, 1, 3.
    if (f.interlaced) {
      for (const auto& [start, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}}) {
        for (int y = start; y < f.height; y += step) order.push_back(y);
      }
    } else {
      for (int y = 0; y < f.height; ++y) order.push_back(y);
    }
    for (const int y : order) {
      // The row is copied because EGifPutLine wants a buffer it may write to, and it masks the
      // pixels in place.
      std::vector<GifPixelType> row(f.pixels.begin() + y * f.width, f.pixels.begin() + (y + 1) * f.width);
      ok = ok && EGifPutLine(gif, row.data(), f.width) == GIF_OK;
    }
  }
  // Closing also runs after a failure, to release the encoder. On success it writes the end of the
  // file, so its own result counts too.
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  if (!ok) throw std::runtime_error("giflib could not write the test picture");
  return out;
}

}  // namespace test_images
