/*
 * Holds the viewer's behaviour apart from any device: a ViewState is changed by keys and by
 * playing, and text or sixel data is returned as strings. start_state() makes the state,
 * apply_key() alters it and answers whether to redraw or quit, and advance() with
 * play_interval_ms() moves it on while playing. The drawing code writes the pan steps and the
 * fitted scale into the same state, so panning and zooming here depend on the last drawing. The
 * index is kept within the pictures by the functions that move it.
 */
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

const char* background_name(Background b) {
  switch (b) {
    case Background::Own: return "colour 0";
    case Background::Checkerboard: return "checkerboard";
    case Background::Black: return "black";
    case Background::White: return "white";
    case Background::Magenta: return "magenta";
  }
  // Reached only for a value that is none of the enumerators.
  return "";
}

// dx and dy are directions, -1, 0 or 1, and the step comes from the last drawing. It counts as at
// least 1, so a key still moves something before a step is set. No limit is applied here: drawing
// stores the pan as it was applied.
void pan(ViewState& s, int dx, int dy) {
  s.pan_x += dx * std::max(s.pan_step_x, 1);
  s.pan_y += dy * std::max(s.pan_step_y, 1);
}

// The scale as the status line gives it: x3, 1/2.
std::string scale_text(const ViewState& s) {
  std::string t = s.scale.down > 1 ? "1/" + std::to_string(s.scale.down) : "x" + std::to_string(s.scale.up);
  if (s.tall) t += " 4:3";
  return t;
}

}  // namespace

namespace {

// Pictures and animations (as opposed to sprite records): colour 0 is a real
// colour of theirs, and their frames are counted as frames.
constexpr int kUnsaidFrameMs = 100;

bool is_picture(Kind k) { return k == Kind::Pcx || k == Kind::Fli || k == Kind::Png || k == Kind::Apng || k == Kind::Gif; }

// The names end in a space because status_line() puts the number straight after them.
const char* unit_name(const Document& doc) {
  switch (doc.contents.kind) {
    case Kind::Pcx: return "picture ";
    case Kind::Png:
    case Kind::Apng:
    case Kind::Gif: return doc.contents.pictures.size() == 1 ? "picture " : "frame ";
    case Kind::Fli: return "frame ";
    default: return "record ";
  }
}

}  // namespace

// Sprite records start on the checkerboard, which shows where colour 0 is transparent; pictures
// keep colour 0 as their own.
ViewState start_state(const Document& doc, bool tall) {
  ViewState s;
  s.background = is_picture(doc.contents.kind) ? Background::Own : Background::Checkerboard;
  s.tall = tall;
  return s;
}

// Extended keys are handled apart from characters because a scan code and a character can have the
// same number.
Action apply_key(ViewState& s, const Document& doc, ViewKey key) {
  const std::size_t n = doc.contents.pictures.size();
  // With no pictures this is 0; n - 1 would wrap round to a huge index.
  const std::size_t last = n > 0 ? n - 1 : 0;
  if (key.extended) {
    switch (key.code) {
      // The index is unsigned, so it is tested before the subtraction. Stepping stops at both
      // ends, unlike advance(), which wraps.
      case scan::kLeft: s.index = s.index > 0 ? s.index - 1 : 0; break;
      case scan::kRight: s.index = std::min(s.index + 1, last); break;
      case scan::kHome: s.index = 0; break;
      case scan::kEnd: s.index = last; break;
      // With Ctrl or Alt the arrows move a picture larger than the window.
      case scan::kCtrlLeft: case scan::kAltLeft: pan(s, -1, 0); return Action::Redraw;
      case scan::kCtrlRight: case scan::kAltRight: pan(s, 1, 0); return Action::Redraw;
      case scan::kCtrlUp: case scan::kAltUp: pan(s, 0, -1); return Action::Redraw;
      case scan::kCtrlDown: case scan::kAltDown: pan(s, 0, 1); return Action::Redraw;
      default: return Action::None;
    }
    // Only the four stepping keys get here, since panning and unknown keys have returned. Stepping
    // by hand ends playing, even at an end where the index stays.
    s.playing = false;
    return Action::Redraw;
  }
  switch (key.code) {
    case 'q': case 'Q': case ascii::kEsc: return Action::Quit;
    // Playing starts only with more than one picture; with one, the flag stays false.
    case ascii::kSpace: s.playing = !s.playing && n > 1; return Action::Redraw;
    case 'c': case 'C': s.collision = !s.collision; return Action::Redraw;
    case 'b': case 'B':
      // Steps through the backgrounds and back to the first, which needs enumerators numbered from
      // 0 without gaps and kBackgrounds equal to their count.
      s.background = static_cast<Background>((static_cast<int>(s.background) + 1) % kBackgrounds);
      return Action::Redraw;
    // Zooming leaves the fitted mode but starts from the fitted scale, which the last drawing
    // stored in s.scale.
    case '+': case '=': s.fit = false, s.scale = larger(s.scale); return Action::Redraw;
    case '-': case '_': s.fit = false, s.scale = smaller(s.scale); return Action::Redraw;
    // s.scale is left alone here: the next drawing works out the fitted scale and stores it.
    case '0': s.fit = true, s.pan_x = s.pan_y = 0; return Action::Redraw;
    case 'h': pan(s, -1, 0); return Action::Redraw;
    case 'l': pan(s, 1, 0); return Action::Redraw;
    case 'k': pan(s, 0, -1); return Action::Redraw;
    case 'j': pan(s, 0, 1); return Action::Redraw;
    case 'a': case 'A': s.tall = !s.tall; return Action::Redraw;
    case '?': s.hints = !s.hints; return Action::Redraw;
    default: return Action::None;
  }
}

