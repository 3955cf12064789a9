/*
 * Converts between terminal byte strings and picture data, keeping no state between calls. In one
 * direction, the bytes a terminal sent are split into answers and leftover input; the resulting
 * report feeds cell_size, whose result is what sixel_scale needs to pick the factor for
 * encode_sixel. In the other, a 320x200 frame of colour indices and a 768-byte DAC table become
 * one string, ready to send, in sixel or kitty form. The two public sixel encoders share
 * append_sixel and differ in where the colours come from and whether the cursor is moved first.
 */
#include "platform/terminal/pixels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/terminal/graphics.h"

namespace host::terminal {

namespace {

// The frame encoders take bare pointers, so a caller must supply 320 * 200 = 64000 index bytes and
// 768 DAC bytes.
constexpr int kSrcW = 320;
constexpr int kSrcH = 200;

}  // namespace

// A number is pushed at each semicolon and once more at the end, so the result is never empty:
// "4;;7" gives 4, 0, 7.
std::vector<int> csi_numbers(std::string_view params) {
  std::vector<int> out;
  int v = 0;
  for (char c : params) {
    if (c == ';') {
      out.push_back(v);
      v = 0;
    } else if (c >= '0' && c <= '9') {
      // With v held to 100000, the next step reaches at most 1000009, which fits an int.
      v = std::min(v * 10 + (c - '0'), 100000);
    }
  }
  out.push_back(v);
  return out;
}

TerminalReport parse_terminal_report(std::string_view bytes) {
  TerminalReport r;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != '\x1b' || i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      if (bytes[i] == '\x1b' && i + 1 >= bytes.size()) break;  // an answer cut off after its ESC
      // An ESC not followed by '[' is kept alone; the byte after it is looked at on the next turn,
      // so Alt+x stays ESC x in `other`.
      r.other.push_back(bytes[i]);
      ++i;
      continue;
    }
    // CSI: parameter bytes 30h..3Fh, intermediates 20h..2Fh, a final byte 40h..7Eh.
    std::size_t j = i + 2;
    while (j < bytes.size() && bytes[j] >= 0x30 && bytes[j] <= 0x3F) ++j;
    const std::size_t params_end = j;
    while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x2F) ++j;
    if (j >= bytes.size()) break;  // cut off: the rest may never come; drop it
    const char final_byte = bytes[j];
    // A byte of 80h or more fails this test whether char is signed (negative) or unsigned (above
    // 7Eh).
    if (final_byte < 0x40 || final_byte > 0x7E) {  // not a sequence: keep the bytes as they came
      // The offending byte is left out and examined again from i = j, since it may be an ESC that
      // starts a real answer.
      r.other.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    std::string_view params = bytes.substr(i + 2, params_end - (i + 2));
    const bool plain = params_end == j;  // no intermediates
    if (plain && final_byte == 'c' && !params.empty() && params[0] == '?') {
      r.answered = true;
      // Whole numbers are compared, so "?62;4;22" reports sixel while a 14 or 42 does not.
      for (int p : csi_numbers(params.substr(1))) r.sixel = r.sixel || p == 4;
    } else if (plain && final_byte == 't' && !params.empty() && params[0] >= '0' && params[0] <= '9') {
      std::vector<int> n = csi_numbers(params);
      // Height comes before width: "4;400;640" is an area 640 wide and 400 high. An answer with
      // another count or a zero size is consumed without changing the report.
      if (n.size() == 3 && n[1] > 0 && n[2] > 0) {
        if (n[0] == 4) {
          r.area_height = n[1];
          r.area_width = n[2];
        } else if (n[0] == 6) {
          r.cell_height = n[1];
          r.cell_width = n[2];
        }
      }
    } else {
      r.other.append(bytes.substr(i, j + 1 - i));  // a key typed meanwhile (an arrow, say)
    }
    i = j + 1;
  }
  return r;
}

void cell_size(const TerminalReport& report, int cols, int rows, int xpixel, int ypixel, int& width,
               int& height) {
  width = height = 0;
  if (report.cell_width > 0 && report.cell_height > 0) {
    width = report.cell_width;
    height = report.cell_height;
  } else if (report.area_width > 0 && report.area_height > 0 && cols > 0 && rows > 0) {
    width = report.area_width / cols;
    height = report.area_height / rows;
  } else if (xpixel > 0 && ypixel > 0 && cols > 0 && rows > 0) {
    width = xpixel / cols;
    height = ypixel / rows;
  }
  // Whole division can give 0 (an area 79 pixels wide over 80 columns), and one known side is of
  // no use, so both become 0. A later source is not tried in that case.
  if (width <= 0 || height <= 0) width = height = 0;
}

