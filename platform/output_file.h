// An output that is never seen half written: the new file is made in the target's
// directory without a name (or under a hidden temporary name beside the target),
// written, completed, and only then placed under the target's name in one step.
// Until it is placed, the old file of that name (if any) is exactly as it was;
// an output abandoned (by abandon(), the destructor, a failed step, the end of the
// process by a signal) leaves no file behind.
//
//   state     what is on the disk                             fd          next step
//   Idle      nothing of this output                          -1          create() -> Open
//   Open      the new file: unnamed, or under a hidden name    open        write(), complete()
//             beside the target (in the registry below)                   -> Complete
//   Complete  every byte of it written and (unless            unnamed:    place() -> Placed
//             OZ_NO_SYNC) on the disk                         open;       place_undoable()
//                                                             named: -1   -> Held
//   Held      the target's name holds the new file; the file  as in       finish_place() -> Placed
//             it replaced (or that took the name meanwhile)   Complete    undo_place() -> Complete
//             kept under a hidden name (kept_path())
//   Placed    the target's name holds the new file; a file    -1          (done)
//             it replaced is gone
//
// abandon() (or the destructor) takes any state but Placed back to Idle: the new
// file goes, the old one stays (a Held output is undone first). A step that
// fails abandons too; error() tells why (an errno value) and failed_step() which
// step it was.
//
// complete() and place() are apart so that a set of outputs can be completed
// all first and placed after: the names change only once every file is whole
// (output_set.h). place_undoable() is the set's way: until the whole set is in,
// every step can be taken back.
//
// Hidden names. A file that must have a name before it is placed (the file
// system makes no unnamed files, or OutputOptions asks for a name) and the name
// an unnamed file takes for the instant of its exchange with the old one are
//   DIR/.NAME~ozt.PID.N      (PID: the writer's process id, N: a running number)
// The process id says whose the file is, so that a run into the folder can tell
// the leftovers of a writer that is gone (killed with SIGKILL, or the power cut)
// from a living writer's files: remove_stale_outputs() (output_set.h).
//
// Durability. complete() forces the file's data to the disk (fdatasync) before
// it can take a name, so that not even a power cut after the run leaves an empty
// or old file under the new name; the set syncs the directory after its last
// rename. OZ_NO_SYNC=1 in the environment (read once, at the first output)
// skips both, for throw-away builds: the bytes and names are the same, only
// what a power cut may leave differs.
//
// Threads: an OutputFile is used by one thread at a time. The descriptor may be
// written from another thread than the one that made it (create and place on
// one thread, write on a worker); the registry takes and gives back its slots
// with atomics, so outputs may be made and placed on several threads at once.
// The process's file mode mask (for a new file under a hidden name) is read
// from /proc, which changes nothing; only where /proc does not show it is it
// read by setting it twice, which a file made on another thread meanwhile would
// feel.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace host {

// Told of each change an output makes to its target's directory: changing()
// just before it, changed() just after it when it was made (a change that failed
// is not reported after). A listing of the directory kept elsewhere (the file
// service's) follows its own changes this way without reading the directory again.
class DirectoryListener {
 public:
  // path: the entry about to be made, replaced or removed.
  virtual void changing(const std::string& path) = 0;
  // added, removed: paths in that directory, or empty.
  virtual void changed(std::string_view added, std::string_view removed) = 0;

 protected:
  ~DirectoryListener() = default;
};

// How place() puts a file over an existing one.
enum class Replace {
  // One rename over it. On ext4 (and file systems like it) this also makes the
  // new file's data reach the disk before the rename does, so that not even a
  // crash of the system leaves an empty file in the old one's place.
  Rename,
  // The two swapped in one step (renameat2 RENAME_EXCHANGE), then the old one
  // removed from under the temporary name: no forced write-out of the data, so
  // a run that replaces many files costs what writing new ones costs. Falls back
  // to Rename where the file system has no such swap.
  Exchange,
};

struct OutputOptions {
  // A file that is replaced gives the new one its permission bits (and, to the
  // superuser, its owner), as writing over it would have kept them. Else the new
  // file has a new file's permissions.
  bool keep_mode = true;
  // A new name: the file has none until it is placed (O_TMPFILE, named through
  // /proc at place()), so that nothing of it can outlive the process. Where the
  // file system cannot make such files, or when this is false, it gets a hidden
  // name beside the target.
  bool unnamed_when_new = true;
  // The same for a file that replaces one: unnamed until the instant it is
  // swapped with the old one.
  bool unnamed_when_replacing = false;
  Replace replace = Replace::Rename;
  // A symbolic link of the target's name is replaced by the new file itself,
  // never followed: the file it names (wherever it is) stays as it was, and the
  // new file has a new file's permissions. For outputs that must stay inside
  // their folder (extraction, export). Else a link keeps pointing at its file,
  // and that file is the one replaced.
  bool replace_links = false;
  // complete() forces the data to the disk (unless OZ_NO_SYNC is set). Off for
  // outputs that are views of their input, made again at will, where the syncs
  // would cost more than the rest of the run.
  bool sync = true;
  // Where the process's file mode mask is kept once read (-1 until then), so
  // that a run reads it once; nullptr: read each time it is needed.
  int* umask_cache = nullptr;
  DirectoryListener* listener = nullptr;
  // Whose output this is, for discard_unfinished_outputs(owner).
  const void* owner = nullptr;
};

// What the caller has already seen of the target's name, so that it is not
// looked at twice.
struct TargetLook {
  enum class Seen {
    Nothing,  // not looked at: create() looks
    Missing,  // no entry of that name
    Lstat,    // lstat() of the name gave `st`
  };
  Seen seen = Seen::Nothing;
  struct stat st{};
};