// Wraps from the last picture to the first, so playing loops. The test for 0 prevents a modulo by
// zero.
void advance(ViewState& s, const Document& doc) {
  const std::size_t n = doc.contents.pictures.size();
  if (n == 0) return;
  s.index = (s.index + 1) % n;
}

int play_interval_ms(const Document& doc, std::size_t index) {
  // A GIF's or APNG's frame says how long it shows; a delay of 0 is shown as
  // web browsers show it, for a tenth of a second.
  if (index < doc.contents.pictures.size() && doc.contents.kind != Kind::Fli && is_picture(doc.contents.kind)) {
    // An index past the end does not get here but falls through to the fixed interval at the
    // bottom.
    const int ms = doc.contents.pictures[index].duration_ms;
    return ms > 0 ? ms : kUnsaidFrameMs;
  }
  if (doc.contents.kind == Kind::Fli) {
    // The speed counts 1/70 s; a speed of 0 would spin: one tick then.
    const int speed = std::max(doc.contents.fli.speed, 1);
    // Whole milliseconds, rounded down: speed 5 gives 5000 / 70 = 71, speed 1 gives 14.
    return std::max(1, speed * 1000 / 70);
  }
  return kLibraryIntervalMs;
}

// Widths are counted in bytes, so a name with multi-byte characters takes up more of the room than
// it shows. The fields are gathered first, then thinned out, and the name gets what is left.
std::string status_line(const Document& doc, const ViewState& s, int cols) {
  const auto& pics = doc.contents.pictures;
  // The fields after the name, each after two spaces; the least needed are
  // left out first when even a short name leaves no room for them.
  struct Field {
    std::string text;
    int keep;  // higher: kept longer
  };
  std::vector<Field> fields;
  if (!pics.empty()) {
    // Clamped for the display only; the state keeps its index.
    const std::size_t index = std::min(s.index, pics.size() - 1);
    const Picture& p = pics[index];
    const bool sprites = doc.contents.kind == Kind::Library || doc.contents.kind == Kind::SpriteFile;
    fields.push_back({unit_name(doc) + std::to_string(index) + " of " + std::to_string(pics.size()), 9});
    // Sprite records give the size of their box, which can differ from that of their pixels.
    fields.push_back({std::to_string(sprites ? p.box_width : p.width) + "x" +
                          std::to_string(sprites ? p.box_height : p.height),
                      8});
    // The time and the byte count share one place in the line, and the time wins.
    if (p.duration_ms > 0) {
      fields.push_back({std::to_string(p.duration_ms) + " ms", 3});
    } else if (p.data_size > 0) {
      fields.push_back({std::to_string(p.data_size) + " bytes", 3});
    }
    if (sprites) {
      std::string c = p.has_collision ? "collision data" : "no collision data";
      if (s.collision && p.has_collision) c += " (shown)";
      fields.push_back({c, 5});
    }
    fields.push_back({scale_text(s), 4});
    fields.push_back({background_name(s.background), 6});
    if (s.playing) fields.push_back({"playing", 7});
  }
  if (doc.contents.damage) fields.push_back({"DAMAGED at byte " + std::to_string(doc.contents.damage->offset), 10});
  cols = std::max(cols, 0);
  constexpr std::size_t kShortestName = 12;
  // Counts the two spaces before each field, just as `rest` is put together below.
  auto length = [&] {
    std::size_t n = 0;
    for (const Field& f : fields) n += 2 + f.text.size();
    return n;
  };
  const std::size_t name_room = std::min(doc.name.size(), kShortestName);
  // Drops one field at a time and measures again, so no more go than needed. The order is time or
  // bytes, scale, collision, background, "playing", then the size.
  while (!fields.empty() && length() + name_room > static_cast<std::size_t>(cols)) {
    auto least = std::min_element(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.keep < b.keep; });
    if (least->keep >= 9) break;  // the number and the damage stay
    fields.erase(least);
  }
  std::string rest;
  for (const Field& f : fields) rest += "  " + f.text;
  // The name as much as fits, its end kept (the file's own name is there).
  std::string name = doc.name;
  // Compared before subtracting, as the unsigned difference would wrap when the fields alone are
  // too long.
  const std::size_t room = static_cast<std::size_t>(cols) > rest.size() ? static_cast<std::size_t>(cols) - rest.size() : 0;
  if (name.size() > room) {
    // With room for 10, a name of 16 bytes becomes "..." and its last 7. Below 4 there is no space
    // for the dots and a character, so the name goes altogether.
    name = room >= 4 ? "..." + name.substr(name.size() - (room - 3)) : std::string();
    // Not into the middle of a UTF-8 character.
    std::size_t cut = 3;
    while (name.size() > cut && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) name.erase(cut, 1);
  }
  std::string line = name + rest;
  // Needed only when the number and the damage alone are wider than the line; the name is empty by
  // then.
  if (static_cast<int>(line.size()) > cols) line.resize(static_cast<std::size_t>(cols));
  return line;
}