bool kitty_environment(const char* term, const char* kitty_window_id, const char* tmux) {
  const std::string_view t = term != nullptr ? term : "";
  // Tested before the kitty variables, because a shell inside a multiplexer can inherit them from
  // the terminal outside.
  if (tmux != nullptr && *tmux != '\0') return false;
  if (t.starts_with("screen") || t.starts_with("tmux")) return false;
  return t == "xterm-kitty" || (kitty_window_id != nullptr && *kitty_window_id != '\0');
}

int sixel_scale(int cols, int rows, int cell_width, int cell_height) {
  if (cell_width <= 0 || cell_height <= 0) return 1;
  const long w = static_cast<long>(cols) * cell_width;
  const long h = static_cast<long>(rows - 1) * cell_height;
  // For 80x25 cells of 10x20 pixels, w is 800 and h is 24 * 20 = 480, giving min(2, 2) = 2; with
  // 8x16 cells h is 384 and the factor drops to 1.
  const long k = std::min(w / kSrcW, h / kSrcH);
  return static_cast<int>(std::clamp(k, 1L, 16L));
}

namespace {

// The sixel image after what `out` holds.
void append_sixel(std::string& out, std::span<const std::uint8_t> indices, int width, int height,
                  std::span<const std::uint8_t> percent, int scale) {
  // Besides limiting the size, this keeps the division by scale below from dividing by zero.
  scale = std::clamp(scale, 1, 16);
  out += "\x1bP9;1;0q\"1;1;" + std::to_string(width * scale) + ";" + std::to_string(height * scale);
  // Dividing the index count avoids a width * height product that could overflow, and the width
  // test must come first to keep the divisor above zero. 63999 indices at width 320 make 199 full
  // rows, too few for 200.
  if (width <= 0 || height <= 0 || indices.size() / static_cast<std::size_t>(width) < static_cast<std::size_t>(height)) {
    out += "\x1b\\";
    return;
  }
  for (std::size_t c = 0; c < std::min<std::size_t>(percent.size() / 3, 256); ++c) {
    out += "#" + std::to_string(c) + ";2;" + std::to_string(percent[c * 3]) + ";" + std::to_string(percent[c * 3 + 1]) +
           ";" + std::to_string(percent[c * 3 + 2]);
  }
  // Per band: each register's six-bit masks per source column (a column stands
  // for `scale` pixels), for the registers the band uses.
  const auto w = static_cast<std::size_t>(width);
  // Invariant: `bits`, `used` and `colours` are all clear when a band starts. The colour loop
  // restores this by wiping just the rows it has sent, not the whole table.
  std::vector<std::uint8_t> bits(256 * w, 0);
  std::array<bool, 256> used{};
  std::vector<int> colours;
  colours.reserve(256);
  // A repeat costs at least three bytes ("!4~"), so it begins to save at four; shorter runs are
  // written out.
  auto emit_run = [&](char ch, std::size_t count_of) {
    if (count_of >= 4) {
      out += "!" + std::to_string(count_of);
      out.push_back(ch);
    } else {
      out.append(count_of, ch);
    }
  };
  const int out_height = height * scale;
  for (int band = 0; band < out_height; band += 6) {
    const int band_rows = std::min(6, out_height - band);
    for (int r = 0; r < band_rows; ++r) {
      // Vertical scaling happens here: at scale 4, output rows 0 to 3 read source row 0 and rows 4
      // and 5 read row 1, so one band can mix source rows.
      const std::uint8_t* src = indices.data() + static_cast<std::size_t>((band + r) / scale) * w;
      const auto bit = static_cast<std::uint8_t>(1u << r);
      for (std::size_t sx = 0; sx < w; ++sx) {
        const std::uint8_t c = src[sx];
        if (!used[c]) {
          used[c] = true;
          colours.push_back(c);
        }
        bits[static_cast<std::size_t>(c) * w + sx] |= bit;
      }
    }
    // Register order makes the output independent of the order in which colours appear in the
    // band.
    std::sort(colours.begin(), colours.end());
    for (std::size_t n = 0; n < colours.size(); ++n) {
      const int c = colours[n];
      std::uint8_t* row = bits.data() + static_cast<std::size_t>(c) * w;
      std::size_t end = w;
      while (end > 0 && row[end - 1] == 0) --end;  // no need to send the empty tail
      if (n > 0) out.push_back('$');
      out += "#" + std::to_string(c);
      std::size_t x = 0;
      while (x < end) {
        std::size_t run = 1;
        while (x + run < end && row[x + run] == row[x]) ++run;
        // Horizontal scaling happens here, through the run length. Mask 5 (rows 0 and 2) becomes
        // 'D', and three such columns at scale 2 become "!6D". Six bits keep the character within
        // '?' to '~'.
        emit_run(static_cast<char>('?' + row[x]), run * static_cast<std::size_t>(scale));
        x += run;
      }
      std::memset(row, 0, w);
      used[static_cast<std::size_t>(c)] = false;
    }
    colours.clear();
    // Left out after the last band, where moving down another band could scroll the screen.
    if (band + 6 < out_height) out.push_back('-');
  }
  out += "\x1b\\";
}

}  // namespace

