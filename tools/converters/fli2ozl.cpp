#include "tools/converters/fli2ozl.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/engine.h"
#include "platform/batch.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/program.h"
#include "tools/cli/inputs.h"
#include "tools/converters/form.h"
#include "tools/converters/input_frames.h"
#include "tools/converters/manifest.h"
#include "tools/converters/sprite.h"
#include "ui/toolkit.h"

namespace {

namespace dos = host::dos;
using converters::sprite_output;

const converters::Converter kFli2ozl{
    {"FLI2OZL", {"FLI filename", "OZL filename", "PAL filename"}, {12, 12, 12}, {".fli", ".ozl", ".pal"}},
    converters::convert_animation};

// The common sprite box: min x, min y, max x, max y.
struct Box {
  std::int16_t x1 = kPageWidth - 1;
  std::int16_t y1 = kPageHeight - 1;
  std::int16_t x2 = 0;
  std::int16_t y2 = 0;
};

// Every non-zero pixel of frame over the same pixel of the union; 16 at a time.
void merge_opaque(const std::uint8_t* frame, std::uint8_t* union_page) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= static_cast<std::size_t>(kPagePixels); i += 16) {
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + i));
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(union_page + i));
    const __m128i clear = _mm_cmpeq_epi8(f, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(union_page + i),
                     _mm_or_si128(_mm_and_si128(clear, u), _mm_andnot_si128(clear, f)));
  }
#endif
  for (; i < static_cast<std::size_t>(kPagePixels); ++i) {
    if (frame[i] != 0) union_page[i] = frame[i];
  }
}

// Plays frames 1 to N, collecting every non-zero pixel in the union Page (a
// later frame's colour covering an earlier one's); then takes the colours the
// DAC holds and the box around the union, and shows the union with the box.
Box first_pass(const std::string& fliname, Page union_page) {
  kt_setfli(10, 1, 0);
  kt_openfli(fliname);
  do {
    kt_nextframe();
    merge_opaque(kt_screen, union_page);
  } while (!kt_fliend);
  kt_readpalette(kt_palette);

  // Row by row: a row's first and last opaque pixel widen the box.
  Box box;
  for (int y = 0; y < kPageHeight; ++y) {
    const std::uint8_t* row = union_page + y * kPageWidth;
    int left = 0;
    while (left < kPageWidth && row[left] == 0) ++left;
    if (left == kPageWidth) continue;
    int right = kPageWidth - 1;
    while (row[right] == 0) --right;
    if (left < box.x1) box.x1 = static_cast<std::int16_t>(left);
    if (y < box.y1) box.y1 = static_cast<std::int16_t>(y);
    if (right > box.x2) box.x2 = static_cast<std::int16_t>(right);
    if (y > box.y2) box.y2 = static_cast<std::int16_t>(y);
  }
  kt_copypage(union_page, kt_screen);
  kt_rectangle(kt_screen, box.x1, box.y1, box.x2, box.y2, 255, false);
  return box;
}

// Plays frames 1 to N again and appends each, cut to the box, to the library.
// The encoder erases what it encodes, so each frame is put back whole before
// the next one is decoded over it.
void second_pass(const std::string& fliname, const std::string& ozlname, const Box& box, Page spare) {
  // The screen still shows the union and its outline from the first pass; an
  // animation whose first frame only changes part of the picture would carry
  // them into the first sprite.
  kt_clearpage(kt_screen, 0);
  kt_setfli(10, 1, 0);
  kt_openfli(fliname);
  // A read of the first pass that failed or came up short ends the run here,
  // before the library is created.
  converters::check_input(fliname);
  dos::File library;
  dos::assign(library, ozlname);
  dos::rewrite(library);
  dos::check_io();
  sprite_output.library = &library;
  do {
    kt_nextframe();
    converters::check_input(fliname);
    host::batch_listing("Saving frame " + std::to_string(kt_fliframe) + ".");
    kt_copypage(kt_screen, spare);
    converters::savesprite(box.x1, box.y1, box.x2, box.y2);
    kt_copypage(spare, kt_screen);
  } while (!kt_fliend);
  dos::close(library);
  dos::check_io();
  sprite_output.library = nullptr;
}

// The FLI file's speed as a frame's duration: in 1/70 s for an FLI (AF11h),
// in milliseconds for an FLC (AF12h).
std::uint32_t fli_duration_ms(const std::string& fliname) {
  const std::vector<std::uint8_t> h = converters::read_input(fliname, 18);
  if (h.size() < 18) return 0;
  const unsigned type = static_cast<unsigned>(h[4] | h[5] << 8);
  const unsigned speed = static_cast<unsigned>(h[16] | h[17] << 8);
  return type == 0xAF12 ? speed : (speed * 1000 + 35) / 70;
}

