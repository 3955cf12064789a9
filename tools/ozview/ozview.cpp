#include "tools/ozview/ozview.h"

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "common/exit_codes.h"
#include "common/sprite_format.h"
#include "engine/engine.h"
#include "platform/codepage.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/program.h"
#include "tools/cli/cli.h"
#include "tools/ozview/png.h"

namespace ozview {

namespace {

constexpr cli::Program kProgram = {
    "ozview",
    "ozview [-p PALETTE] [-m MEMBER] FILE\n"
    "ozview [-p PALETTE] [-m MEMBER] --png DIR [--grid] FILE\n"
    "ozview --info [-p PALETTE] [-m MEMBER] FILE\n"
    "ozview -h | --help | --version",
    "",
};

constexpr char kHelp[] =
    "Usage: ozview [-p PALETTE] [-m MEMBER] FILE\n"
    "       ozview [-p PALETTE] [-m MEMBER] --png DIR [--grid] FILE\n"
    "       ozview --info [-p PALETTE] [-m MEMBER] FILE\n"
    "       ozview -h | --help | --version\n"
    "Shows a sprite file (.OZS), a sprite library (.ozl), a PCX picture or an FLI\n"
    "animation, told apart by its content: in the terminal, as PNG files, or as text.\n"
    "\n"
    "  -p, --palette=PALETTE  colours of sprites: a 768-byte palette file (.pal);\n"
    "                         else the .pal of the same stem beside FILE, else the\n"
    "                         standard VGA palette of mode 13h\n"
    "  -m, --member=MEMBER    take MEMBER from FILE, a WAD archive\n"
    "      --png=DIR          write DIR/STEM.png, or DIR/STEM-000.png ... one per\n"
    "                         record or frame (indexed, colour 0 transparent)\n"
    "      --grid             with --png, also DIR/STEM-grid.png: all side by side\n"
    "      --info             one line per record or frame, and the file's header\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "Keys: Left/Right/Home/End move, Space plays, c collision extents,\n"
    "b background, q or Esc quits.\n"
    "\n"
    "Exit: 0 done, 64 usage, 65 damaged or unknown input (what could be read\n"
    "before the damage is still shown or written), 66 input missing, 73 an output\n"
    "cannot be created, 74 an output cannot be written, 130 Ctrl+C.\n"
    "See ozview(1).\n";

std::optional<std::vector<std::uint8_t>> slurp(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = "is a directory";
    return std::nullopt;
  }
  // A byte more than the file holds, so that its end is seen without growing
  // the buffer (which would copy the whole file once more).
  std::vector<std::uint8_t> bytes(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 0);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(std::max<std::size_t>(bytes.size() * 2, 4096));  // grown, or not regular
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

// A member of a WAD archive, found by the engine's lookup on a machine of its
// own: the lookup's directory is the archive's. A lookup that fails ends that
// machine's program (error 2), not this one.
struct Lookup {
  std::string archive, member;
  std::vector<std::uint8_t> bytes;
  bool found = false;
};
Lookup* g_lookup = nullptr;

void lookup_main() {
  Lookup& l = *g_lookup;
  kt_usewad(l.archive);
  host::dos::File f;
  const std::int32_t size = kt_searchinwad(f, l.member);
  if (size > 0) {
    l.bytes.resize(static_cast<std::size_t>(size));
    l.bytes.resize(host::dos::block_read(f, l.bytes.data(), l.bytes.size()));
  }
  host::dos::close(f);
  (void)host::dos::io_result();  // a member cut short by the archive's end is still read
  l.found = true;
}

std::string dir_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
std::string base_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string stem_of(const std::string& name) {
  const std::string base = base_of(name);
  const auto dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::optional<std::vector<std::uint8_t>> read_member(const std::string& archive, const std::string& member) {
  if (member.find('/') != std::string::npos) return std::nullopt;
  // The names as the file services take them: in the code page (the shell's
  // UTF-8 converted; a name the code page cannot spell is not found).
  Lookup l{host::utf8_to_codepage(base_of(archive), 437).value_or(base_of(archive)),
           host::utf8_to_codepage(member, 437).value_or(member), {}, false};
  host::Machine m;
  m.dos.cwd = dir_of(archive);
  g_lookup = &l;
  const int code = host::run_program(m, lookup_main);
  g_lookup = nullptr;
  if (code != 0 || !l.found) return std::nullopt;
  return std::move(l.bytes);
}

// The palette file of the same stem beside a file: STEM.pal in any case.
std::optional<std::string> palette_beside(const std::string& path) {
  const std::string dir = dir_of(path), stem = stem_of(path);
  const std::string want = host::dos::upper_ascii(stem + ".pal");
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> found;
  while (dirent* e = readdir(d)) {
    if (host::dos::upper_ascii(e->d_name) == want) found.emplace_back(e->d_name);
  }
  closedir(d);
  if (found.empty()) return std::nullopt;
  // The exact spelling first, then the first in byte order, as names are found elsewhere.
  std::sort(found.begin(), found.end());
  auto exact = std::find(found.begin(), found.end(), stem + ".pal");
  return (dir == "." && path.find('/') == std::string::npos ? "" : dir + "/") + (exact != found.end() ? *exact : found[0]);
}

int fail(const std::string& message, int code) {
  std::fprintf(stderr, "ozview: %s\n", message.c_str());
  return code;
}

std::string damage_text(const Document& doc) {
  const Damage& d = *doc.contents.damage;
  return doc.name + ": at byte " + std::to_string(d.offset) + ": " + d.what;
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::SpriteFile: return "sprite file";
    case Kind::Library: return "sprite library";
    case Kind::Pcx: return "PCX picture";
    case Kind::Fli: return "FLI animation";
    case Kind::Unknown: break;
  }
  return "unknown";
}

constexpr std::size_t kPngWorkers = 8;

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

// Helper threads that run one job together with the thread that gives it. They
// start it together once all are made: making a thread maps its stack, which
// waits for the page faults of the threads already at work. The signals that end
// the process are left to the giving thread, so that a helper is never stopped
// between making a named temporary file and listing it.
class Helpers {
 public:
  explicit Helpers(std::size_t count) {
    threads_.reserve(count);
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    for (std::size_t t = 0; t < count; ++t) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the job runs on those there are
      }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~Helpers() { finish(kQuit); }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  // How many helpers there are (fewer than asked for when the system had no
  // more threads to give).
  std::size_t count() const { return threads_.size(); }
  // `job` on every helper and on this thread; returns when all are done.
  void run(const std::function<void()>& job) {
    job_ = &job;
    state_.store(kGo);
    state_.notify_all();
    job();
    finish(kGo);
  }