std::string encode_sixel(const std::uint8_t* frame, const std::uint8_t* dac, int scale) {
  std::array<std::uint8_t, 768> percent{};
  for (std::size_t i = 0; i < percent.size(); ++i) percent[i] = static_cast<std::uint8_t>(dac_to_percent(dac[i]));
  std::string out = "\x1b[H";
  append_sixel(out, std::span<const std::uint8_t>(frame, kSrcW * kSrcH), kSrcW, kSrcH, percent, scale);
  return out;
}

std::string encode_sixel_registers(std::span<const std::uint8_t> indices, int width, int height,
                                   std::span<const std::uint8_t> percent, int scale) {
  std::string out;
  append_sixel(out, indices, width, height, percent, scale);
  return out;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One byte left gives two characters and "==", two bytes give three and "=": "M" becomes "TQ==".
  if (i < size) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (i + 1 < size) v |= std::uint32_t{data[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string encode_kitty(const std::uint8_t* frame, const std::uint8_t* dac, int cols, int rows, int id) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kSrcW * kSrcH * 3));
  for (std::size_t i = 0; i < static_cast<std::size_t>(kSrcW * kSrcH); ++i) {
    // The index is widened to int before the multiplication, so colour 255 reads bytes 765 to 767,
    // the end of the table.
    const std::uint8_t* c = dac + frame[i] * 3;
    rgb[i * 3] = dac_to_8bit(c[0]);
    rgb[i * 3 + 1] = dac_to_8bit(c[1]);
    rgb[i * 3 + 2] = dac_to_8bit(c[2]);
  }
  const std::string payload = base64(rgb.data(), rgb.size());
  std::string out = "\x1b[H";
  // Framing takes 13 bytes a chunk, within the 24 allowed; the 128 covers the first chunk's
  // picture keys and a last partial chunk.
  out.reserve(payload.size() + payload.size() / kKittyChunkBytes * 24 + 128);
  // 192000 RGB bytes make 256000 characters, sent in 63 chunks. The chunk size is a multiple of 4,
  // so no base64 group is split between chunks.
  for (std::size_t pos = 0; pos < payload.size(); pos += kKittyChunkBytes) {
    const std::size_t len = std::min(kKittyChunkBytes, payload.size() - pos);
    const bool more = pos + len < payload.size();
    out += "\x1b_G";
    // Size, id and placement go in the first chunk alone; later ones continue the same transfer,
    // so nothing else may be written between them.
    if (pos == 0) {
      out += "a=T,f=24,s=" + std::to_string(kSrcW) + ",v=" + std::to_string(kSrcH) + ",i=" + std::to_string(id) +
             ",p=1,c=" + std::to_string(cols) + ",r=" + std::to_string(rows) + ",C=1,";
    }
    out += more ? "q=2,m=1;" : "q=2,m=0;";
    out.append(payload, pos, len);
    out += "\x1b\\";
  }
  return out;
}

std::string kitty_delete(int id) { return "\x1b_Ga=d,d=I,i=" + std::to_string(id) + ",q=2\x1b\\"; }

}  // namespace host::terminal