// The long text takes 110 columns and the short one 79, which just fits an 80-column window with
// its last column left free. Anything narrower cuts the short text at the end.
std::string hint_line(int cols) {
  static const std::string kLong =
      "Left/Right/Home/End record  Space play  + - 0 zoom  hjkl pan  a 4:3  b background  c collision  ? hide  q quit";
  static const std::string kShort = "<- -> step  Space play  +- zoom  hjkl pan  a 4:3  b backdrop  c extents  q quit";
  cols = std::max(cols, 0);
  if (kLong.size() <= static_cast<std::size_t>(cols)) return kLong;
  return kShort.substr(0, std::min(kShort.size(), static_cast<std::size_t>(cols)));
}

std::string terminal_colours_line(const host::terminal::EnvironmentHints& env) {
  std::string from;
  // The call also fills `from`, so it has to come before the line is put together.
  const host::terminal::PictureColours c = host::terminal::colours_from_environment(env, from);
  std::string line = std::string("terminal colours: ") + host::terminal::colours_name(c) + " (" + from + ")";
  if (c != host::terminal::PictureColours::Direct) line += ", 24-bit where the terminal names itself as taking it";
  return line + "\n";
}

std::string sixel(const std::vector<Rgb>& pixels, int width, int height) {
  // Too few pixels for the size would be read past their end, so the encoder gets empty data
  // instead.
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return host::terminal::encode_sixel_registers({}, width, height, {}, 1);
  }
  // Registers in order of first use.
  std::vector<Rgb> registers;
  // Also remembers colours that had to share a register, so the nearest one is searched once for
  // each distinct colour.
  std::unordered_map<std::uint32_t, int> register_of;
  std::vector<std::uint8_t> index(pixels.size());
  auto key = [](const Rgb& c) { return std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2]; };
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Rgb& c = pixels[i];
    auto it = register_of.find(key(c));
    if (it == register_of.end()) {
      int r = 0;
      // At most 256 registers, so that a register's number fits the 8-bit index. Colours met after
      // that borrow the nearest register, which favours those that appear first in the picture.
      if (registers.size() < 256) {
        r = static_cast<int>(registers.size());
        registers.push_back(c);
      } else {
        long best = -1;
        for (std::size_t k = 0; k < registers.size(); ++k) {
          long d = 0;
          for (int j = 0; j < 3; ++j) d += (long{c[j]} - registers[k][j]) * (long{c[j]} - registers[k][j]);
          // The smallest sum of squared differences wins, and the earlier register on a tie. For
          // red 10, a register with red 8 (distance 4) beats one with 13 (distance 9) when green
          // and blue agree.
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
    // Adding 127 before the division rounds to the nearest: 255 gives 100 and 128 gives 12927 /
    // 255 = 50.
    for (const std::uint8_t v : c) percent.push_back(static_cast<std::uint8_t>((v * 100 + 127) / 255));
  }
  return host::terminal::encode_sixel_registers(index, width, height, percent, 1);
}

}  // namespace ozview