// The steps of an output and of a set of them (output_set.h), as errors and the
// test seam name them.
enum class OutputStep { None, Create, Write, Complete, Place, Remove, SyncDir, Lock };

// What an unnamed file or a hidden name is made in, and a seam for tests: `step`
// is asked before each step of every output (path: the file it works on) and
// returns an errno value to make that step fail with (0: go on); it may also
// raise a signal there. `no_unnamed_files` makes every output take a hidden
// name, as on a file system without O_TMPFILE.
struct OutputSeams {
  std::function<int(OutputStep step, const std::string& path)> step;
  bool no_unnamed_files = false;
};
OutputSeams& output_seams();

// Whether outputs are forced to the disk (OZ_NO_SYNC not set to 1), read once.
bool outputs_synced();

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { abandon(); }
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Idle -> Open: the new file for target_path (a host path), empty. Only a
  // regular file (or a link to one) of that name is replaced: a directory
  // (EISDIR), a FIFO, a device or a socket (EACCES) is refused, as is a file the
  // user may not write (access()'s error); a link keeps pointing at its file,
  // and the file it names is the one replaced (with replace_links the link
  // itself is replaced, whatever it names).
  bool create(const std::string& target_path, const OutputOptions& options = {}, const TargetLook& look = {});
  // All of it, whatever the system takes at a time (Open).
  bool write(const void* data, std::size_t size);
  // Open -> Complete: every byte is in, and on the disk. A named one's
  // descriptor is closed here (its close is the last word on whether it was
  // written); an unnamed one's stays open, as it is the file's only hold until
  // place(). With later_sync the data's way to the disk is only started, and
  // sync() (before the placing) waits for it: a set of many files waits for
  // all of them at once, not for each in turn.
  bool complete(bool later_sync = false);
  // Complete: waits until the data are on the disk (nothing to do when
  // complete() did). A failure abandons, as complete()'s would.
  bool sync();
  // Complete -> Placed: the file takes the target's name (a name taken by
  // something else since create() goes to it, as a rename over it would).
  bool place();
  // Complete -> Held: the same, but what had the name stays under a hidden
  // name, so that the step can be taken back. Call with the ending signals
  // held: an unnamed file has a hidden name for the instant of the swap.
  bool place_undoable();
  // Held -> Complete: the old file back under the target's name (or, for a
  // new name, the name gone again), the new one as it was before the placing.
  // False when the file system refused (the output is then Held still).
  bool undo_place() noexcept;
  // Held -> Placed: the kept old file goes. 0, or the errno value of its
  // removal that failed: the new file is placed all the same, and the old one
  // stays under its hidden name (kept_path() before the call) until a later
  // run into the folder removes it.
  int finish_place() noexcept;
  // Any state but Placed -> Idle, leaving the old file as it was.
  void abandon() noexcept;
  // The listener told of the changes from now on (OutputOptions::listener until
  // then); nullptr: none, as for an output that outlives its listener.
  void set_listener(DirectoryListener* listener) { listener_ = listener; }

  bool is_open() const { return state_ == State::Open; }
  bool is_complete() const { return state_ == State::Complete; }
  bool is_held() const { return state_ == State::Held; }
  // Open: where the bytes go (and, for an unnamed file, Complete too). Else -1.
  int fd() const { return fd_; }
  // Whether a file of the target's name was there at create() (the one replaced).
  bool target_existed() const { return existed_; }
  // The path that place() gives the file: the target, or the file its link names.
  const std::string& path() const { return path_; }
  // The hidden name it has until placed; empty for an unnamed file.
  const std::string& temp_path() const { return temp_; }
  // Held: where the file it replaced is kept (empty: the name was free).
  const std::string& kept_path() const { return kept_; }
  int error() const { return error_; }
  OutputStep failed_step() const { return failed_step_; }

 private:
  enum class State { Idle, Open, Complete, Held, Placed };

  bool fail(OutputStep step, int error_number);
  bool make_unnamed(const std::string& dir);
  bool make_named(const OutputOptions& options);
  bool link_unnamed();
  bool rename_over();
  bool exchange_with_old();
  bool swap_in(const std::string& from);
  bool link_hidden(std::string* hidden);
  void release_slot() noexcept;
  void drop_kept() noexcept;
  int close_fd() noexcept;

  State state_ = State::Idle;
  int fd_ = -1;
  bool existed_ = false;
  Replace replace_ = Replace::Rename;
  DirectoryListener* listener_ = nullptr;
  std::string path_;
  std::string temp_;
  int slot_ = -1;
  std::uint32_t ticket_ = 0;
  const void* owner_ = nullptr;
  // Held: the old file's hidden name and its registry slot; whether the new file
  // came under the name by a link of its own (an unnamed file, a free name).
  std::string kept_;
  int kept_slot_ = -1;
  std::uint32_t kept_ticket_ = 0;
  bool kept_by_link_ = false;  // Held, no old file: the name is a link to the unnamed file
  bool undoable_ = true;
  bool counted_ = false;
  bool sync_ = true;           // OutputOptions::sync
  bool sync_pending_ = false;  // Complete: the data on their way to the disk, not known to be there  // fd_ is an unnamed file's, counted against the process's share of descriptors       // Held: false after a plain rename over the old file (no swap here)
  int error_ = 0;
  OutputStep failed_step_ = OutputStep::None;
};

// The registry of outputs in flight: the hidden temporary files not yet placed,
// in fixed slots of plain bytes that a signal handler can walk. Both remove
// their files; both are safe in a signal handler (atomics and unlink only), for
// handlers that end the process. An unnamed file needs no entry: it goes with
// its descriptor, whatever ends the process.
void discard_unfinished_outputs() noexcept;
// Only those made for owner (OutputOptions::owner).
void discard_unfinished_outputs(const void* owner) noexcept;

}  // namespace host
