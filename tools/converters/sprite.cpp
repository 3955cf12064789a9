#include "tools/converters/sprite.h"

#include <array>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/names.h"
#include "platform/attachments.h"
#include "platform/batch.h"
#include "platform/batch_failure.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "platform/program.h"
#include "ui/toolkit.h"

namespace converters {

SpriteOutput sprite_output;

namespace {

namespace dos = host::dos;

// The stale sprite files the set's commit removes.
std::vector<std::string> g_stale;

void reset_state() {
  sprite_output = SpriteOutput{};
  g_stale.clear();
}
const host::StaticInit static_init(reset_state);

// The two appenders. The write position never passes the end of the buffer: a
// record that does not fit is reported, never cut.
struct Appender {
  std::uint8_t* buf;
  std::size_t pos = 0;
  bool overflow = false;

  void byte(std::uint8_t b) {
    if (pos >= kOutputBufferBytes) {
      overflow = true;
      return;
    }
    buf[pos++] = b;
  }
  // n bytes at once where they fit, else byte by byte up to the end.
  void bytes(const std::uint8_t* p, std::size_t n) {
    if (n <= kOutputBufferBytes - pos) {
      std::memcpy(buf + pos, p, n);
      pos += n;
      return;
    }
    for (std::size_t i = 0; i < n; ++i) byte(p[i]);
  }
  void word(std::int32_t v) {
    byte(static_cast<std::uint8_t>(v & 0xFF));
    byte(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
};

[[noreturn]] void sprite_too_large(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
  kt_textmode();
  ui_shutdown();
  namespace con = host::console;
  const std::string first = "Sprite (" + std::to_string(x1) + "," + std::to_string(y1) + ")-(" +
                            std::to_string(x2) + "," + std::to_string(y2) + ") is too large: its record needs more than";
  const std::string second = "65535 data bytes, which a sprite record cannot hold. It was not written.";
  const int exit_code = host::batch_data_error(first + " " + second, kSpriteTooLargeExit);
  // The console window may still be a program's own (pcx2ozs's scan window):
  // the message goes on a cleared whole screen, each line whole.
  con::set_window(1, 1, 80, 25);
  con::set_attr(0x07);
  con::clear();
  con::write_line(first);
  con::write_line(second);
  host::end_program(exit_code);
}

// Every pixel read through kt_getpixel and erased through kt_putpixel: the
// Page's own rules for a box that reaches outside it, or an empty one.
void encode_checked(Page page, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, bool collision,
                    Appender& a) {
  if (collision) {
    // The opaque extent of every row, then of every column; the Page is only read.
    for (int y = y1; y <= y2; ++y) {
      int left = x2;
      int right = x1;
      for (int x = x1; x <= x2; ++x) {
        if (kt_getpixel(page, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)) != 0) {
          left = x;
          break;
        }
      }
      for (int x = x2; x >= x1; --x) {
        if (kt_getpixel(page, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)) != 0) {
          right = x;
          break;
        }
      }
      a.word(left - x1);
      a.word(right - x1);
    }
    for (int x = x1; x <= x2; ++x) {
      int top = y2;
      int bottom = y1;
      for (int y = y1; y <= y2; ++y) {
        if (kt_getpixel(page, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)) != 0) {
          top = y;
          break;
        }
      }
      for (int y = y2; y >= y1; --y) {
        if (kt_getpixel(page, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)) != 0) {
          bottom = y;
          break;
        }
      }
      a.word(top - y1);
      a.word(bottom - y1);
    }
  }

  // The pixel stream. Each run's pixels are erased as they are appended, so the
  // next search of the row finds the next run; the pixels before the previous
  // run's end are all transparent by then, so the search may start there.
  for (int y = y1; y <= y2 && !a.overflow; ++y) {
    const auto yy = static_cast<std::int16_t>(y);
    int prev_end = x1;
    for (;;) {
      int start = prev_end;
      while (start <= x2 && kt_getpixel(page, static_cast<std::int16_t>(start), yy) == 0) ++start;
      if (start > x2) break;
      int end = start;
      while (end <= x2 && kt_getpixel(page, static_cast<std::int16_t>(end), yy) != 0) ++end;
      a.word(start - prev_end);
      a.word(end - start);
      for (int x = start; x < end; ++x) {
        const auto xx = static_cast<std::int16_t>(x);
        a.byte(kt_getpixel(page, xx, yy));
        kt_putpixel(page, xx, yy, 0);
      }
      prev_end = end;
    }
    a.word(sprite_format::kEndOfRow);
  }
}