 private:
  static constexpr int kWait = 0, kGo = 1, kQuit = 2;
  void serve() {
    state_.wait(kWait);
    if (state_.load() == kGo) (*job_)();
  }
  void finish(int state) {
    int expected = kWait;
    state_.compare_exchange_strong(expected, state);
    state_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  std::atomic<int> state_{kWait};
  const std::function<void()>* job_ = nullptr;
  std::vector<std::thread> threads_;
};

// What one PNG file shows.
struct Image {
  int width = 0, height = 0;
  const std::uint8_t* pixels = nullptr;
  const Rgb8Palette* colours = nullptr;
};

// Image i, decoded into `scratch` (the calling thread's own) where it must be:
// false when it cannot be had, and then neither it nor any after it is written.
using ImageSource = std::function<bool(std::size_t i, Picture& scratch, Image& out)>;

// The files `targets` from `source`: written at once by several threads, put in
// place once all are complete, up to the first image that cannot be had (its
// index in `available`). Errors are reported for the first file that failed, as a
// run one by one would.
int write_png_set(const std::string& dir, const std::vector<std::string>& targets, const ImageSource& source,
                  std::size_t& available) {
  available = 0;
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(dir + ": no such directory", exit_codes::kCantCreate);
  const EndingSignalsDiscard discard_on_signal;
  auto code_of = [](int e) { return e == ENOSPC || e == EIO || e == EDQUOT ? exit_codes::kIo : exit_codes::kCantCreate; };
  PngSet set(targets);
  std::vector<std::string> errors(targets.size());
  std::vector<int> codes(targets.size(), 0);
  std::atomic<std::size_t> limit{targets.size()};
  std::atomic<std::size_t> next{0};
  // Each picture's compression takes memory and gives it back: kept by the
  // allocator, not returned to the system (and mapped in again, with every
  // processor told, for the next picture).
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>({std::max<std::size_t>(targets.size(), 1), kPngWorkers, cores});
  // Every thread compresses and writes; once all are through and none failed,
  // all put the files in place, each taking the next, and the first file that
  // could not be placed is the one reported.
  std::atomic<std::size_t> compressing{0};
  std::atomic<bool> checked{false};
  std::atomic<std::size_t> next_place{0};
  std::size_t to_place = 0;
  std::mutex failing;
  std::size_t failed_at = targets.size();
  std::string failure;
  int failure_code = exit_codes::kOk;
  const auto this_thread = std::this_thread::get_id();
  const std::function<void()> work = [&] {
    Picture scratch;
    for (std::size_t i = next++; i < targets.size(); i = next++) {
      if (i >= limit.load()) continue;
      Image image;
      if (!source(i, scratch, image)) {
        for (std::size_t l = limit.load(); i < l && !limit.compare_exchange_weak(l, i);) {
        }
        continue;
      }
      // An empty box has no pixels; PNG needs at least one: one transparent pixel.
      static constexpr std::uint8_t kTransparent = 0;
      errors[i] = image.width > 0 && image.height > 0
                      ? set.write(i, image.width, image.height, image.pixels, *image.colours)
                      : set.write(i, 1, 1, &kTransparent, *image.colours);
      if (!errors[i].empty()) codes[i] = code_of(errno);
    }
    if (compressing.fetch_sub(1) == 1) compressing.notify_all();
    if (std::this_thread::get_id() == this_thread) {
      for (std::size_t c = compressing.load(); c != 0; c = compressing.load()) compressing.wait(c);
      available = limit.load();
      to_place = available;
      for (std::size_t i = 0; i < available; ++i) {
        if (!errors[i].empty()) {
          failure = targets[i] + ": " + errors[i], failure_code = codes[i];
          to_place = 0;
          break;
        }
      }
      checked.store(true);
      checked.notify_all();
    } else {
      checked.wait(false);
    }
    for (std::size_t i = next_place++; i < to_place; i = next_place++) {
      int error_number = 0;
      std::string error = set.place(i, error_number);
      if (error.empty()) continue;
      const std::lock_guard<std::mutex> hold(failing);
      if (i < failed_at) failed_at = i, failure = std::move(error), failure_code = code_of(error_number);
    }
  };
  Helpers helpers(threads - 1);
  compressing.store(helpers.count() + 1);
  helpers.run(work);
  if (!failure.empty()) return fail(failure, failure_code);
  return exit_codes::kOk;
}

// The pictures of a document read whole, and the grid.
int write_pngs(const Document& doc, const std::string& dir, bool grid) {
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
  auto source = [&](std::size_t k, Picture&, Image& out) {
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
  return write_png_set(dir, ordered, source, available);
}

// A sprite file or library left on disk: its records are read by the threads
// that decode them, so that the run does not wait for the whole file first.
struct SpriteFileOnDisk {
  int fd = -1;
  std::size_t size = 0;
  SpriteFileOnDisk() = default;
  SpriteFileOnDisk(const SpriteFileOnDisk&) = delete;
  SpriteFileOnDisk& operator=(const SpriteFileOnDisk&) = delete;
  ~SpriteFileOnDisk() {
    if (fd >= 0) ::close(fd);
  }
};

// All of `n` bytes at `at`, or as many as there are: how many.
std::size_t read_at(int fd, std::uint8_t* to, std::size_t n, std::size_t at) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, to + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// The file at `path` when it is a regular file that begins as a sprite record
// does; else nothing (and the file is read whole, as any other).
std::unique_ptr<SpriteFileOnDisk> sprite_file_on_disk(const std::string& path) {
  auto f = std::make_unique<SpriteFileOnDisk>();
  f->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (f->fd < 0 || ::fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  std::uint8_t start[sprite_format::kMagic.size()] = {};
  const std::size_t got = read_at(f->fd, start, sizeof start, 0);
  if (identify(std::span<const std::uint8_t>(start, got)) != Kind::Library) return nullptr;
  f->size = static_cast<std::size_t>(st.st_size);
  return f;
}

// The records of a sprite file or library, each decoded by the thread that
// compresses it; the first damaged record and those after it are not written,
// and the damage goes into the document as a reading would put it.
using RecordDecoder = std::function<std::optional<Damage>(std::size_t i, Picture& out)>;
int write_record_pngs(Document& doc, const RecordIndex& index, const RecordDecoder& decode, const std::string& dir) {
  const std::size_t n = index.offsets.size();
  doc.contents.kind = n == 1 && !index.damage ? Kind::SpriteFile : Kind::Library;
  std::vector<std::optional<Damage>> damage(n);
  auto source = [&](std::size_t i, Picture& scratch, Image& out) {
    damage[i] = decode(i, scratch);
    if (damage[i]) return false;
    out = {scratch.width, scratch.height, scratch.pixels.data(), &doc.palette};
    return true;
  };
  std::size_t available = 0;
  const int code = write_png_set(dir, png_names(dir, doc.stem, doc.contents.kind, n), source, available);
  doc.contents.damage = available < n ? damage[available] : index.damage;
  if (available < n && n == 1) doc.contents.kind = Kind::Library;
  return code;
}

int write_record_pngs(Document& doc, std::span<const std::uint8_t> bytes, const std::string& dir) {
  const RecordIndex index = index_sprites(bytes);
  return write_record_pngs(
      doc, index, [&](std::size_t i, Picture& out) { return read_sprite_record(bytes, index.offsets[i], out); }, dir);
}

int write_record_pngs(Document& doc, const SpriteFileOnDisk& file, const std::string& dir) {
  std::uint8_t header[sprite_format::kHeaderBytes];
  const RecordIndex index = index_sprites(
      [&](std::size_t at) {
        return std::span<const std::uint8_t>(header, read_at(file.fd, header, std::min(sizeof header, file.size - at), at));
      },
      file.size);
  return write_record_pngs(
      doc, index,
      [&](std::size_t i, Picture& out) {
        thread_local std::vector<std::uint8_t> record;
        const std::size_t at = index.offsets[i];
        record.resize(index.ends[i] - at);
        const std::size_t got = read_at(file.fd, record.data(), record.size(), at);
        return read_sprite_record_at(std::span<const std::uint8_t>(record.data(), got), at, out);
      },
      dir);
}

}  // namespace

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

std::string describe(const Document& doc) {
  std::ostringstream out;
  const Contents& c = doc.contents;
  out << doc.name << ": " << kind_name(c.kind);
  switch (c.kind) {
    case Kind::SpriteFile:
    case Kind::Library:
      out << ", " << c.pictures.size() << (c.pictures.size() == 1 ? " record" : " records") << ", colours from "
          << doc.palette_from << "\n";
      out << "record  offset  width height collision  data opaque\n";
      for (std::size_t i = 0; i < c.pictures.size(); ++i) {
        const Picture& p = c.pictures[i];
        char line[96];
        std::snprintf(line, sizeof line, "%6zu %7zu %6d %6d %9d %5d %6d\n", i, p.offset, p.box_width, p.box_height,
                      p.collision_size, p.data_size, p.opaque);
        out << line;
      }
      break;
    case Kind::Pcx: {
      const PcxHeader& h = c.pcx;
      out << "\n";
      out << "manufacturer " << h.manufacturer << ", version " << h.version << ", encoding " << h.encoding
          << ", bits per pixel " << h.bits_per_pixel << ", planes " << h.planes << "\n";
      out << "window " << h.xmin << "," << h.ymin << " to " << h.xmax << "," << h.ymax << " ("
          << (h.xmax - h.xmin + 1) << "x" << (h.ymax - h.ymin + 1) << "), " << h.hdpi << "x" << h.vdpi
          << " dpi, bytes per line " << h.bytes_per_line << ", palette info " << h.palette_info << "\n";
      out << "palette marker ";
      if (h.palette_marker < 0) {
        out << "missing";
      } else {
        char m[16];
        std::snprintf(m, sizeof m, "%02Xh", h.palette_marker & 0xFF);
        out << m;
      }
      out << "; decoded as the engine loads it: 320x200";
      if (!c.pictures.empty()) out << ", " << c.pictures[0].opaque << " pixels not colour 0";
      out << "\n";
      break;
    }
    case Kind::Fli: {
      const FliHeader& h = c.fli;
      out << "\n";
      out << "frames " << h.frames << " (and the ring frame), speed " << h.speed << " (1/70 s), " << h.width << "x"
          << h.height << ", depth " << h.depth << ", flags " << h.flags << "\n";
      out << "chunk types:";
      for (const auto& [type, n] : h.chunk_types) out << " " << type << " (" << n << "x)";
      out << "\n";
      out << " frame  offset   size opaque\n";
      for (std::size_t i = 0; i < c.pictures.size(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%6zu %7zu %6d %6d\n", i, c.pictures[i].offset, c.pictures[i].data_size, c.pictures[i].opaque);
        out << line;
      }
      break;
    }
    case Kind::Unknown: out << "\n"; break;
  }
  return out.str();
}

int run(int argc, char** argv, ViewFunction view) {
  enum { kPng = 256, kGrid, kInfo, kVersion };
  static const option longopts[] = {
      {"palette", required_argument, nullptr, 'p'}, {"member", required_argument, nullptr, 'm'},
      {"png", required_argument, nullptr, kPng},    {"grid", no_argument, nullptr, kGrid},
      {"info", no_argument, nullptr, kInfo},        {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},  {nullptr, 0, nullptr, 0}};
  std::string palette_path, member, png_dir;
  bool have_palette = false, have_member = false, have_png = false, grid = false, info = false;
  optind = 0;  // getopt starts afresh on every call (tests run the program many times)
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "+:p:m:h", longopts, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'p': palette_path = optarg, have_palette = true; break;
      case 'm': member = optarg, have_member = true; break;
      case kPng: png_dir = optarg, have_png = true; break;
      case kGrid: grid = true; break;
      case kInfo: info = true; break;
      case 'h': std::fputs(kHelp, stdout); return exit_codes::kOk;
      case kVersion: return cli::version(kProgram);
      default: return cli::bad_option(kProgram, c, argv[optind - 1]);
    }
  }
  auto usage = [](const std::string& why) { return cli::usage_error(kProgram, why); };
  if (optind >= argc) return usage("no FILE given");
  if (argc - optind > 1) return usage("one FILE only");
  if (info && have_png) return usage("--info and --png do not go together");
  if (grid && !have_png) return usage("--grid goes with --png");
  if (have_member && member.empty()) return usage("-m needs a member name");
  if (have_png && png_dir.empty()) return usage("--png needs a directory");
  const std::string file = argv[optind];

  Document doc;
  std::string error;
  std::optional<std::vector<std::uint8_t>> bytes;
  std::unique_ptr<SpriteFileOnDisk> on_disk;
  if (have_member) {
    doc.name = file + "(" + host::dos::upper_ascii(member) + ")";
    doc.stem = stem_of(member);
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return fail(file + ": " + std::strerror(errno), exit_codes::kNoInput);
    if (!S_ISREG(st.st_mode)) return fail(file + ": not a regular file", exit_codes::kNoInput);
    bytes = read_member(file, member);
    if (!bytes) return fail(file + ": no member " + host::dos::upper_ascii(member) + " in the archive", exit_codes::kNoInput);
  } else {
    doc.name = file;
    doc.stem = stem_of(file);
    // PNG files of sprite records are decoded as they are compressed; the rest
    // is read whole first.
    if (have_png && !grid) on_disk = sprite_file_on_disk(file);
    if (!on_disk) {
      bytes = slurp(file, error);
      if (!bytes) return fail(file + ": " + error, exit_codes::kNoInput);
    }
  }
  const bool records_to_png = have_png && !grid && (on_disk || identify(*bytes) == Kind::Library);
  if (!records_to_png) doc.contents = read_any(*bytes);

  // The colours of sprite records.
  doc.palette = vga_palette();
  doc.palette_from = "the standard VGA palette";
  std::optional<std::vector<std::uint8_t>> pal;
  std::string pal_name;
  if (have_palette) {
    pal_name = palette_path;
    pal = slurp(palette_path, error);
    if (!pal) return fail(palette_path + ": " + error, exit_codes::kNoInput);
  } else if (have_member) {
    const std::string pal_member = stem_of(member) + ".PAL";
    pal = read_member(file, pal_member);
    pal_name = file + "(" + host::dos::upper_ascii(pal_member) + ")";
  } else if (auto beside = palette_beside(file)) {
    pal_name = *beside;
    pal = slurp(*beside, error);
  }
  if (pal) {
    if (pal->size() != 768) {
      return fail(pal_name + ": a palette file holds 768 bytes, this one " + std::to_string(pal->size()), exit_codes::kData);
    }
    doc.palette = from_6bit(std::span<const std::uint8_t, 768>(pal->data(), 768));
    doc.palette_from = pal_name;
  }

  int code = exit_codes::kOk;
  if (info) {
    std::fputs(describe(doc).c_str(), stdout);
  } else if (records_to_png) {
    code = on_disk ? write_record_pngs(doc, *on_disk, png_dir) : write_record_pngs(doc, *bytes, png_dir);
  } else if (have_png) {
    code = write_pngs(doc, png_dir, grid);
  } else if (!doc.contents.pictures.empty()) {
    code = view(doc);
  }
  if (doc.contents.damage) {
    std::fprintf(stderr, "ozview: %s\n", damage_text(doc).c_str());
    if (code == exit_codes::kOk) code = exit_codes::kData;
  }
  std::fflush(stdout);
  return code;
}

}  // namespace ozview
