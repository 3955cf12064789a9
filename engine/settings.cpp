// The engine settings: each one set through a routine that refuses an
// out-of-range value with error 1 and stores nothing then.
#include <string>

#include "engine/engine.h"
#include "platform/program.h"

std::int16_t kt_cycletime = 0;
std::int16_t kt_spritesused = 0;
std::int16_t kt_clipdepth = 0;
std::int16_t kt_windowleft = 0;
std::int16_t kt_windowright = 0;
std::int16_t kt_windowtop = 0;
std::int16_t kt_windowbottom = 0;

namespace {

constexpr std::int16_t kMaxSprites = 500;
constexpr std::int16_t kMinWindowSpan = 4;  // right - left and bottom - top: a window is at least 5x5

void reset_settings() {
  kt_cycletime = 0;
  kt_spritesused = 0;
  kt_clipdepth = 0;
  kt_windowleft = 0;
  kt_windowright = 0;
  kt_windowtop = 0;
  kt_windowbottom = 0;
}
const host::StaticInit settings_init(reset_settings);

[[noreturn]] void out_of_range(std::string_view routine, std::string_view parameters) {
  kt_fatal(routine, 1, parameters);
}

}  // namespace

void kt_setspritesused(std::int16_t n) {
  if (n < 0 || n > kMaxSprites) out_of_range("kt_setspritesused", kt_inttostr(n));
  kt_spritesused = n;
  if (kt_spritesused < kt_clipdepth) kt_clipdepth = kt_spritesused;
}

void kt_setclipdepth(std::int16_t n) {
  if (n < 0 || n > kt_spritesused) out_of_range("kt_setclipdepth", kt_inttostr(n));
  kt_clipdepth = n;
}

void kt_setcycletime(std::int16_t n) {
  if (n < 0) out_of_range("kt_setcycletime", kt_inttostr(n));
  kt_cycletime = n;
}

void kt_setwindow(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) {
  // The spans are taken in full int precision: a 16-bit difference would wrap for
  // a right edge far below the left one and let such a window through.
  if (left < 0 || top < 0 || right > kPageWidth - 1 || bottom > kPageHeight - 1 ||
      int{right} - int{left} < kMinWindowSpan || int{bottom} - int{top} < kMinWindowSpan) {
    out_of_range("kt_setwindow", kt_inttostr(left) + "," + kt_inttostr(top) + "," + kt_inttostr(right) + "," +
                                     kt_inttostr(bottom));
  }
  kt_windowleft = left;
  kt_windowtop = top;
  kt_windowright = right;
  kt_windowbottom = bottom;
}
