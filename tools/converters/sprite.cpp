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

// How the checked encoder reads and erases a pixel. A Page: through
// kt_getpixel and kt_putpixel, the Page's own rules for a box that reaches
// outside it. Another canvas: a pixel outside it reads 0 and is not written.
struct PageAccess {
  Page page;
  std::uint8_t get(int x, int y) const { return kt_getpixel(page, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)); }
  void erase(int x, int y) const { kt_putpixel(page, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0); }
};
struct CanvasAccess {
  Canvas canvas;
  std::uint8_t get(int x, int y) const { return canvas.inside(x, y) ? canvas.row(y)[x] : std::uint8_t{0}; }
  void erase(int x, int y) const {
    if (canvas.inside(x, y)) canvas.row(y)[x] = 0;
  }
};

// Every pixel read and erased through `px`: for a box that reaches outside the
// canvas, or an empty one.
template <typename Access>
void encode_checked(const Access& px, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
                    bool collision, Appender& a) {
  if (collision) {
    // The opaque extent of every row, then of every column; the canvas is only read.
    for (int y = y1; y <= y2; ++y) {
      int left = x2;
      int right = x1;
      for (int x = x1; x <= x2; ++x) {
        if (px.get(x, y) != 0) {
          left = x;
          break;
        }
      }
      for (int x = x2; x >= x1; --x) {
        if (px.get(x, y) != 0) {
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
        if (px.get(x, y) != 0) {
          top = y;
          break;
        }
      }
      for (int y = y2; y >= y1; --y) {
        if (px.get(x, y) != 0) {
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
    int prev_end = x1;
    for (;;) {
      int start = prev_end;
      while (start <= x2 && px.get(start, y) == 0) ++start;
      if (start > x2) break;
      int end = start;
      while (end <= x2 && px.get(end, y) != 0) ++end;
      a.word(start - prev_end);
      a.word(end - start);
      for (int x = start; x < end; ++x) {
        a.byte(px.get(x, y));
        px.erase(x, y);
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

// The column extents of a box, gathered in encode_inside's row-wise walk: per
// column, the first and last opaque row so far, as offsets from the box's top.
// A box of at most 256 rows keeps them in bytes, 16 columns at a time; a taller
// one in 16-bit values.
void column_extents_bytes(const Canvas& c, int x1, int y1, int x2, int y2, Appender& a,
                          std::uint8_t* top, std::uint8_t* bottom, std::uint8_t* seen) {
  const int w = x2 - x1 + 1;
  const int h = y2 - y1 + 1;
  std::memset(top, h - 1, static_cast<std::size_t>(w));  // none: the bottom row's offset
  std::memset(bottom, 0, static_cast<std::size_t>(w));
  std::memset(seen, 0, static_cast<std::size_t>(w));  // FFh once a column has had an opaque pixel
  for (int y = y1; y <= y2; ++y) {
    const std::uint8_t* row = c.row(y) + x1;
    const auto yo = static_cast<std::uint8_t>(y - y1);
    const int k = first_nonzero(row, w);
    if (k == w) {
      a.word(x2 - x1);
      a.word(0);
      continue;
    }
    const int r = last_nonzero(row, w);
    int col = k;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i at = _mm_set1_epi8(static_cast<char>(yo));
    for (; col + 16 <= r + 1; col += 16) {
      const auto ci = static_cast<std::size_t>(col);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + col));
      const __m128i clear = _mm_cmpeq_epi8(v, zero);
      auto* b = reinterpret_cast<__m128i*>(bottom + ci);
      auto* t = reinterpret_cast<__m128i*>(top + ci);
      auto* sn = reinterpret_cast<__m128i*>(seen + ci);
      const __m128i was = _mm_loadu_si128(sn);
      const __m128i first = _mm_andnot_si128(_mm_or_si128(clear, was), _mm_set1_epi8(-1));  // opaque, not seen
      _mm_storeu_si128(b, _mm_or_si128(_mm_and_si128(clear, _mm_loadu_si128(b)), _mm_andnot_si128(clear, at)));
      _mm_storeu_si128(t, _mm_or_si128(_mm_andnot_si128(first, _mm_loadu_si128(t)), _mm_and_si128(first, at)));
      _mm_storeu_si128(sn, _mm_or_si128(was, _mm_andnot_si128(clear, _mm_set1_epi8(-1))));
    }
#endif
    for (; col <= r; ++col) {
      if (row[col] == 0) continue;
      const auto ci = static_cast<std::size_t>(col);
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

void column_extents_words(const Canvas& c, int x1, int y1, int x2, int y2, Appender& a,
                          std::vector<std::int32_t>& top, std::vector<std::int32_t>& bottom) {
  const int w = x2 - x1 + 1;
  const int h = y2 - y1 + 1;
  top.assign(static_cast<std::size_t>(w), -1);  // -1: no opaque pixel yet
  bottom.assign(static_cast<std::size_t>(w), 0);
  for (int y = y1; y <= y2; ++y) {
    const std::uint8_t* row = c.row(y) + x1;
    const int k = first_nonzero(row, w);
    if (k == w) {
      a.word(x2 - x1);
      a.word(0);
      continue;
    }
    const int r = last_nonzero(row, w);
    for (int col = k; col <= r; ++col) {
      if (row[col] == 0) continue;
      const auto ci = static_cast<std::size_t>(col);
      if (top[ci] < 0) top[ci] = y - y1;
      bottom[ci] = y - y1;
    }
    a.word(k);
    a.word(r);
  }
  for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x) {
    a.word(top[x] < 0 ? h - 1 : top[x]);
    a.word(bottom[x]);
  }
}

// Reused from one sprite to the next: encoding allocates nothing per sprite
// once the widest box of the run has been seen.
struct ExtentScratch {
  std::vector<std::uint8_t> top, bottom, seen;
  std::vector<std::int32_t> top_words, bottom_words;
};
ExtentScratch g_scratch;

// The same bytes as encode_checked for a box inside the canvas, read row by
// row: the bounds are proven once for the box.
void encode_inside(const Canvas& c, int x1, int y1, int x2, int y2, bool collision, Appender& a) {
  const int w = x2 - x1 + 1;
  const int h = y2 - y1 + 1;
  if (collision) {
    if (h > 256) {
      column_extents_words(c, x1, y1, x2, y2, a, g_scratch.top_words, g_scratch.bottom_words);
    } else if (w <= kPageWidth) {
      std::array<std::uint8_t, kPageWidth> top, bottom, seen;
      column_extents_bytes(c, x1, y1, x2, y2, a, top.data(), bottom.data(), seen.data());
    } else {
      const auto n = static_cast<std::size_t>(w);
      if (g_scratch.top.size() < n) {
        g_scratch.top.resize(n);
        g_scratch.bottom.resize(n);
        g_scratch.seen.resize(n);
      }
      column_extents_bytes(c, x1, y1, x2, y2, a, g_scratch.top.data(), g_scratch.bottom.data(), g_scratch.seen.data());
    }
  }

  for (int y = y1; y <= y2 && !a.overflow; ++y) {
    std::uint8_t* row = c.row(y);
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
  const Canvas& canvas = out.source;
  const auto w = static_cast<std::int16_t>(x2 - x1 + 1);
  const auto h = static_cast<std::int16_t>(y2 - y1 + 1);

  Appender a{out.outbuf};

  const bool inside = x1 >= 0 && y1 >= 0 && x1 <= x2 && y1 <= y2 && x2 < canvas.width && y2 < canvas.height;
  if (inside) {
    encode_inside(canvas, x1, y1, x2, y2, out.collision, a);
  } else if (canvas.is_page_sized()) {
    encode_checked(PageAccess{canvas.pixels}, x1, y1, x2, y2, out.collision, a);
  } else {
    encode_checked(CanvasAccess{canvas}, x1, y1, x2, y2, out.collision, a);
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
