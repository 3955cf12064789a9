// The chunk layer of PNG files, which libpng keeps to itself: the APNG reader
// splits a file into chunks and builds a plain PNG stream per frame, and the
// sniffer looks for the animation chunk.
//
//   offset  size    content
//   0       8       signature 89 50 4E 47 0D 0A 1A 0A
//   8       ...     chunks, back to back, IHDR first and IEND last
//
//   chunk:  4       data length n, big-endian, at most 2^31 - 1
//           4       type, four ASCII letters (lower-case first letter: ancillary)
//           n       data
//           4       CRC-32 of type and data, big-endian
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/frames.h"

namespace formats::chunks {

inline constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
inline constexpr std::size_t kOverheadBytes = 12;  // length, type and CRC around the data
inline constexpr std::uint32_t kMaxLength = 0x7FFFFFFFu;

constexpr std::uint32_t type_code(const char (&t)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(t[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(t[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(t[2])) << 8 | static_cast<std::uint8_t>(t[3]);
}

inline std::uint32_t get_be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
inline std::uint16_t get_be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v);

// The CRC-32 of PNG chunks (polynomial EDB88320h), continued from `crc`.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

bool has_signature(std::span<const std::uint8_t> file);

struct Chunk {
  std::size_t offset = 0;  // of its length field
  std::size_t end = 0;     // just past its CRC
  std::uint32_t type = 0;
  std::span<const std::uint8_t> data;
};

// The chunk whose length field is at `offset`: its length bounded by the file,
// its type four letters and, when check_crc, its CRC right.
Result<Chunk> read_chunk(std::span<const std::uint8_t> file, std::size_t offset, bool check_crc);

// A chunk appended to a stream being built: length, type, data, CRC.
void append_chunk(std::vector<std::uint8_t>& out, std::uint32_t type, std::span<const std::uint8_t> data);

// The four letters of a type, for messages.
std::string type_name(std::uint32_t type);

}  // namespace formats::chunks