// A frame of the animation on the mode-13h screen: its top-left 320x200
// pixels (a larger frame is shown cropped; the box is still that of the whole
// frame), the rest of the screen black.
void show_cropped(const converters::Canvas& frame) {
  kt_clearpage(kt_screen, 0);
  const int w = std::min(frame.width, kPageWidth);
  const int h = std::min(frame.height, kPageHeight);
  for (int y = 0; y < h; ++y) std::memcpy(kt_screen + y * kPageWidth, frame.row(y), static_cast<std::size_t>(w));
}

// The box's outline in colour 255 on the screen: as kt_rectangle draws it
// when the box lies on the screen; else the part of it that does.
void outline_on_screen(const Box& box) {
  const bool on_screen = box.x1 >= 0 && box.y1 >= 0 && box.x1 < kPageWidth && box.x2 < kPageWidth &&
                         box.y1 < kPageHeight && box.y2 < kPageHeight && box.x2 >= 0 && box.y2 >= 0;
  if (on_screen) {
    kt_rectangle(kt_screen, box.x1, box.y1, box.x2, box.y2, 255, false);
    return;
  }
  if (box.x1 > box.x2 || box.y1 > box.y2) return;
  auto put = [](int x, int y) {
    if (x >= 0 && y >= 0 && x < kPageWidth && y < kPageHeight) kt_screen[y * kPageWidth + x] = 255;
  };
  for (int x = box.x1; x <= std::min<int>(box.x2, kPageWidth - 1); ++x) put(x, box.y1), put(x, box.y2);
  for (int y = box.y1; y <= std::min<int>(box.y2, kPageHeight - 1); ++y) put(box.x1, y), put(box.x2, y);
}

// The DAC loaded with the frames' colours, as the FLI player loads it; the
// engine's palette then read back from it.
void load_dac(const formats::IndexedFrames& frames) {
  converters::take_palette(frames);
  host::bios::port_out(0x3C8, 0);
  host::bios::port_out_string(0x3C9, kt_palette);
  kt_readpalette(kt_palette);
}

// The two passes over frames read from a GIF, an APNG or PNG files: the union
// of every frame's opaque pixels gives the box (over the whole frame, whatever
// its size), then each frame, cut to it, goes to the library.
Box frames_passes(const converters::Job& job, formats::IndexedFrames& frames) {
  const int w = frames.width, h = frames.height;
  std::vector<std::uint8_t> union_pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  for (const formats::Frame& f : frames.frames) {
    for (std::size_t i = 0; i < union_pixels.size(); ++i) {
      if (f.pixels[i] != 0) union_pixels[i] = f.pixels[i];
    }
  }
  load_dac(frames);
  Box box{static_cast<std::int16_t>(w - 1), static_cast<std::int16_t>(h - 1), 0, 0};
  const converters::Canvas union_canvas{union_pixels.data(), w, h};
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = union_canvas.row(y);
    int left = 0;
    while (left < w && row[left] == 0) ++left;
    if (left == w) continue;
    int right = w - 1;
    while (row[right] == 0) --right;
    box.x1 = std::min(box.x1, static_cast<std::int16_t>(left));
    box.y1 = std::min(box.y1, static_cast<std::int16_t>(y));
    box.x2 = std::max(box.x2, static_cast<std::int16_t>(right));
    box.y2 = std::max(box.y2, static_cast<std::int16_t>(y));
  }
  show_cropped(union_canvas);
  outline_on_screen(box);
  host::batch_listing("Sprite box (" + std::to_string(box.x1) + "," + std::to_string(box.y1) + ")-(" +
                      std::to_string(box.x2) + "," + std::to_string(box.y2) + ").");
  ui_waitkey();

  dos::File library;
  dos::assign(library, job.output);
  dos::rewrite(library);
  dos::check_io();
  sprite_output.library = &library;
  // The encoder erases what it encodes: each frame is cut from a copy.
  std::vector<std::uint8_t>& work = union_pixels;
  for (std::size_t k = 0; k < frames.frames.size(); ++k) {
    std::copy(frames.frames[k].pixels.begin(), frames.frames[k].pixels.end(), work.begin());
    const converters::Canvas frame{work.data(), w, h};
    show_cropped(frame);
    host::batch_listing("Saving frame " + std::to_string(k + 1) + ".");
    sprite_output.source = frame;
    converters::savesprite(box.x1, box.y1, box.x2, box.y2);
  }
  dos::close(library);
  dos::check_io();
  sprite_output.library = nullptr;
  return box;
}

}  // namespace

