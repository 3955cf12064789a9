/*
 * Reads pictures and animations whole into memory and turns them into indexed frames with one
 * palette. The two read_here tests tell from a file's bytes whether it belongs to this code;
 * read_sheet and read_animation then decode it, with options that may first load a separate
 * palette file. Every failure goes to refuse_input, which ends the program, so the code after a
 * failed check can use the result without another test. take_palette puts the colours of the
 * decoded frames into the engine's palette.
 */
#include "tools/converters/input_frames.h"

#include <algorithm>
#include <charconv>

#include "common/exit_codes.h"
#include "engine/engine.h"
#include "engine/pcx.h"
#include "formats/png.h"
#include "formats/sniff.h"
#include "platform/attachments.h"
#include "platform/batch.h"
#include "platform/program.h"
#include "tools/converters/sprite.h"
#include "ui/toolkit.h"

namespace converters {

namespace {

namespace dos = host::dos;

constexpr std::size_t kPaletteFileBytes = 768;

std::string error_text(const formats::DecodeError& e) { return "at byte " + std::to_string(e.offset) + ": " + e.what; }

// An input read whole, its pending read error (if any) ending the run first.
std::vector<std::uint8_t> read_checked(std::string_view name) {
  // The read itself reports no failure, so the check must follow before anyone uses the possibly
  // short bytes.
  std::vector<std::uint8_t> bytes = read_input(name);
  check_input(name);
  return bytes;
}

// Wraps a PCX picture as a one-frame animation, so that sheets of either format reach the caller
// in the same form.
formats::IndexedFrames from_pcx(const engine_pcx::Picture& p) {
  formats::IndexedFrames f;
  f.width = p.width;
  f.height = p.height;
  f.palette = p.palette;
  f.palette_entries = 256;
  f.indexed = true;
  f.data_end = p.data_end;
  f.frames.push_back({p.pixels, 0});
  return f;
}

// The colours of a PCX picture, as the engine's loader takes them for one of
// 320x200 (after its 64000 pixels, whatever the header says) and as the
// header states them for another size.
std::optional<formats::Rgb8Palette> pcx_palette(std::span<const std::uint8_t> b, std::string& error) {
  const std::optional<engine_pcx::Header> h = engine_pcx::read_header(b);
  // The picture is decoded here only to learn where its data end, as the palette is looked for
  // right after them; the pixels are dropped.
  if (h && h->is_page_size()) {
    std::vector<std::uint8_t> page(static_cast<std::size_t>(kPagePixels));
    const engine_pcx::Decoded d = engine_pcx::decode_image(b, engine_pcx::kHeaderBytes, page);
    // Too few pixels means the data ended early, so d.end would not point at a palette; the second
    // test makes sure the copy below stays inside the file.
    if (d.pixels < page.size() || b.size() - d.end < engine_pcx::kPaletteBytes) {
      error = "at byte " + std::to_string(b.size()) + ": the file ends before the palette after the image data";
      return std::nullopt;
    }
    formats::Rgb8Palette pal{};
    // The + 1 steps over the marker byte in front of the 768 colour bytes.
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(d.end + 1), pal.size(), pal.begin());
    return pal;
  }
  const formats::Limits limits;
  const engine_pcx::PictureResult r = engine_pcx::read_picture(b, limits.max_width, limits.max_height);
  if (r.failure) {
    error = "at byte " + std::to_string(r.failure->offset) + ": " + r.failure->what;
    return std::nullopt;
  }
  return r.picture->palette;
}

// --use-palette: a palette file (768 bytes of 6-bit values), or the palette
// of a PCX or an indexed PNG.
formats::GivenPalette given_palette(std::string_view name) {
  const std::vector<std::uint8_t> b = read_checked(name);
  formats::GivenPalette g;
  // The size alone decides here, before any look at the content; the values are kept as they are
  // and flagged as 6-bit.
  if (b.size() == kPaletteFileBytes) {
    std::copy(b.begin(), b.end(), g.colours.begin());
    g.six_bit = true;
    return g;
  }
  if (formats::png::sniff(b)) {
    const formats::Result<formats::png::Image> info = formats::png::read_info(b, formats::Limits{});
    if (!info.ok()) refuse_input(name, error_text(info.error()));
    if (!info.value().indexed) {
      refuse_input(name, "a PNG without a palette (colour type " + std::to_string(info.value().colour_type) +
                             "): --use-palette takes a palette file, a PCX or an indexed PNG");
    }
    // A PNG palette can hold fewer than 256 colours, so its entry count goes along with it.
    g.colours = info.value().palette;
    g.entries = info.value().palette_entries;
    return g;
  }
  if (const std::optional<engine_pcx::Header> h = engine_pcx::read_header(b); h && h->is_256_colours()) {
    std::string error;
    const std::optional<formats::Rgb8Palette> pal = pcx_palette(b, error);
    if (!pal) refuse_input(name, error);
    g.colours = *pal;
    return g;
  }
  refuse_input(name, "not a palette: a palette file holds 768 bytes (this one " + std::to_string(b.size()) +
                         "), else a PCX or an indexed PNG gives its palette");
}

// Loads the palette file when the job names one, so an unusable palette ends the run before the
// input itself is decoded.
formats::DecodeOptions decode_options(const Job& job) {
  formats::DecodeOptions o;
  o.colours.transparent = job.transparent;
  if (!job.use_palette.empty()) o.colours.use_palette = given_palette(job.use_palette);
  return o;
}

bool is_png(std::span<const std::uint8_t> head) { return formats::png::sniff(head); }

// "frame N: ..." of a sequence's message: the file it came from, counted from 1.
std::size_t frame_named(const std::string& what) {
  constexpr std::string_view kFrame = "frame ";
  if (what.rfind(kFrame, 0) != 0) return 0;
  std::size_t n = 0;
  const char* begin = what.data() + kFrame.size();
  const auto [end, ec] = std::from_chars(begin, what.data() + what.size(), n);
  // The number must be followed by a colon: "frame 12: bad" gives 12, while "frame 12 bad" gives
  // 0, which stands for no file. When the digits run to the end of the text, end points at the
  // string's terminating null, so it can still be read.
  return ec == std::errc{} && end != begin && *end == ':' ? n : 0;
}

}  // namespace

