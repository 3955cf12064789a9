/*
 * Runs a decoder on copies of one file, cut short at each length or with one byte altered, and
 * reports through gtest; a failed ASSERT here ends the helper, not the calling test.
 */
#include "tests/formats/checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace test_images {

void expect_every_prefix_ends_at_its_length(const Bytes& file, const Decoder& decode) {
  for (std::size_t n = 0; n < file.size(); ++n) {
    SCOPED_TRACE("the first " + std::to_string(n) + " of " + std::to_string(file.size()) + " bytes");
    const auto copy = std::make_unique<std::uint8_t[]>(n);
    // An empty prefix has nothing to copy, and memcpy should not be given a null source even for
    // zero bytes.
    if (n > 0) std::memcpy(copy.get(), file.data(), n);
    const formats::Result<formats::IndexedFrames> r = decode(std::span<const std::uint8_t>(copy.get(), n));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, formats::ErrorKind::Damaged) << r.error().what;
    EXPECT_EQ(r.error().offset, n) << r.error().what;
  }
}

void expect_every_flipped_byte_is_survived(const Bytes& file, const Decoder& decode) {
  for (std::size_t i = 0; i < file.size(); ++i) {
    // The lowest bit, the highest bit and all eight: a 2 becomes 3, 130 and 253.
    for (const int mask : {0x01, 0x80, 0xFF}) {
      Bytes damaged = file;
      damaged[i] = static_cast<std::uint8_t>(damaged[i] ^ mask);
      const formats::Result<formats::IndexedFrames> r = decode(damaged);
      if (r.ok()) {
        const formats::IndexedFrames& f = r.value();
        EXPECT_LE(f.data_end, damaged.size());
        for (const formats::Frame& frame : f.frames) {
          ASSERT_EQ(frame.pixels.size(), static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
        }
      } else {
        EXPECT_LE(r.error().offset, damaged.size()) << "byte " << i << ": " << r.error().what;
      }
    }
  }
}

}  // namespace test_images
