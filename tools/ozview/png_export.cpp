#include "tools/ozview/png_export.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "common/exit_codes.h"
#include "common/sprite_format.h"
#include "tools/ozview/png.h"

namespace ozview {

namespace {

constexpr std::size_t kPngWorkers = 8;
// How many pictures the workers may have compressed ahead of the file being
// written, per worker: enough that none waits for the writing thread, few enough
// that the compressed files do not pile up in memory.
constexpr std::size_t kAheadPerWorker = 2;

int fail(const std::string& message, int code) {
  std::fprintf(stderr, "ozview: %s\n", message.c_str());
  return code;
}

// While PNG files are written, a signal that ends the process takes their
// temporary files with it; the old files of those names stay as they were.
void on_ending_signal(int sig) {
  discard_unfinished_pngs();
  std::signal(sig, SIG_DFL);
  raise(sig);
}

class EndingSignalsDiscard {
 public:
  EndingSignalsDiscard() {
    struct sigaction sa{};
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &sa, &old_[i]);
  }
  ~EndingSignalsDiscard() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  EndingSignalsDiscard(const EndingSignalsDiscard&) = delete;
  EndingSignalsDiscard& operator=(const EndingSignalsDiscard&) = delete;

 private:
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  std::array<struct sigaction, 4> old_{};
};

// What one PNG file shows.
struct Image {
  int width = 0, height = 0;
  const std::uint8_t* pixels = nullptr;
  const Rgb8Palette* colours = nullptr;
};

// A worker's own buffers, used again from one picture to the next.
struct Scratch {
  Picture picture;
  std::vector<std::uint8_t> bytes;
};

// Image i, decoded into the worker's `scratch` where it must be: false when it
// cannot be had, and then neither it nor any after it is written.
using ImageSource = std::function<bool(std::size_t i, Scratch& scratch, Image& out)>;

// One picture as the workers hand it over.
struct Compressed {
  bool ready = false;
  bool available = false;  // the source gave the image
  std::vector<std::uint8_t> png;
  std::string error;       // why it could not be compressed
};

// The pictures 0..count-1 compressed by worker threads, taken one by one in
// order by the thread that writes them. The workers run at most a few pictures
// ahead of it, and none past the first picture its source cannot give. The
// signals that end the process are blocked on the workers, so that their
// handler runs on the writing thread, which makes and lists the files.
class CompressionQueue {
 public:
  CompressionQueue(std::size_t count, const ImageSource& source, std::size_t workers)
      : source_(source), slots_(count), limit_(count), ahead_(std::max<std::size_t>(workers, 1) * kAheadPerWorker) {
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    threads_.reserve(workers);
    for (std::size_t t = 0; t < workers; ++t) {
      try {
        threads_.emplace_back([this](std::stop_token stop) { work(stop); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the work runs on those there are
      }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (threads_.empty()) threads_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
  CompressionQueue(const CompressionQueue&) = delete;
  CompressionQueue& operator=(const CompressionQueue&) = delete;
  ~CompressionQueue() {
    for (std::jthread& t : threads_) t.request_stop();
    changed_.notify_all();
  }

  // Picture i, once compressed (i counts up from 0, each once).
  Compressed& take(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return slots_[i].ready; });
    return slots_[i];
  }
  // Done with picture i: its memory goes, and the workers may go on.
  void release(std::size_t i) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      slots_[i] = Compressed{true, slots_[i].available, {}, {}};
      taken_ = i + 1;
    }
    changed_.notify_all();
  }
  // From now on the pictures are only decoded, not compressed: a file failed,
  // and what is left to find out is where the source ends.
  void decode_only() {
    const std::lock_guard<std::mutex> lock(mutex_);
    decode_only_ = true;
  }

 private:
  void work(const std::stop_token& stop) {
    Scratch scratch;
    PngEncoder encoder;
    for (;;) {
      std::size_t i = 0;
      bool encode = true;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait(lock, stop, [&] { return next_ >= limit_ || next_ < taken_ + ahead_; })) return;
        if (next_ >= limit_) return;
        i = next_++;
        encode = !decode_only_;
      }
      Compressed c;
      Image image;
      c.available = source_(i, scratch, image);
      if (c.available && encode) {
        // An empty box has no pixels; PNG needs at least one: one transparent pixel.
        static constexpr std::uint8_t kTransparent = 0;
        c.error = image.width > 0 && image.height > 0
                      ? encoder.encode(image.width, image.height, image.pixels, *image.colours, c.png)
                      : encoder.encode(1, 1, &kTransparent, *image.colours, c.png);
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        c.ready = true;
        slots_[i] = std::move(c);
        // No picture after one that cannot be had is wanted; those already
        // taken are finished and not looked at.
        if (!slots_[i].available) limit_ = std::min(limit_, i + 1);
      }
      changed_.notify_all();
    }
  }

  const ImageSource& source_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Compressed> slots_;
  std::size_t next_ = 0;   // the next picture a worker takes
  std::size_t limit_;      // no worker takes a picture from here on
  std::size_t taken_ = 0;  // pictures the writing thread is done with
  std::size_t ahead_;
  bool decode_only_ = false;
  std::vector<std::jthread> threads_;  // last: they stop and are joined before the rest goes
};

