/*
 * Builds FLI data as byte strings from the inside out: payloads are wrapped into chunks, chunks
 * into frames, and frames into a file. Each layer adds a little-endian header whose size field
 * counts the header as well as the contents.
 */
#include "tests/support/fli.h"

#include <cstdint>

#include "tests/support/scratch.h"

namespace testing_support::fli {

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

std::string chunk(int type, const std::string& data) {
  // The 6 is the 4-byte size plus the 2-byte type, so an empty chunk has size 6.
  return le32(6 + static_cast<std::int64_t>(data.size())) + le16(type) + data;
}

std::string frame(const std::vector<std::string>& chunks) {
  std::string body;
  for (const std::string& c : chunks) body += c;
  return le32(16 + static_cast<std::int64_t>(body.size())) + le16(0xF1FA) + le16(static_cast<int>(chunks.size())) +
         std::string(8, '\0') + body;
}

std::string animation(int frames, const std::vector<std::string>& records) {
  std::string body;
  for (const std::string& r : records) body += r;
  std::string h = le32(128 + static_cast<std::int64_t>(body.size())) + le16(0xAF11) + le16(frames) + le16(320) +
                  le16(200) + le16(8) + le16(0) + le16(5);
  // The fields above fill 18 bytes; zeros pad them to the 128 already counted in the size.
  h.resize(128, '\0');
  return h + body;
}

std::string put(int x, int y, const std::string& colours) {
  // x and the length take one byte each, and a length above 127 would be read as a repeat.
  return chunk(12, le16(y) + le16(1) + bytes({1, x, static_cast<int>(colours.size())}) + colours);
}

std::string palette_chunk(int value) {
  std::string d = le16(1) + bytes({0, 0});
  for (int i = 0; i < 768; ++i) d.push_back(static_cast<char>((i + value) % 64));
  return chunk(11, d);
}

std::string partial_animation() {
  return animation(3, {frame({palette_chunk(5), put(100, 50, bytes({1, 2, 3}))}),
                       frame({put(140, 60, bytes({4})), put(100, 50, bytes({0}))}),
                       frame({put(120, 90, bytes({5, 0, 6}))}), frame({chunk(13, "")})});
}

}  // namespace testing_support::fli
