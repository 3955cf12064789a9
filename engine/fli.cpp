// The FLI player: the file and frame headers, the frame buffer, the ring-frame
// loop. The chunks of a frame go to the chunk decoder (fli_decode.cpp).
#include <algorithm>
#include <array>
#include <cstddef>

#include "common/little_endian.h"
#include "engine/engine.h"
#include "platform/dos.h"
#include "platform/program.h"

std::uint16_t kt_fliframe = 0;
bool kt_fliend = false;
std::uint16_t kt_fliplays = 0;

namespace {

namespace dos = host::dos;

constexpr std::size_t kFileHeaderBytes = 128;
constexpr std::size_t kFrameHeaderBytes = 16;
constexpr std::size_t kFrameBufferBytes = 65535;  // the first work Page's block
constexpr std::uint16_t kPeriodFromFile = 0xFFFF;
constexpr std::uint16_t kSpeedToPeriod = 65;  // the file's speed (1/70 s) in kt_gettime units

struct Player {
  dos::File file;
  bool open = false;
  std::int64_t start = 0;  // where the animation begins in the file
  std::array<std::uint8_t, kFileHeaderBytes> header{};
  std::uint16_t frames = 0;
  std::uint16_t period = 0;
  std::uint16_t value = 0;  // stored by kt_setfli, read by nothing
  std::uint8_t flag = 0;    // stored by kt_setfli, read by nothing
  std::int64_t second_frame = 0;
  std::int32_t frame_size = 0;  // chunk data of the current frame, as its header says
  std::size_t frame_bytes = 0;  // how much of it the frame buffer holds
  std::uint16_t chunks = 0;
  std::int32_t due = 0;
};
Player player;

void reset_player() {
  player = Player{};  // closes an animation left open by the previous program
  kt_fliframe = 0;
  kt_fliend = false;
  kt_fliplays = 0;
}
const host::StaticInit fli_init(reset_player);

using le::get16;
using le::get32;

}  // namespace

namespace engine_fli {

std::uint16_t frame_count() { return player.frames; }
std::uint16_t period() { return player.period; }
std::int32_t due_time() { return player.due; }
std::uint16_t stored_value() { return player.value; }
std::uint8_t stored_flag() { return player.flag; }

}  // namespace engine_fli

void kt_setfli(std::uint16_t period, std::uint16_t value, std::uint8_t flag) {
  player.period = period;
  player.value = value;
  player.flag = flag;
}

void kt_openfli(std::string_view name) {
  // kt_searchinwad opens the file anew in the player's file variable, closing
  // the animation that was open.
  (void)kt_searchinwad(player.file, name);  // its size is not needed: the frame headers give the sizes
  // A file that exists but cannot be opened (no permission, not a regular file)
  // is no animation of the wrong type: its open error is the report.
  if (!player.file.is_open()) dos::input_error(dos::pending_error(), name);
  player.open = true;
  player.start = dos::file_pos(player.file);
  // The header is read unchecked; bytes a short read does not reach count as 0,
  // and a file too short to hold the frame count has no frames, whatever was
  // open before.
  player.header.fill(0);
  const std::size_t got = dos::block_read(player.file, player.header.data(), kFileHeaderBytes);
  player.frames = got >= 8 ? get16(player.header.data() + 6) : 0;
  // With no frames the player would go back to the second frame for ever
  // without kt_fliend ever becoming true: a caller waiting for it would hang.
  if (player.frames == 0) {
    dos::close(player.file);
    player.open = false;
    // Named as the lookup found it, upper case, as the other errors show names.
    kt_fatal("kt_openfli", 4, dos::upper_ascii(name));
  }
  if (player.period == kPeriodFromFile) {
    player.period = static_cast<std::uint16_t>(get16(player.header.data() + 16) * kSpeedToPeriod);
  }
  player.second_frame = 0;
  kt_timestamp = kt_gettime();
  kt_fliplays = 0;
  kt_fliframe = 0;
  kt_fliend = false;
}

void kt_decodechunks(std::uint16_t count, Page page) {
  if (kt_workblock1 == nullptr) return;
  engine_fli::decode_frame(std::span<const std::uint8_t>(kt_workblock1, player.frame_bytes), count, page);
}

void kt_nextframe() {
  if (!player.open) return;  // no animation: nothing to play
  player.due = static_cast<std::int32_t>(static_cast<std::uint32_t>(kt_timestamp) +
                                         static_cast<std::uint32_t>(static_cast<std::int16_t>(player.period)));

  // Unchecked reads: a short one leaves the rest of the buffer as it was and the
  // I/O error pending for the program's next checked operation.
  dos::block_read(player.file, player.header.data(), kFrameHeaderBytes);
  // A size below the 16-byte header is no frame data at all.
  const auto size = static_cast<std::int32_t>(get32(player.header.data()) - kFrameHeaderBytes);
  player.frame_size = size > 0 ? size : 0;
  if (player.second_frame == 0) {
    player.second_frame = player.start + static_cast<std::int64_t>(kFileHeaderBytes + kFrameHeaderBytes) +
                          player.frame_size;
  }

  if (player.frame_size > 0) {
    player.chunks = get16(player.header.data() + 6);
    const auto wanted = static_cast<std::size_t>(player.frame_size);
    const std::size_t fits = std::min(wanted, kFrameBufferBytes);
    if (kt_workblock1 != nullptr) {
      player.frame_bytes = dos::block_read(player.file, kt_workblock1, fits);
    } else {
      player.frame_bytes = 0;
      dos::seek(player.file, dos::file_pos(player.file) + static_cast<std::int64_t>(fits));
    }
    // Data beyond what the block holds is passed over, so that the next read
    // finds the next frame header.
    if (wanted > fits) dos::seek(player.file, dos::file_pos(player.file) + static_cast<std::int64_t>(wanted - fits));
    kt_decodechunks(player.chunks, kt_screen);
  }

  const std::uint32_t next = static_cast<std::uint32_t>(kt_fliframe) + 1;
  if (next > player.frames) {
    // That was the ring frame: it stands for frame 1, and the second frame follows.
    kt_fliframe = 1;
    dos::seek(player.file, player.second_frame);
  } else {
    kt_fliframe = static_cast<std::uint16_t>(next);
  }
  kt_fliend = kt_fliframe == player.frames;
  if (kt_fliend) ++kt_fliplays;
}
