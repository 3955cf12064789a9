#include "tools/converters/fli2ozl.h"

#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/engine.h"
#include "platform/batch.h"
#include "platform/dos.h"
#include "platform/program.h"
#include "tools/cli/inputs.h"
#include "tools/converters/form.h"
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

}  // namespace

void converters::convert_animation(const Job& job) {
  converters::allocate_output_buffer();
  kt_showlog = false;
  ui_savescreen();
  if (!job.output.empty()) {
    sprite_output.source = kt_screen;
    sprite_output.collision = job.collision;
    sprite_output.destination = converters::Destination::Library;

    converters::begin_outputs();
    kt_graphicsmode();
    const Box box = first_pass(job.input, kt_workpage2);
    host::batch_listing("Sprite box (" + std::to_string(box.x1) + "," + std::to_string(box.y1) + ")-(" +
                        std::to_string(box.x2) + "," + std::to_string(box.y2) + ").");
    ui_waitkey();
    second_pass(job.input, job.output, box, kt_workpage2);
    kt_textmode();
    ui_closewindow();
    const std::string saved = "Saved sprites from " + std::to_string(kt_fliframe) + " frames.";
    host::batch_listing(saved);
    ui_messagebox(saved, false);
    if (!job.palette.empty()) converters::savepalette(job.palette);
    converters::commit_outputs();
  }
}

void fli2ozl_main() { converters::run_converter(kFli2ozl); }

void fli2ozl_job_main(const converters::Job& job) { converters::run_converter(kFli2ozl, &job); }

constinit const converters::CommandLine converters::fli2ozl_command_line{
    {"fli2ozl", "fli2ozl [-v] [--no-collision] [-p PALETTE] -o LIBRARY ANIMATION",
     "Turns every frame of the FLI animation ANIMATION (a path, used as given; -\n"
     "reads standard input), cut to the smallest box that holds every frame, into\n"
     "one sprite of the sprite library LIBRARY.\n\n"
     "  -o, --output LIBRARY    the sprite library to write (\".ozl\" added to a name\n"
     "                          without \".\"); - writes it to standard output\n"
     "  -p, --palette PALETTE   also save the animation's colours (\".pal\" added)\n"
     "      --no-collision      write no collision blocks\n"
     "  -v, --verbose           list every frame as it is saved\n"},
    "animation", cli::kAnimationStdinLimitBytes, converters::check_animation, false, ".ozl", "STDOUT.OZL", true,
    fli2ozl_main, fli2ozl_job_main};
