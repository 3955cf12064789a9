#include "tools/ozview/png_set.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "common/exit_codes.h"
#include "platform/ending_signals.h"
#include "platform/output_set.h"
#include "tools/ozview/png.h"

namespace ozview {

namespace {

constexpr std::size_t kPngWorkers = 8;

int fail(const std::string& message, int code) {
  std::fprintf(stderr, "ozview: %s\n", message.c_str());
  return code;
}

// A full disk or a failing one is a write error; the rest is a file that
// cannot be made.
int code_of(int error_number) {
  return error_number == ENOSPC || error_number == EIO || error_number == EDQUOT || error_number == EFBIG
             ? exit_codes::kIoErr
             : exit_codes::kCantCreate;
}

// The folder and the folders above it that are missing, as mkdir -p makes
// them: 0, or the errno value of the one that could not be made.
int make_folders(const std::string& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (const int e = make_folders(path.substr(0, slash)); e != 0) return e;
  }
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}


// While a set is written, the signals that end the process are held off every
// thread of it and read by a thread of their own. On one, that thread waits
// until no file is being made and no commit is under way (each such step holds
// `files()` shared), takes the set's files with hidden names away (those
// without a name go with the process), and ends the process as the signal
// would have. So no file can be made and not yet listed when the listed ones
// are taken, and a commit is whole before the run ends: all the old files or
// all the new ones.
class EndingSignalWatch {
 public:
  EndingSignalWatch() {
    const sigset_t ending = host::ending_signal_set();
    signals_ = ::signalfd(-1, &ending, SFD_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (signals_ >= 0 && wake_ >= 0) thread_ = std::jthread([this] { watch(); });
  }
  ~EndingSignalWatch() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    if (signals_ >= 0) ::close(signals_);
    if (wake_ >= 0) ::close(wake_);
  }
  EndingSignalWatch(const EndingSignalWatch&) = delete;
  EndingSignalWatch& operator=(const EndingSignalWatch&) = delete;

  std::shared_mutex& files() { return files_; }

 private:
  void watch() {
    pollfd fds[2] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      signalfd_siginfo info{};
      if ((fds[0].revents & POLLIN) == 0 || ::read(signals_, &info, sizeof info) != sizeof info) continue;
      const int sig = static_cast<int>(info.ssi_signo);
      const std::unique_lock<std::shared_mutex> no_file_steps(files_);
      host::discard_unfinished_outputs();
      std::signal(sig, SIG_DFL);
      sigset_t just_it;
      sigemptyset(&just_it);
      sigaddset(&just_it, sig);
      pthread_sigmask(SIG_UNBLOCK, &just_it, nullptr);
      raise(sig);
    }
  }

  const host::EndingSignalsHeld held_;  // first: the set's threads are made with them held
  int signals_ = -1, wake_ = -1;
  std::shared_mutex files_;
  std::jthread thread_;
};

// One file of the set.
struct Output {
  host::OutputFile file;
  bool available = false;  // the source gave its image
  bool complete = false;   // written whole, to be put in place
  std::string error;       // what went wrong before it could be placed
  int error_number = 0;
  std::latch done{1};  // counted down once a worker is through with it
};

