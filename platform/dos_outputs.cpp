// The program's set of outputs: the files it writes between begin_output_set()
// and commit_output_set() placed at once (output_set.h), and a file's own set of
// one, committed at its close.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_internal.h"
#include "platform/frontend.h"
#include "platform/output_set.h"

namespace host::dos {

namespace {

// What the commit of a set asks at its last step: on the terminal, a Ctrl+C
// typed meanwhile ends the program there (the commit is taken back); a signal
// that came is seen by the set itself.
bool program_goes_on() {
  Machine& m = machine();
  if (m.front != nullptr) m.front->poll_keys(m);
  return true;
}

// After a commit that an ending signal took back: the front end ends the
// program as the signal asks (a batch run has ended at the signal already).
void end_if_interrupted(const OutputSet& set) {
  if (set.interrupted()) at_work();
}

std::string last_component(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A commit that stands but could not remove a file it did away with: the run
// is told (a write error: the folder was not left as it should be), in words
// that say the new files are in place and where the old one stays. True when
// there was nothing to tell.
bool nothing_left_behind(const OutputSet& set, const std::vector<std::string>& names,
                         const std::vector<std::pair<std::string, std::string>>& removals) {
  if (set.left_behind().empty()) return true;
  const OutputSet::LeftBehind& left = set.left_behind().front();
  std::string name;
  if (left.index >= 0 && static_cast<std::size_t>(left.index) < names.size()) {
    name = names[static_cast<std::size_t>(left.index)];
  }
  for (const auto& [path, dos_name] : removals) {
    if (path == left.path) name = dos_name;
  }
  const std::string what = left.index >= 0 ? "in place, but the file it replaced" : "removed, but its file";
  Operating on(name);
  set_error(LookupFailure{DosError::DiskWriteError,
                          what + " could not be deleted (" + std::strerror(left.error) + "): it stays as " +
                              last_component(left.hidden) + " until the next run into its folder"});
  return false;
}

}  // namespace

// The file's set of one, committed: its placing is the fault hook's Rename.
bool File::commit_alone() {
  if (!own_set_) {
    // Written in a program's set that was committed (or abandoned) before its
    // close: a set of its own now.
    own_set_ = std::make_unique<OutputSet>();
    if (!own_set_->lock_folder_of(out_.path())) {
      out_.abandon();
      set_error(errno_to_dos(own_set_->error(), true));
      return false;
    }
  }
  OutputSet& set = *own_set_;
  set.adopt(std::move(out_));
  DosError code = DosError::None;
  CommitHooks hooks;
  hooks.before_place = [&](std::size_t) {
    code = fault(FileOp::Rename, name_, pos_, 0, nullptr);
    return code != DosError::None ? EIO : 0;
  };
  hooks.last_look = program_goes_on;
  if (set.commit(hooks)) return nothing_left_behind(set, {name_}, {});
  end_if_interrupted(set);
  Creating making;
  set_error(code != DosError::None ? code : errno_to_dos(set.error(), true));
  return false;
}

void begin_output_set() {
  if (!state().output_set) state().output_set = std::make_unique<OutputSet>();
}

bool in_output_set() { return state().output_set != nullptr; }

void abandon_output_set() noexcept {
  DosState& st = state();
  st.output_set.reset();
  st.output_set_names.clear();
  st.output_set_removals.clear();
}

bool commit_output_set() {
  DosState& st = state();
  if (!st.output_set) return true;
  const std::unique_ptr<OutputSet> set = std::move(st.output_set);
  const std::vector<std::string> names = std::move(st.output_set_names);
  const std::vector<std::pair<std::string, std::string>> removals = std::move(st.output_set_removals);
  abandon_output_set();
  DosError code = DosError::None;
  CommitHooks hooks;
  hooks.before_place = [&](std::size_t i) {
    code = i < names.size() ? fault(FileOp::Rename, names[i], 0, 0, nullptr) : DosError::None;
    return code != DosError::None ? EIO : 0;
  };
  hooks.last_look = program_goes_on;
  if (set->commit(hooks)) return nothing_left_behind(*set, names, removals);
  // The error names the file it was on: an output, or a file to be removed.
  std::string name;
  if (set->failed_index() >= 0 && static_cast<std::size_t>(set->failed_index()) < names.size()) {
    name = names[static_cast<std::size_t>(set->failed_index())];
  }
  for (const auto& [path, dos_name] : removals) {
    if (path == set->failed_path()) name = dos_name;
  }
  end_if_interrupted(*set);
  Operating on(name);
  Creating making;
  set_error(code != DosError::None ? code : errno_to_dos(set->error(), true));
  return false;
}

bool erase_on_commit(std::string_view dos_name) {
  DosState& st = state();
  if (!st.output_set) return false;
  Operating on{std::string(dos_name)};
  if (const DosError e = fault(FileOp::Delete, std::string(dos_name), 0, 0, nullptr); e != DosError::None) {
    set_error(e);
    return false;
  }
  Split s = split_name(dos_name);
  if (s.error != DosError::None && s.error != DosError::PathNotFound) set_error(s.failure());
  if (s.error != DosError::None || s.base.empty()) return false;
  LookupFailure failure;
  const std::string entry = find_entry(s.dir, s.base, failure);
  if (failure && failure.error != DosError::PathNotFound) set_error(failure);
  if (entry.empty()) return false;
  const std::string path = s.dir + "/" + entry;
  if (is_dir(path)) return false;
  if (!st.output_set->remove_on_commit(path, &st.listing)) {
    // Its folder could not be locked: the set cannot promise the removal.
    Creating making;
    set_error(errno_to_dos(st.output_set->error(), true));
    return false;
  }
  st.output_set_removals.emplace_back(path, std::string(dos_name));
  return true;
}

}  // namespace host::dos