void converters::convert_animation(const Job& job) {
  converters::allocate_output_buffer();
  kt_showlog = false;
  ui_savescreen();
  if (!job.output.empty()) {
    sprite_output.source = kt_screen;
    sprite_output.collision = job.collision;
    sprite_output.destination = converters::Destination::Library;

    // A GIF, an APNG or PNG files are read whole, before anything is shown or
    // written; anything else goes to the engine's player.
    formats::IndexedFrames frames;
    const std::vector<std::uint8_t> head = converters::read_input(job.input, 64);
    const bool read_here = host::dos::pending_error() == 0 && converters::animation_read_here(head);
    if (read_here) {
      const std::vector<std::uint8_t> bytes = converters::read_input(job.input);
      converters::check_input(job.input);
      frames = converters::read_animation(job, bytes);
    }
    converters::begin_outputs();
    kt_graphicsmode();
    Box box;
    std::size_t count = 0;
    std::vector<std::uint32_t> durations_ms;
    if (read_here) {
      box = frames_passes(job, frames);
      count = frames.frames.size();
      for (const formats::Frame& f : frames.frames) durations_ms.push_back(f.duration_ms);
    } else {
      box = first_pass(job.input, kt_workpage2);
      host::batch_listing("Sprite box (" + std::to_string(box.x1) + "," + std::to_string(box.y1) + ")-(" +
                          std::to_string(box.x2) + "," + std::to_string(box.y2) + ").");
      ui_waitkey();
      second_pass(job.input, job.output, box, kt_workpage2);
      count = kt_fliframe;
      if (!job.manifest.empty()) durations_ms.assign(count, fli_duration_ms(job.input));
    }
    kt_textmode();
    ui_closewindow();
    const std::string saved = "Saved sprites from " + std::to_string(count) + " frames.";
    host::batch_listing(saved);
    ui_messagebox(saved, false);
    if (!job.palette.empty()) converters::savepalette(job.palette);
    if (!job.manifest.empty()) {
      AnimationManifest m;
      m.inputs.push_back(host::dos::shown_name(job.input));
      for (const std::string& more : job.more_inputs) m.inputs.push_back(host::dos::shown_name(more));
      m.library = shown_file(job.output);
      if (!job.palette.empty()) m.palette = shown_file(job.palette);
      m.box = {box.x1, box.y1, box.x2 - box.x1 + 1, box.y2 - box.y1 + 1};
      m.collision = job.collision;
      m.durations_ms = std::move(durations_ms);
      converters::write_manifest(job.manifest, manifest_json(m));
    }
    converters::commit_outputs();
  }
}

void fli2ozl_main() { converters::run_converter(kFli2ozl); }

void fli2ozl_job_main(const converters::Job& job) { converters::run_converter(kFli2ozl, &job); }

constinit const converters::CommandLine converters::fli2ozl_command_line{
    {"fli2ozl",
     "fli2ozl [-v] [--no-collision] [-p PALETTE] [--use-palette FILE | --transparent RRGGBB]\n"
     "        [--manifest FILE] -o LIBRARY ANIMATION\n"
     "fli2ozl [options] -o LIBRARY FRAME.png FRAME.png ...",
     "Turns every frame of the animation ANIMATION (a path, used as given; -\n"
     "reads standard input), cut to the smallest box that holds every frame, into\n"
     "one sprite of the sprite library LIBRARY. ANIMATION is told by its content:\n"
     "an FLI or FLC, an animated GIF or an APNG; several PNG files are one frame\n"
     "each, in the order given. Frames may be up to 8192x8192.\n\n"
     "  -o, --output LIBRARY    the sprite library to write (\".ozl\" added to a name\n"
     "                          without \".\"); - writes it to standard output\n"
     "  -p, --palette PALETTE   also save the animation's colours (\".pal\" added)\n"
     "      --use-palette FILE  truecolour pixels take the index of their colour in\n"
     "                          FILE: a palette file (.pal), a PCX or an indexed PNG\n"
     "      --transparent RRGGBB  without --use-palette: the colour that is index 0\n"
     "                          (default: the first frame's top-left pixel)\n"
     "      --manifest FILE     also write FILE: JSON with the library, the box and\n"
     "                          each frame's duration\n"
     "      --no-collision      write no collision blocks\n"
     "  -v, --verbose           list every frame as it is saved\n"},
    "animation", cli::kAnimationStdinLimitBytes, converters::check_animation, converters::check_frame_file, false, ".ozl", "STDOUT.OZL", true,
    fli2ozl_main, fli2ozl_job_main};