// The set: the workers take the pictures in order, each decoding, compressing,
// making, writing and completing its file; the thread that runs the set tells
// of the complete files in order and finds where the source ends; then it
// commits the complete ones as one set.
class PngSetWriter {
 public:
  PngSetWriter(const PngSetRequest& request, const std::string& record, const ImageSource& source,
               EndingSignalWatch& watch)
      : request_(request), record_(record), source_(source), watch_(watch),
        outputs_(std::make_unique<Output[]>(request.targets.size())), limit_(request.targets.size()) {
    // Files without a name are held open until they are placed: at most half
    // of what the process may have open now; the others get a hidden name.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 64) {
      unnamed_left_ = static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur / 2, 1 << 20));
    }
  }

  // Writes the files; the complete ones join `set`, in order. The exit code.
  int run(const PngWritten& written, host::OutputSet& set) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t n_targets = request_.targets.size();
    const std::size_t workers = std::min<std::size_t>({std::max<std::size_t>(n_targets, 1), kPngWorkers, cores});
    {
      std::vector<std::jthread> threads;
      for (std::size_t t = 0; t < workers; ++t) {
        try {
          threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          break;  // no more threads to be had: the work runs on those there are
        }
      }
      if (threads.empty()) work();  // on this thread alone
      tell_complete(written);
    }
    const std::size_t n = available();
    for (std::size_t i = 0; i < n; ++i) {
      const Output& o = outputs_[i];
      if (!o.error.empty()) return fail(request_.targets[i] + ": " + o.error, code_of(o.error_number));
    }
    for (std::size_t i = 0; i < n; ++i) set.adopt(std::move(outputs_[i].file));
    return exit_codes::kOk;
  }

  // How many images the source gave before the first it could not.
  std::size_t available() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return limit_;
  }

 private:
  // Waits for the files in order and tells of each complete one, up to the
  // first image the source cannot give.
  void tell_complete(const PngWritten& written) {
    for (std::size_t i = 0; i < request_.targets.size(); ++i) {
      Output& o = outputs_[i];
      o.done.wait();
      if (!o.available) return;
      if (o.complete && written) written(i);
    }
  }

  // Takes the next picture until there is none: decodes and compresses it,
  // and makes, writes and completes its file.
  void work() {
    Scratch scratch;
    PngEncoder encoder;
    std::vector<std::uint8_t> png;
    int umask = -1;
    while (const std::optional<std::size_t> next = take_next()) {
      const std::size_t i = *next;
      Output& o = outputs_[i];
      Image image;
      o.available = source_(i, scratch, image);
      if (!o.available) {
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          limit_ = std::min(limit_, i);  // no picture after one that cannot be had is wanted
        }
        o.done.count_down();
        continue;
      }
      if (i <= first_failed()) {
        // An empty box has no pixels; PNG needs at least one: one transparent pixel.
        static constexpr std::uint8_t kTransparent = 0;
        const std::string error = image.width > 0 && image.height > 0
                                      ? encoder.encode(image.width, image.height, image.pixels, *image.colours, png)
                                      : encoder.encode(1, 1, &kTransparent, *image.colours, png);
        if (!error.empty()) {
          note_failure(o, i, error, ENOMEM);
        } else if (make_file(o, i, umask)) {
          if (o.file.write(png.data(), png.size()) && o.file.complete()) {
            o.complete = true;
          } else {
            note_failure(o, i, std::strerror(o.file.error()), o.file.error());
          }
        }
      }
      o.done.count_down();
    }
  }

  // Makes file i and records its input in it: false when it could not be made.
  bool make_file(Output& o, std::size_t i, int& umask) {
    host::OutputOptions options;
    options.keep_mode = false;  // a new file's permissions, as a PNG file of the run is new
    options.replace = host::Replace::Exchange;
    options.replace_links = true;  // a link in the folder is replaced, never followed out of it
    options.sync = false;          // a view of its input, made again at will
    options.umask_cache = &umask;
    // A new name: no name at all until the commit links it in. A file that
    // replaces one gets a hidden name (with this process's id, so that the
    // next run removes it if this one is killed): the commit swaps it with
    // the old file in one step, where an unnamed one would first need a link
    // to a name of its own.
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      options.unnamed_when_new = unnamed_left_ > 0;
      if (options.unnamed_when_new) --unnamed_left_;
    }
    const std::shared_lock<std::shared_mutex> step(watch_.files());
    const bool made = o.file.create(request_.targets[i], options);
    if (options.unnamed_when_new && (!made || !o.file.temp_path().empty())) {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++unnamed_left_;  // it has a name, or none was made: it holds nothing open until placed
    }
    if (!made) {
      note_failure(o, i, std::strerror(o.file.error()), o.file.error());
      return false;
    }
    // A file system that keeps no such attributes keeps none: the files are
    // still written, only not checked on the next run.
    if (::fsetxattr(o.file.fd(), kSourceAttribute, record_.data(), record_.size(), 0) != 0 && errno != ENOTSUP &&
        errno != EPERM) {
      const int e = errno;
      o.file.abandon();
      note_failure(o, i, std::strerror(e), e);
      return false;
    }
    return true;
  }

  // The next picture, counted up; none once the source has run out.
  std::optional<std::size_t> take_next() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (next_ >= limit_) return std::nullopt;
    return next_++;
  }

  std::size_t first_failed() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return first_failed_;
  }
  void note_failure(Output& o, std::size_t i, std::string error, int error_number) {
    o.error = std::move(error);
    o.error_number = error_number;
    const std::lock_guard<std::mutex> lock(mutex_);
    first_failed_ = std::min(first_failed_, i);
  }

  const PngSetRequest& request_;
  const std::string& record_;
  const ImageSource& source_;
  EndingSignalWatch& watch_;
  std::unique_ptr<Output[]> outputs_;
  mutable std::mutex mutex_;      // over the four below
  std::size_t unnamed_left_ = 0;  // files that may still be held open without a name
  std::size_t next_ = 0;          // the next picture a worker takes
  std::size_t limit_;             // the first picture the source cannot give
  std::size_t first_failed_ = static_cast<std::size_t>(-1);  // no file after it is made
};