std::vector<std::uint8_t> read_input(std::string_view name, std::size_t at_most) {
  dos::File f;
  const std::int32_t length = kt_searchinwad(f, name);
  // A negative length counts as 0, and at_most caps the rest: a file of 100000 bytes with at_most
  // 128 gives a buffer of 128.
  std::vector<std::uint8_t> bytes(std::min(static_cast<std::size_t>(std::max(length, 0)), at_most));
  // Shrinks the buffer to the count really read, so a short read leaves no zero bytes at the end
  // that look like data.
  if (!bytes.empty()) bytes.resize(dos::block_read(f, bytes.data(), bytes.size()));
  dos::close(f);
  return bytes;
}

// True for a PNG and for a 256-colour PCX with a non-empty window, except one of the engine's page
// size, which is left to the engine's loader.
bool sheet_read_here(std::span<const std::uint8_t> head) {
  if (is_png(head)) return true;
  const std::optional<engine_pcx::Header> h = engine_pcx::read_header(head);
  return h && h->is_256_colours() && h->width() > 0 && h->height() > 0 && !h->is_page_size();
}

bool animation_read_here(std::span<const std::uint8_t> head) {
  return is_png(head) || formats::sniff(head) == formats::InputKind::Gif;
}

formats::IndexedFrames read_sheet(const Job& job, const std::vector<std::uint8_t>& bytes) {
  const formats::DecodeOptions options = decode_options(job);
  if (is_png(bytes)) {
    formats::Result<formats::IndexedFrames> r = formats::png::decode(bytes, options);
    if (!r.ok()) refuse_input(job.input, error_text(r.error()));
    return std::move(r.value());
  }
  const engine_pcx::PictureResult r =
      engine_pcx::read_picture(bytes, options.limits.max_width, options.limits.max_height);
  if (r.failure) refuse_input(job.input, "at byte " + std::to_string(r.failure->offset) + ": " + r.failure->what);
  return from_pcx(*r.picture);
}

// The first argument's bytes come from the caller, already read; the files in more_inputs are read
// here.
formats::IndexedFrames read_animation(const Job& job, const std::vector<std::uint8_t>& first) {
  const formats::DecodeOptions options = decode_options(job);
  const formats::InputKind kind = formats::sniff(first);
  // A lone GIF or APNG carries its own frames and is decoded directly. A lone plain PNG falls
  // through and becomes a sequence of one frame.
  if (job.more_inputs.empty() && kind != formats::InputKind::Png) {
    formats::Result<formats::IndexedFrames> r = formats::decode_any(first, options);
    if (!r.ok()) refuse_input(job.input, error_text(r.error()));
    return std::move(r.value());
  }
  // One PNG file a frame, in the order given.
  std::vector<std::string> names{job.input};
  names.insert(names.end(), job.more_inputs.begin(), job.more_inputs.end());
  std::vector<std::vector<std::uint8_t>> files;
  files.reserve(names.size());
  for (const std::string& name : names) {
    // The list is empty only for the first name, whose bytes are already at hand. files stays in
    // step with names, which the error report below relies on.
    files.push_back(files.empty() ? first : read_checked(name));
    const formats::InputKind k = formats::sniff(files.back());
    if (k == formats::InputKind::Apng) {
      refuse_input(name, "an APNG holds frames of its own: name it alone, or give one PNG file a frame");
    }
    if (k != formats::InputKind::Png) {
      refuse_input(name, "not a PNG picture: the frames of a sequence are one PNG file each");
    }
  }
  // The spans only view the buffers in files, so they are made once the list has stopped growing,
  // and files must live until the decoding is done.
  const std::vector<std::span<const std::uint8_t>> spans(files.begin(), files.end());
  formats::Result<formats::IndexedFrames> r = formats::png::decode_sequence(spans, options);
  if (!r.ok()) {
    const std::size_t n = frame_named(r.error().what);
    // Frames count from 1, so "frame 2: ..." blames names[1]. A message without a usable frame
    // number is reported against the first file.
    refuse_input(n >= 1 && n <= names.size() ? names[n - 1] : names.front(), error_text(r.error()));
  }
  return std::move(r.value());
}

// The shift maps 255 to 63, the largest 6-bit value, and 0 to 3 all to 0. The frames' palette must
// have at least as many components as kt_palette.
void take_palette(const formats::IndexedFrames& frames) {
  // The DAC takes 6 bits: the file's 8-bit components divided by 4, as the
  // PCX loader divides them.
  for (std::size_t i = 0; i < kt_palette.size(); ++i) kt_palette[i] = static_cast<std::uint8_t>(frames.palette[i] >> 2);
}

// Does not return. A batch run shuts the toolkit down before writing its message and exits with
// the data error code; otherwise the user sees a message box and the exit code is 0.
void refuse_input(std::string_view name, const std::string& text) {
  if (host::batch_mode()) {
    ui_shutdown();
    host::batch_error_utf8(dos::shown_name(name) + ": " + text);
    host::end_program(exit_codes::kDataErr);
  }
  // Graphics mode has to be left before the toolkit draws its message box.
  if (kt_ingraphics) kt_textmode();
  ui_messagebox(std::string(name) + ": " + text, true);
  ui_shutdown();
  host::end_program(0);
}

}  // namespace converters