// The files `targets` from `source`: compressed by several threads, written by
// this one in order, put in place once all are complete, up to the first image
// that cannot be had (its index in `available`). The first file that failed is
// the one reported, as a run one by one would.
int write_png_set(const std::string& dir, const std::vector<std::string>& targets, const ImageSource& source,
                  std::size_t& available, const PngWritten& written) {
  available = 0;
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(dir + ": no such directory", exit_codes::kCantCreate);
  }
  auto code_of = [](int e) { return e == ENOSPC || e == EIO || e == EDQUOT ? exit_codes::kIo : exit_codes::kCantCreate; };
  const EndingSignalsDiscard discard_on_signal;
  PngSet set(targets);
  std::string failure;
  int failure_code = exit_codes::kOk;
  {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    CompressionQueue queue(targets.size(), source,
                           std::min<std::size_t>({std::max<std::size_t>(targets.size(), 1), kPngWorkers, cores}));
    for (; available < targets.size(); ++available) {
      const std::size_t i = available;
      Compressed& c = queue.take(i);
      if (!c.available) break;
      if (failure.empty()) {
        if (!c.error.empty()) {
          failure = targets[i] + ": " + c.error, failure_code = exit_codes::kCantCreate;
        } else if (std::string error = set.write(i, c.png); !error.empty()) {
          failure = targets[i] + ": " + error, failure_code = code_of(errno);
        } else if (written) {
          written(i);
        }
        if (!failure.empty()) queue.decode_only();
      }
      queue.release(i);
    }
  }
  if (!failure.empty()) return fail(failure, failure_code);
  for (std::size_t i = 0; i < available; ++i) {
    int error_number = 0;
    std::string error = set.place(i, error_number);
    if (!error.empty() && failure.empty()) failure = std::move(error), failure_code = code_of(error_number);
  }
  if (!failure.empty()) return fail(failure, failure_code);
  return exit_codes::kOk;
}

// The records of a sprite file or library through `decode`.
using RecordDecoder = std::function<std::optional<Damage>(std::size_t i, Scratch& scratch)>;
int write_record_pngs(Document& doc, const RecordIndex& index, const RecordDecoder& decode, const std::string& dir,
                      const PngWritten& written) {
  const std::size_t n = index.offsets.size();
  doc.contents.kind = n == 1 && !index.damage ? Kind::SpriteFile : Kind::Library;
  std::vector<std::optional<Damage>> damage(n);
  auto source = [&](std::size_t i, Scratch& scratch, Image& out) {
    damage[i] = decode(i, scratch);
    if (damage[i]) return false;
    out = {scratch.picture.width, scratch.picture.height, scratch.picture.pixels.data(), &doc.palette};
    return true;
  };
  std::size_t available = 0;
  const int code = write_png_set(dir, png_names(dir, doc.stem, doc.contents.kind, n), source, available, written);
  doc.contents.damage = available < n ? damage[available] : index.damage;
  if (available < n && n == 1) doc.contents.kind = Kind::Library;
  return code;
}

}  // namespace

int write_pngs(const Document& doc, const std::string& dir, bool grid, const PngWritten& written) {
  const auto& pictures = doc.contents.pictures;
  std::vector<std::string> targets = png_names(dir, doc.stem, doc.contents.kind, pictures.size());
  if (grid && !pictures.empty()) targets.push_back(dir + "/" + doc.stem + "-grid.png");
  // The grid, the largest, goes first, so that it does not finish alone.
  const bool with_grid = targets.size() > pictures.size();
  std::vector<std::size_t> order;
  if (with_grid) order.push_back(pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) order.push_back(i);
  std::vector<std::string> ordered;
  for (const std::size_t i : order) ordered.push_back(targets[i]);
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
  return write_png_set(dir, ordered, source, available, written);
}

int write_record_pngs(Document& doc, std::span<const std::uint8_t> bytes, const std::string& dir,
                      const PngWritten& written) {
  const RecordIndex index = index_sprites(bytes);
  return write_record_pngs(
      doc, index,
      [&](std::size_t i, Scratch& scratch) { return read_sprite_record(bytes, index.offsets[i], scratch.picture); },
      dir, written);
}

int write_record_pngs(Document& doc, const SpriteFileOnDisk& file, const std::string& dir,
                      const PngWritten& written) {
  std::uint8_t header[sprite_format::kHeaderBytes];
  const RecordIndex index = index_sprites(
      [&](std::size_t at) {
        return std::span<const std::uint8_t>(header, file.read_at(header, std::min(sizeof header, file.size() - at), at));
      },
      file.size());
  return write_record_pngs(
      doc, index,
      [&](std::size_t i, Scratch& scratch) {
        const std::size_t at = index.offsets[i];
        scratch.bytes.resize(index.ends[i] - at);
        const std::size_t got = file.read_at(scratch.bytes.data(), scratch.bytes.size(), at);
        return read_sprite_record_at(std::span<const std::uint8_t>(scratch.bytes.data(), got), at, scratch.picture);
      },
      dir, written);
}

std::vector<std::string> png_names(const std::string& dir, const std::string& stem, Kind kind, std::size_t count) {
  std::vector<std::string> names;
  if (count == 0) return names;
  if (kind == Kind::SpriteFile || kind == Kind::Pcx) {
    names.push_back(dir + "/" + stem + ".png");
    return names;
  }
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
    if (!g.x.empty()) g.width += 1;
    g.x.push_back(g.width);
    g.width += std::max(p.width, 1);
    g.height = std::max(g.height, std::max(p.height, 1));
  }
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