// Scans of n bytes from p, 16 at a time where 16 remain: the offset of the first
// non-zero (first zero) byte, n when there is none; of the last non-zero byte, -1.
int first_nonzero(const std::uint8_t* p, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
    if (zeros != 0xFFFF) return i + __builtin_ctz(~zeros & 0xFFFF);
  }
#endif
  while (i < n && p[i] == 0) ++i;
  return i;
}

int first_zero(const std::uint8_t* p, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
    if (zeros != 0) return i + __builtin_ctz(zeros);
  }
#endif
  while (i < n && p[i] != 0) ++i;
  return i;
}

int last_nonzero(const std::uint8_t* p, int n) {
  int i = n;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i >= 16; i -= 16) {
    const int zeros =
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 16)), zero));
    if (zeros != 0xFFFF) return i - 16 + (31 - __builtin_clz(~zeros & 0xFFFF));
  }
#endif
  while (i > 0 && p[i - 1] == 0) --i;
  return i - 1;
}

// The same bytes as encode_checked for a box inside the Page, read row by row:
// the bounds are proven once for the box. The column extents are gathered in the
// same row-wise walk: per column, the first and last opaque row so far (as
// offsets from the box's top; a box is at most 200 rows high).
void encode_in_page(Page page, int x1, int y1, int x2, int y2, bool collision, Appender& a) {
  const int w = x2 - x1 + 1;
  const int h = y2 - y1 + 1;
  if (collision) {
    std::array<std::uint8_t, kPageWidth> top{};
    std::array<std::uint8_t, kPageWidth> bottom{};
    std::array<std::uint8_t, kPageWidth> seen{};  // FFh once a column has had an opaque pixel
    top.fill(static_cast<std::uint8_t>(h - 1));  // none: the bottom row's offset
    for (int y = y1; y <= y2; ++y) {
      const std::uint8_t* row = page + y * kPageWidth + x1;
      const auto yo = static_cast<std::uint8_t>(y - y1);
      const int k = first_nonzero(row, w);
      if (k == w) {
        a.word(x2 - x1);
        a.word(0);
        continue;
      }
      const int r = last_nonzero(row, w);
      int c = k;
#if defined(__SSE2__)
      const __m128i zero = _mm_setzero_si128();
      const __m128i at = _mm_set1_epi8(static_cast<char>(yo));
      for (; c + 16 <= r + 1; c += 16) {
        const auto ci = static_cast<std::size_t>(c);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c));
        const __m128i clear = _mm_cmpeq_epi8(v, zero);
        auto* b = reinterpret_cast<__m128i*>(bottom.data() + ci);
        auto* t = reinterpret_cast<__m128i*>(top.data() + ci);
        auto* sn = reinterpret_cast<__m128i*>(seen.data() + ci);
        const __m128i was = _mm_loadu_si128(sn);
        const __m128i first = _mm_andnot_si128(_mm_or_si128(clear, was), _mm_set1_epi8(-1));  // opaque, not seen
        _mm_storeu_si128(b, _mm_or_si128(_mm_and_si128(clear, _mm_loadu_si128(b)), _mm_andnot_si128(clear, at)));
        _mm_storeu_si128(t, _mm_or_si128(_mm_andnot_si128(first, _mm_loadu_si128(t)), _mm_and_si128(first, at)));
        _mm_storeu_si128(sn, _mm_or_si128(was, _mm_andnot_si128(clear, _mm_set1_epi8(-1))));
      }
#endif
      for (; c <= r; ++c) {
        if (row[c] == 0) continue;
        const auto ci = static_cast<std::size_t>(c);
        if (seen[ci] == 0) {
          seen[ci] = 0xFF;
          top[ci] = yo;
        }
        bottom[ci] = yo;
      }
      a.word(k);
      a.word(r);
    }
    for (int x = 0; x < w; ++x) {
      a.word(top[static_cast<std::size_t>(x)]);
      a.word(bottom[static_cast<std::size_t>(x)]);
    }
  }

  for (int y = y1; y <= y2 && !a.overflow; ++y) {
    std::uint8_t* row = page + y * kPageWidth;
    int prev_end = x1;
    for (;;) {
      const int start = prev_end + first_nonzero(row + prev_end, x2 + 1 - prev_end);
      if (start > x2) break;
      const int end = start + first_zero(row + start, x2 + 1 - start);
      a.word(start - prev_end);
      a.word(end - start);
      a.bytes(row + start, static_cast<std::size_t>(end - start));
      std::memset(row + start, 0, static_cast<std::size_t>(end - start));
      prev_end = end;
    }
    a.word(sprite_format::kEndOfRow);
  }
}

}  // namespace

