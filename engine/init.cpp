// Engine start-up: the VGA check, the title screen with its log, the two work
// Pages, the clock and every setting at its default.
#include "engine/engine.h"
#include "platform/program.h"

std::uint8_t* kt_workblock1 = nullptr;
Page kt_workpage1 = nullptr;
std::uint8_t* kt_workblock2 = nullptr;
Page kt_workpage2 = nullptr;
std::int32_t kt_timestamp = 0;

namespace {

void reset_workpages() {
  kt_workblock1 = nullptr;
  kt_workpage1 = nullptr;
  kt_workblock2 = nullptr;
  kt_workpage2 = nullptr;
  kt_timestamp = 0;
}
const host::StaticInit workpages_init(reset_workpages);

constexpr std::int16_t kDefaultSpritesUsed = 500;

}  // namespace

void OZR_init() {
  if (!kt_detectvga()) kt_fatal("OZR_init", 7, "");
  kt_ingraphics = false;
  kt_showlog = true;
  kt_titlescreen();
  kt_log("OZR_init", "OZRITH version", "1.40");
  kt_log("OZR_init", "Initializing environment", "");
  kt_newpage(kt_workblock1, kt_workpage1);
  kt_newpage(kt_workblock2, kt_workpage2);
  kt_clearpage(kt_workpage2, 0);  // the first work Page keeps what the heap held
  kt_starttimer();
  kt_timestamp = kt_gettime();
  kt_setwindow(0, 0, kPageWidth - 1, kPageHeight - 1);
  kt_usewad("");
  kt_setspritesused(kDefaultSpritesUsed);
  kt_setclipdepth(0);
  kt_setcycletime(0);
}