// Refuses a run whose files would replace those of another input: the first
// such file, or nothing.
int check_sources(const PngSetRequest& request, const std::string& record) {
  for (const std::string& target : request.targets) {
    const std::string had = recorded_source(target);
    if (had.empty() || had == record) continue;
    return fail(target + ": made from " + had + " (as seen from " + request.dir + "), not from " +
                    request.source_shown + ": nothing written (give another --png folder, or remove the old files)",
                exit_codes::kCantCreate);
  }
  return exit_codes::kOk;
}

}  // namespace

std::string recorded_source(const std::string& png) {
  char value[PATH_MAX + 64];
  const ssize_t n = ::lgetxattr(png.c_str(), kSourceAttribute, value, sizeof value);
  return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string();
}

std::string source_record(const std::string& source, const std::string& dir) {
  if (source.empty() || source[0] != '/') return source;  // "-", or a member's record made already
  // Relative to the folder, component by component.
  const std::string from = real_path(dir);
  auto parts = [](const std::string& p) {
    std::vector<std::string> v;
    std::size_t at = 0;
    while (at < p.size()) {
      const std::size_t slash = p.find('/', at);
      const std::size_t end = slash == std::string::npos ? p.size() : slash;
      if (end > at) v.push_back(p.substr(at, end - at));
      at = end + 1;
    }
    return v;
  };
  const std::vector<std::string> a = parts(from), b = parts(source);
  std::size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string rel;
  for (std::size_t i = common; i < a.size(); ++i) rel += "../";
  for (std::size_t i = common; i < b.size(); ++i) rel += b[i] + (i + 1 < b.size() ? "/" : "");
  return rel.empty() ? "." : rel;
}

int write_png_set(const PngSetRequest& request, const ImageSource& source, std::size_t& available,
                  const PngWritten& written) {
  available = 0;
  if (request.targets.empty()) return exit_codes::kOk;
  if (const int e = make_folders(request.dir); e != 0) {
    return fail(request.dir + ": cannot make the folder: " + std::strerror(e), code_of(e));
  }
  host::OutputSetOptions set_options;
  set_options.sync = false;
  EndingSignalWatch watch;  // its files, and the set's, go before the watch ends
  host::OutputSet set(set_options);
  // The folder locked before anything in it is looked at: a run that wrote
  // into it meanwhile is whole by then.
  if (!set.lock_folder_of(request.targets.front())) return fail(set.error_text(), code_of(set.error()));
  const std::string record = source_record(request.source, request.dir);
  if (const int code = check_sources(request, record); code != exit_codes::kOk) return code;
  int code = exit_codes::kOk;
  {
    PngSetWriter writer(request, record, source, watch);
    code = writer.run(written, set);
    available = writer.available();
  }
  if (code != exit_codes::kOk) return code;
  const std::shared_lock<std::shared_mutex> committing(watch.files());
  if (!set.commit()) return fail(set.error_text(), code_of(set.error()));
  return exit_codes::kOk;
}

std::string real_path(const std::string& path) {
  char* p = ::realpath(path.c_str(), nullptr);
  if (p == nullptr) return path;
  std::string s(p);
  std::free(p);
  return s;
}

}  // namespace ozview
