#include "tools/ozview/view.h"

#include <algorithm>
#include <unordered_map>

#include "platform/scancodes.h"
#include "platform/terminal/pixels.h"

namespace ozview {

namespace {

namespace scan = host::scan;
namespace ascii = host::ascii;

constexpr int kLibraryIntervalMs = 100;  // 10 records a second
constexpr int kCheck = 4;                // checkerboard squares, in shown pixels

constexpr Rgb kOutside{0x18, 0x18, 0x18};
constexpr Rgb kCheckLight{0x99, 0x99, 0x99};
constexpr Rgb kCheckDark{0x66, 0x66, 0x66};
constexpr Rgb kRowExtent{0xFF, 0x30, 0x30};
constexpr Rgb kColumnExtent{0x30, 0xFF, 0xFF};

Rgb background_at(Background b, int x, int y) {
  switch (b) {
    case Background::Checkerboard: return ((x / kCheck + y / kCheck) % 2) != 0 ? kCheckDark : kCheckLight;
    case Background::Black: return Rgb{0, 0, 0};
    case Background::White: return Rgb{0xFF, 0xFF, 0xFF};
    case Background::Magenta: return Rgb{0xFF, 0x00, 0xFF};
  }
  return Rgb{0, 0, 0};
}

const char* background_name(Background b) {
  switch (b) {
    case Background::Checkerboard: return "checkerboard";
    case Background::Black: return "black";
    case Background::White: return "white";
    case Background::Magenta: return "magenta";
  }
  return "";
}

}  // namespace

Action apply_key(ViewState& s, const Document& doc, ViewKey key) {
  const std::size_t n = doc.contents.pictures.size();
  const std::size_t last = n > 0 ? n - 1 : 0;
  if (key.extended) {
    switch (key.code) {
      case scan::kLeft: s.index = s.index > 0 ? s.index - 1 : 0; break;
      case scan::kRight: s.index = std::min(s.index + 1, last); break;
      case scan::kHome: s.index = 0; break;
      case scan::kEnd: s.index = last; break;
      default: return Action::None;
    }
    s.playing = false;
    return Action::Redraw;
  }
  switch (key.code) {
    case 'q': case 'Q': case ascii::kEsc: return Action::Quit;
    case ascii::kSpace: s.playing = !s.playing && n > 1; return Action::Redraw;
    case 'c': case 'C': s.collision = !s.collision; return Action::Redraw;
    case 'b': case 'B':
      s.background = static_cast<Background>((static_cast<int>(s.background) + 1) % kBackgrounds);
      return Action::Redraw;
    default: return Action::None;
  }
}

void advance(ViewState& s, const Document& doc) {
  const std::size_t n = doc.contents.pictures.size();
  if (n == 0) return;
  s.index = (s.index + 1) % n;
}

int play_interval_ms(const Document& doc) {
  if (doc.contents.kind == Kind::Fli) {
    // The speed counts 1/70 s; a speed of 0 would spin: one tick then.
    const int speed = std::max(doc.contents.fli.speed, 1);
    return std::max(1, speed * 1000 / 70);
  }
  return kLibraryIntervalMs;
}

Scale fit(int width, int height, int area_width, int area_height) {
  Scale s;
  width = std::max(width, 1);
  height = std::max(height, 1);
  area_width = std::max(area_width, 1);
  area_height = std::max(area_height, 1);
  const int up = std::min(area_width / width, area_height / height);
  if (up >= 1) {
    s.up = up;
  } else {
    s.down = std::max((width + area_width - 1) / area_width, (height + area_height - 1) / area_height);
  }
  return s;
}

std::vector<Rgb> compose(const Document& doc, const ViewState& s, int aw, int ah) {
  std::vector<Rgb> out(static_cast<std::size_t>(std::max(aw, 0)) * static_cast<std::size_t>(std::max(ah, 0)),
                       kOutside);
  if (doc.contents.pictures.empty() || aw <= 0 || ah <= 0) return out;
  const std::size_t index = std::min(s.index, doc.contents.pictures.size() - 1);
  const Picture& p = doc.contents.pictures[index];
  const Rgb8Palette& pal = doc.colours_of(index);
  const int pw = std::max(p.width, 1), ph = std::max(p.height, 1);  // an empty box shows as one empty pixel
  const Scale sc = fit(pw, ph, aw, ah);
  // Shown size, and where it starts so that it is centred.
  const int sw = sc.up > 1 ? pw * sc.up : (pw + sc.down - 1) / sc.down;
  const int sh = sc.up > 1 ? ph * sc.up : (ph + sc.down - 1) / sc.down;
  const int x0 = (aw - sw) / 2, y0 = (ah - sh) / 2;
  // Marks of the collision extents, in source pixels.
  std::vector<std::uint8_t> marks;
  if (s.collision && p.has_collision && p.width > 0 && p.height > 0) {
    marks.assign(static_cast<std::size_t>(p.width * p.height), 0);
    auto mark = [&](int x, int y, std::uint8_t m) {
      if (x >= 0 && x < p.width && y >= 0 && y < p.height) marks[static_cast<std::size_t>(y * p.width + x)] |= m;
    };
    for (std::size_t y = 0; y < p.rows.size(); ++y) {
      const auto [l, r] = p.rows[y];
      if (l > r) continue;  // a row without an opaque pixel
      mark(l, static_cast<int>(y), 1);
      mark(r, static_cast<int>(y), 1);
    }
    for (std::size_t x = 0; x < p.columns.size(); ++x) {
      const auto [t, b] = p.columns[x];
      if (t > b) continue;
      mark(static_cast<int>(x), t, 2);
      mark(static_cast<int>(x), b, 2);
    }
  }
  for (int y = 0; y < sh; ++y) {
    const int oy = y0 + y;
    if (oy < 0 || oy >= ah) continue;
    const int sy = sc.up > 1 ? y / sc.up : y * sc.down;
    for (int x = 0; x < sw; ++x) {
      const int ox = x0 + x;
      if (ox < 0 || ox >= aw) continue;
      const int sx = sc.up > 1 ? x / sc.up : x * sc.down;
      Rgb c = background_at(s.background, x, y);
      if (sx < p.width && sy < p.height) {
        const std::size_t at = static_cast<std::size_t>(sy * p.width + sx);
        const std::uint8_t v = p.pixels[at];
        if (v != 0) c = Rgb{pal[v * 3u], pal[v * 3u + 1], pal[v * 3u + 2]};
        if (!marks.empty() && marks[at] != 0) c = (marks[at] & 1) != 0 ? kRowExtent : kColumnExtent;
      }
      out[static_cast<std::size_t>(oy) * static_cast<std::size_t>(aw) + static_cast<std::size_t>(ox)] = c;
    }
  }
  return out;
}

std::string status_line(const Document& doc, const ViewState& s, int cols) {
  const auto& pics = doc.contents.pictures;
  std::string line = doc.name;
  if (!pics.empty()) {
    const std::size_t index = std::min(s.index, pics.size() - 1);
    const Picture& p = pics[index];
    const bool sprites = doc.contents.kind == Kind::Library || doc.contents.kind == Kind::SpriteFile;
    line += "  ";
    line += doc.contents.kind == Kind::Fli ? "frame " : doc.contents.kind == Kind::Pcx ? "picture " : "record ";
    // Frames count from 1 as the player counts them; records from 1 here too, as k of N.
    line += std::to_string(index + 1) + "/" + std::to_string(pics.size());
    line += "  " + std::to_string(sprites ? p.box_width : p.width) + "x" +
            std::to_string(sprites ? p.box_height : p.height);
    line += "  " + std::to_string(p.data_size) + " bytes";
    if (sprites) line += p.has_collision ? "  collision data" : "  no collision data";
    if (s.collision && p.has_collision) line += " (shown)";
    line += "  ";
    line += background_name(s.background);
    if (s.playing) line += "  playing";
  }
  if (doc.contents.damage) line += "  DAMAGED at byte " + std::to_string(doc.contents.damage->offset);
  if (cols >= 0 && static_cast<int>(line.size()) > cols) line.resize(static_cast<std::size_t>(cols));
  return line;
}

std::string sixel(const std::vector<Rgb>& pixels, int width, int height) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return host::terminal::encode_sixel_registers({}, width, height, {}, 1);
  }
  // Registers in order of first use.
  std::vector<Rgb> registers;
  std::unordered_map<std::uint32_t, int> register_of;
  std::vector<std::uint8_t> index(pixels.size());
  auto key = [](const Rgb& c) { return std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2]; };
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Rgb& c = pixels[i];
    auto it = register_of.find(key(c));
    if (it == register_of.end()) {
      int r = 0;
      if (registers.size() < 256) {
        r = static_cast<int>(registers.size());
        registers.push_back(c);
      } else {
        long best = -1;
        for (std::size_t k = 0; k < registers.size(); ++k) {
          long d = 0;
          for (int j = 0; j < 3; ++j) d += (long{c[j]} - registers[k][j]) * (long{c[j]} - registers[k][j]);
          if (best < 0 || d < best) best = d, r = static_cast<int>(k);
        }
      }
      it = register_of.emplace(key(c), r).first;
    }
    index[i] = static_cast<std::uint8_t>(it->second);
  }
  // 8-bit components as percentages, rounded.
  std::vector<std::uint8_t> percent;
  percent.reserve(registers.size() * 3);
  for (const Rgb& c : registers) {
    for (const std::uint8_t v : c) percent.push_back(static_cast<std::uint8_t>((v * 100 + 127) / 255));
  }
  return host::terminal::encode_sixel_registers(index, width, height, percent, 1);
}

}  // namespace ozview
