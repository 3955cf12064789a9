/*
 * Plays an animation on a headless machine, copying the screen after every frame, and finds the
 * box around the non-zero pixels of such pictures.
 */
#include "tests/support/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/headless.h"

namespace testing_support {

namespace {
// The program the machine runs: a plain function, so the played frames are reached through here.
std::function<void()>& body() {
  static std::function<void()> b;
  return b;
}
}  // namespace

PlayedFrames play_fli(const std::string& dir, const std::string& name) {
  PlayedFrames f;
  host::HeadlessMachine hm;
  hm.set_cwd(dir);
  body() = [&] {
    OZR_init();
    kt_setfli(10, 1, 0);
    kt_openfli(name);
    do {
      kt_nextframe();
      // The copy comes before the end test, so the last frame is kept too.
      f.pictures.emplace_back(kt_screen, kt_screen + 64000);
    } while (!kt_fliend);
    kt_readpalette(f.dac);
  };
  EXPECT_EQ(hm.run([] { body()(); }), 0);
  // The stored function refers to this call's locals, so it must not outlive them.
  body() = nullptr;
  return f;
}

PixelBox union_box(const std::vector<std::vector<std::uint8_t>>& pictures) {
  PixelBox b;
  for (const auto& p : pictures) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (p[i] == 0) continue;
      // Pixels lie row by row: index 16100 is x = 100, y = 50.
      const int x = static_cast<int>(i % 320), y = static_cast<int>(i / 320);
      b.x1 = std::min(b.x1, x), b.y1 = std::min(b.y1, y), b.x2 = std::max(b.x2, x), b.y2 = std::max(b.y2, y);
    }
  }
  return b;
}

}  // namespace testing_support
