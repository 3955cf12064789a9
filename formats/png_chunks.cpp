/*
 * Reads and writes the framing of PNG chunks over plain byte buffers. A reader starts past the
 * signature and passes each chunk's end as the next offset; nothing is copied, so a chunk's data
 * is a view that lasts only as long as the file's bytes. Reading and appending share one CRC
 * routine and the same field order.
 */
#include "formats/png_chunks.h"

#include <algorithm>

namespace formats::chunks {

namespace {

// Each entry is the CRC state left by one byte, lowest bit first. For n = 128, seven shifts bring
// c to 1 and the eighth step gives EDB88320h.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The inversions on entry and return cancel between calls, so passing a result back in continues
// the sum as if the two spans were one. An empty span returns crc unchanged.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  std::uint32_t c = crc ^ 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool has_signature(std::span<const std::uint8_t> file) {
  return file.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), file.begin());
}

std::string type_name(std::uint32_t type) {
  std::string s(4, '?');
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<std::uint8_t>(type >> (24 - 8 * i));
    if (is_letter(c)) s[static_cast<std::size_t>(i)] = static_cast<char>(c);
  }
  return s;
}

Result<Chunk> read_chunk(std::span<const std::uint8_t> file, std::size_t offset, bool check_crc) {
  // The offset is compared first because the unsigned subtraction would wrap for an offset past
  // the end.
  if (offset > file.size() || file.size() - offset < 8) {
    return DecodeError{ErrorKind::Damaged, file.size(),
                       "the data ends inside a chunk's header"};
  }
  const std::uint8_t* p = file.data() + offset;
  const std::uint32_t length = get_be32(p);
  Chunk c;
  c.offset = offset;
  c.type = get_be32(p + 4);
  // Tested before the length, so the messages below can name the chunk by real letters.
  if (!is_letter(p[4]) || !is_letter(p[5]) || !is_letter(p[6]) || !is_letter(p[7])) {
    return DecodeError{ErrorKind::Damaged, offset + 4, "a chunk's type is not four letters"};
  }
  if (length > kMaxLength) {
    return DecodeError{ErrorKind::Damaged, offset, "the " + type_name(c.type) + " chunk's length is more than 2^31-1"};
  }
  // length + 4 cannot wrap: it is at most 2^31 + 3.
  if (file.size() - offset - 8 < static_cast<std::size_t>(length) + 4) {
    return DecodeError{ErrorKind::Damaged, file.size(),
                       "the data ends inside the " + type_name(c.type) + " chunk that starts at byte " +
                           std::to_string(offset)};
  }
  c.data = file.subspan(offset + 8, length);
  // A chunk at 8 with 13 data bytes ends at 8 + 8 + 13 + 4 = 33.
  c.end = offset + 8 + length + 4;
  if (check_crc) {
    const std::uint32_t stored = get_be32(p + 8 + length);
    // The sum runs over the type, then the data; the length field is not covered.
    if (crc32(c.data, crc32(file.subspan(offset + 4, 4))) != stored) {
      return DecodeError{ErrorKind::Damaged, offset + 8 + length,
                         "the " + type_name(c.type) + " chunk that starts at byte " + std::to_string(offset) + " has a wrong CRC"};
    }
  }
  return c;
}

// data must not point into out, whose storage can move as it grows.
void append_chunk(std::vector<std::uint8_t>& out, std::uint32_t type, std::span<const std::uint8_t> data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  // Kept as an index, since the appends below may reallocate out.
  const std::size_t type_at = out.size();
  put_be32(out, type);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, crc32(std::span<const std::uint8_t>(out).subspan(type_at)));
}

}  // namespace formats::chunks