void allocate_output_buffer() { sprite_output.outbuf = host::heap::get_mem(kOutputBufferBytes); }

std::string sprite_file_name(std::string_view filebase, std::int16_t n) {
  return std::string(filebase) + std::to_string(n) + ".OZS";
}

std::string with_extension(std::string_view name, std::string_view ext) { return with_default_extension(name, ext); }

void savesprite(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
  SpriteOutput& out = sprite_output;
  Page page = out.source;
  const auto w = static_cast<std::int16_t>(x2 - x1 + 1);
  const auto h = static_cast<std::int16_t>(y2 - y1 + 1);

  Appender a{out.outbuf};

  const bool inside = x1 >= 0 && y1 >= 0 && x1 <= x2 && y1 <= y2 && x2 < kPageWidth && y2 < kPageHeight;
  if (inside) {
    encode_in_page(page, x1, y1, x2, y2, out.collision, a);
  } else {
    encode_checked(page, x1, y1, x2, y2, out.collision, a);
  }
  a.word(sprite_format::kEndOfSprite);
  if (a.overflow) sprite_too_large(x1, y1, x2, y2);
  const sprite_format::HeaderBytes header = sprite_format::encode_header(
      x2 - x1, y2 - y1, out.collision ? sprite_format::collision_size(w, h) : 0, static_cast<int>(a.pos));

  if (out.destination == Destination::Library) {
    dos::block_write(*out.library, header.data(), header.size());
    dos::check_io();
    dos::block_write(*out.library, out.outbuf, a.pos);
    dos::check_io();
    return;
  }
  dos::File f;
  dos::assign(f, sprite_file_name(out.filebase, out.spritenumber));
  ++out.spritenumber;
  dos::rewrite(f);
  dos::check_io();
  dos::block_write(f, header.data(), header.size());
  dos::check_io();
  dos::block_write(f, out.outbuf, a.pos);
  dos::check_io();
  dos::close(f);
  dos::check_io();
}

void begin_outputs() {
  if (host::batch_mode()) dos::begin_output_set();
}

void remove_stale_sprite_files() {
  if (!dos::in_output_set()) return;
  std::vector<std::string> stale;
  for (int n = sprite_output.spritenumber; n <= 32767; ++n) {
    const std::string name = sprite_file_name(sprite_output.filebase, static_cast<std::int16_t>(n));
    const bool there = dos::exists(name);
    dos::check_io();  // a lookup that failed says nothing of what is there
    if (!there) break;
    stale.push_back(name);
  }
  // The highest number goes first: a run stopped in the middle (SIGKILL)
  // leaves the lower ones, with no gap before them, for the next run to find.
  for (auto it = stale.rbegin(); it != stale.rend(); ++it) {
    if (dos::erase_on_commit(*it)) g_stale.insert(g_stale.begin(), *it);
    dos::check_io();
  }
}

void commit_outputs() {
  if (!dos::in_output_set()) return;
  dos::commit_output_set();
  dos::check_io();
  for (const std::string& name : g_stale) host::batch_listing("Removed " + dos::shown_name(name) + " (left from an earlier run).");
  g_stale.clear();
}

void check_input(std::string_view name, bool whole) {
  const int code = dos::pending_error();
  if (code != 0 || !whole) dos::input_error(code, name);
}

void savepalette(std::string_view name) {
  dos::File f;
  dos::assign(f, name);
  dos::rewrite(f);
  dos::check_io();
  dos::block_write(f, kt_palette.data(), kt_palette.size());
  dos::check_io();
  dos::close(f);
  dos::check_io();
  host::batch_listing("Saved palette.");
  ui_messagebox("Saved palette.", false);
}

}  // namespace converters
