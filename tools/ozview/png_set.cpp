#include "tools/ozview/png_set.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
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
#include "platform/output_file.h"
#include "tools/ozview/png.h"

namespace ozview {

namespace {

constexpr std::size_t kPngWorkers = 8;

int fail(const std::string& message, int code) {
  std::fprintf(stderr, "ozview: %s\n", message.c_str());
  return code;
}

int code_of(int error_number) {
  return error_number == ENOSPC || error_number == EIO || error_number == EDQUOT ? exit_codes::kIoErr
                                                                                  : exit_codes::kCantCreate;
}

// While a set is written, the signals that end the process are held off every
// thread of it and read by a thread of their own. On one, that thread waits
// until no file is being made or put in place (each such step holds `files()`
// shared), takes the set's hidden temporary files away (those without a name go
// with the process), and ends the process as the signal would have. So no file
// can be made and not yet listed when the listed ones are taken.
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
  // A directory of its name: reported when the files are placed, as a rename
  // over it would fail, and the others are still placed.
  bool directory_in_the_way = false;
  int place_error = 0;  // why it could not be placed
  std::latch done{1};   // counted down once a worker is through with it
};

// The set: the workers take the pictures in order, each decoding, compressing,
// making, writing and completing its file; the thread that runs the set tells
// of the complete files in order and finds where the source ends; then it and
// the workers put the files in place.
class PngSetWriter {
 public:
  PngSetWriter(const std::vector<std::string>& targets, const ImageSource& source, EndingSignalWatch& watch)
      : targets_(targets), source_(source), watch_(watch), outputs_(std::make_unique<Output[]>(targets.size())),
        limit_(targets.size()) {
    // Files without a name are held open until they are placed: at most half of
    // what the process may have open; the others get a hidden name.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 64) {
      unnamed_left_ = static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur / 2, 1 << 20));
    }
  }

  // Writes the files and puts them in place: the exit code.
  int run(const PngWritten& written) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>({std::max<std::size_t>(targets_.size(), 1), kPngWorkers, cores});
    {
      std::vector<std::jthread> threads;
      for (std::size_t t = 0; t < workers; ++t) {
        try {
          threads.emplace_back([this] {
            work();
            placing_.wait();
            place_files();
          });
        } catch (const std::system_error&) {
          break;  // no more threads to be had: the work runs on those there are
        }
      }
      if (threads.empty()) work();  // on this thread alone
      tell_complete(written);
      // Placed only when every file the source gives is complete; else the
      // first that failed is the one reported.
      const std::size_t n = available();
      for (failed_ = 0; failed_ < n && outputs_[failed_].error.empty(); ++failed_) {
      }
      to_place_ = failed_ < n ? 0 : n;
      placing_.count_down();
      place_files();
    }
    const std::size_t n = available();
    if (failed_ < n) return fail(targets_[failed_] + ": " + outputs_[failed_].error, code_of(outputs_[failed_].error_number));
    for (std::size_t i = 0; i < n; ++i) {
      const int e = outputs_[i].place_error;
      if (e != 0) return fail(targets_[i] + ": " + std::strerror(e), code_of(e));
    }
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
    for (std::size_t i = 0; i < targets_.size(); ++i) {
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
    while (const std::optional<std::size_t> next = take_next(next_, limit_)) {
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

  // Makes file i: false when it could not be made (a directory of its name is
  // noted for when the files are placed).
  bool make_file(Output& o, std::size_t i, int& umask) {
    host::OutputOptions options;
    options.keep_mode = false;  // a new file's permissions, as a PNG file of the run is new
    options.replace = host::Replace::Exchange;
    options.umask_cache = &umask;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      options.unnamed_when_new = unnamed_left_ > 0;
      if (options.unnamed_when_new) --unnamed_left_;
    }
    bool made = false;
    {
      const std::shared_lock<std::shared_mutex> step(watch_.files());
      made = o.file.create(targets_[i], options);
    }
    if (options.unnamed_when_new && (!made || !o.file.temp_path().empty())) {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++unnamed_left_;  // it has a name, or none was made: it holds nothing open until placed
    }
    if (made) return true;
    if (o.file.error() == EISDIR) {
      o.directory_in_the_way = true;
    } else {
      note_failure(o, i, std::strerror(o.file.error()), o.file.error());
    }
    return false;
  }

  // The next number of `counter` below `end`, counted up; none once there is none.
  std::optional<std::size_t> take_next(std::size_t& counter, const std::size_t& end) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (counter >= end) return std::nullopt;
    return counter++;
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

  // Puts the files in place, each thread taking the next.
  void place_files() {
    while (const std::optional<std::size_t> next = take_next(next_place_, to_place_)) {
      Output& o = outputs_[*next];
      if (o.directory_in_the_way) {
        o.place_error = EISDIR;
        continue;
      }
      const std::shared_lock<std::shared_mutex> step(watch_.files());
      o.place_error = o.file.place() ? 0 : o.file.error();
    }
  }

  const std::vector<std::string>& targets_;
  const ImageSource& source_;
  EndingSignalWatch& watch_;
  std::unique_ptr<Output[]> outputs_;
  mutable std::mutex mutex_;      // over the five below
  std::size_t unnamed_left_ = 0;  // files that may still be held open without a name
  std::size_t next_ = 0;          // the next picture a worker takes
  std::size_t limit_;             // the first picture the source cannot give
  std::size_t first_failed_ = static_cast<std::size_t>(-1);  // no file after it is made
  std::size_t next_place_ = 0;                               // the next file a thread places
  std::size_t failed_ = 0;    // the first file that failed before it could be placed
  std::size_t to_place_ = 0;  // how many files are placed: all, or none after a failure
  std::latch placing_{1};     // counted down once to_place_ is known
};

}  // namespace

int write_png_set(const std::string& dir, const std::vector<std::string>& targets, const ImageSource& source,
                  std::size_t& available, const PngWritten& written) {
  available = 0;
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(dir + ": no such directory", exit_codes::kCantCreate);
  }
  EndingSignalWatch watch;  // before the set: its files go before the watch ends
  PngSetWriter set(targets, source, watch);
  const int code = set.run(written);
  available = set.available();
  return code;
}

}  // namespace ozview
