/*
 * Turns a document into PNG files by handing write_png_set a list of target paths and a callback
 * that worker threads call for image after image. The pixels come from pictures already decoded,
 * from records each worker reads and decodes itself, or from one animation reader that the workers
 * use in turn. An image handed over only points at its pixels and colours, so these stay in the
 * document, the grid or the worker's scratch until it is compressed. Records and animations put
 * what was found, damage included, into the document afterwards.
 */
#include "tools/ozview/png_export.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "common/exit_codes.h"
#include "common/sprite_format.h"
#include "engine/engine.h"
#include "tools/ozview/png_set.h"

namespace ozview {

namespace {

PngSetRequest request_for(const Document& doc, const PngTarget& to, std::vector<std::string> targets) {
  return PngSetRequest{to.dir, std::move(targets), to.source, doc.name};
}

}  // namespace

int write_pngs(const Document& doc, const PngTarget& to, bool grid, const PngWritten& written) {
  const auto& pictures = doc.contents.pictures;
  const std::string& dir = to.dir;
  std::vector<std::string> targets = png_names(dir, doc.stem, doc.contents.kind, pictures.size());
  if (grid && !pictures.empty()) targets.push_back(dir + "/" + doc.stem + "-grid.png");
  // The grid, the largest, goes first, so that it does not finish alone.
  const bool with_grid = targets.size() > pictures.size();
  // Three pictures and a grid give the order 3, 0, 1, 2. The callback maps its position back
  // through this list, and `written` is told positions in it, so 0 is then the grid.
  std::vector<std::size_t> order;
  if (with_grid) order.push_back(pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) order.push_back(i);
  std::vector<std::string> ordered;
  for (const std::size_t i : order) ordered.push_back(targets[i]);
  // Declared outside the callback because the image points into its pixels after the callback
  // returns. Only one position builds it, so it needs no lock.
  Grid g;
  auto source = [&](std::size_t k, Scratch&, Image& out) {
    const std::size_t i = order[k];
    if (i >= pictures.size()) {
      // The grid: one palette for all, the last picture's (an animation's colours
      // as they stand at its end).
      g = make_grid(doc.contents);
      out = {g.width, g.height, g.pixels.data(), &doc.colours_of(pictures.size() - 1)};
    } else {
      const Picture& p = pictures[i];
      out = {p.width, p.height, p.pixels.data(), &doc.colours_of(i)};
    }
    return true;
  };
  std::size_t available = 0;
  return write_png_set(request_for(doc, to, std::move(ordered)), source, available, written);
}

int write_record_pngs(Document& doc, const Input& input, const PngTarget& to, const PngWritten& written) {
  std::uint8_t header[sprite_format::kHeaderBytes];
  const RecordIndex index = index_sprites(
      [&](std::size_t at) {
        // Each read overwrites the same buffer, so a span holds only until the next read; a short
        // read gives a shorter span.
        return std::span<const std::uint8_t>(header, input.read_at(header, sizeof header, at));
      },
      input.size());
  const std::size_t n = index.offsets.size();
  // Set before the names are made, since png_names gives a lone undamaged record STEM.png and
  // numbers the rest.
  doc.contents.kind = n == 1 && !index.damage ? Kind::SpriteFile : Kind::Library;
  // One slot a record: each worker writes only the slot of the record it took, so no lock is
  // needed, and the slots are read once the workers have ended.
  std::vector<std::optional<Damage>> damage(n);
  auto source = [&](std::size_t i, Scratch& scratch, Image& out) {
    const std::size_t at = index.offsets[i];
    scratch.bytes.resize(index.ends[i] - at);
    const std::size_t got = input.read_at(scratch.bytes.data(), scratch.bytes.size(), at);
    damage[i] = read_sprite_record_at(std::span<const std::uint8_t>(scratch.bytes.data(), got), at, scratch.picture);
    if (damage[i]) return false;
    out = {scratch.picture.width, scratch.picture.height, scratch.picture.pixels.data(), &doc.palette};
    return true;
  };
  std::size_t available = 0;
  const int code = write_png_set(request_for(doc, to, png_names(to.dir, doc.stem, doc.contents.kind, n)), source,
                                 available, written);
  // With records 2 and 4 of six damaged, `available` is 2 and the damage of record 2 is kept,
  // whichever worker failed first. Damage from the index counts only if all records decoded.
  doc.contents.damage = available < n ? damage[available] : index.damage;
  if (available < n && n == 1) doc.contents.kind = Kind::Library;
  return code;
}

int write_fli_pngs(Document& doc, const Input& input, const PngTarget& to, const PngWritten& written) {
  FliReader reader([&input](std::uint8_t* at_to, std::size_t n, std::size_t at) { return input.read_at(at_to, n, at); },
                   input.size());
  doc.contents = reader.contents();
  if (doc.contents.damage) return exit_codes::kOk;
  const auto frames = static_cast<std::size_t>(doc.contents.fli.frames);
  // The frames are decoded in order, one at a time, each by the worker that
  // took it once the one before it is decoded.
  std::mutex mutex;
  std::condition_variable turn;
  std::size_t next = 0;
  bool ended = false;
  auto source = [&](std::size_t i, Scratch& scratch, Image& out) {
    std::unique_lock<std::mutex> lock(mutex);
    // Frames are handed out in rising order, so the one waited for is already with some worker.
    // `ended` frees the waiters when the reader stops early, as their turn would never come.
    turn.wait(lock, [&] { return next == i || ended; });
    if (!ended && !reader.next(scratch.picture)) ended = true;
    if (!ended) ++next;
    // Copied under the lock, because another worker may change `ended` once it is released.
    // Compression runs after the release, so only decoding is serial.
    const bool had = !ended;
    lock.unlock();
    // All are woken because each waits for a different frame; waking just one could pick the wrong
    // worker and leave the right one asleep.
    turn.notify_all();
    if (!had) return false;
    out = {kPageWidth, kPageHeight, scratch.picture.pixels.data(), &*scratch.picture.palette};
    return true;
  };
  std::size_t available = 0;
  const int code = write_png_set(request_for(doc, to, png_names(to.dir, doc.stem, Kind::Fli, frames)), source,
                                 available, written);
  // What the reader found past the frames written (the damage, the ring frame).
  Picture after;
  // The workers are gone by now, so the reader is used without the lock.
  if (!ended && available == frames) reader.next(after);
  doc.contents = reader.contents();
  return code;
}

std::vector<std::string> png_names(const std::string& dir, const std::string& stem, Kind kind, std::size_t count) {
  std::vector<std::string> names;
  if (count == 0) return names;
  if (kind == Kind::SpriteFile || kind == Kind::Pcx || (kind == Kind::Png && count == 1)) {
    names.push_back(dir + "/" + stem + ".png");
    return names;
  }
  // The width comes from the last number: 1000 pictures end at 999 and keep three digits, 1001 end
  // at 1000 and take four. Names therefore sort in picture order.
  const std::size_t digits = std::max<std::size_t>(3, std::to_string(count > 0 ? count - 1 : 0).size());
  for (std::size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    names.push_back(dir + "/" + stem + "-" + std::string(digits - n.size(), '0') + n + ".png");
  }
  return names;
}

Grid make_grid(const Contents& contents) {
  Grid g;
  for (const Picture& p : contents.pictures) {
    // One column parts neighbours, and an empty picture still takes one: widths 3, 0 and 2 start
    // at x 0, 4 and 6, in a grid 8 wide.
    if (!g.x.empty()) g.width += 1;
    g.x.push_back(g.width);
    g.width += std::max(p.width, 1);
    g.height = std::max(g.height, std::max(p.height, 1));
  }
  // Index 0 is written as transparent, so the gaps and the space below shorter pictures show
  // nothing.
  g.pixels.assign(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height), 0);
  for (std::size_t i = 0; i < contents.pictures.size(); ++i) {
    const Picture& p = contents.pictures[i];
    for (int y = 0; y < p.height; ++y) {
      std::memcpy(g.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) +
                      static_cast<std::size_t>(g.x[i]),
                  p.pixels.data() + static_cast<std::size_t>(y * p.width), static_cast<std::size_t>(p.width));
    }
  }
  return g;
}

}  // namespace ozview
