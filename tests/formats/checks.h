// Checks every reader must pass on its damaged inputs.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "formats/frames.h"
#include "tests/formats/make_images.h"

namespace test_images {

// Every strict prefix of a file, each decoded from a buffer of exactly its size
// (a read past it shows under the sanitizers), must fail as damaged at the byte
// where its data ended. Flipping any one byte must give a result or an error
// inside the file, never a crash.
using Decoder = std::function<formats::Result<formats::IndexedFrames>(std::span<const std::uint8_t>)>;
void expect_every_prefix_ends_at_its_length(const Bytes& file, const Decoder& decode);
void expect_every_flipped_byte_is_survived(const Bytes& file, const Decoder& decode);

}  // namespace test_images
