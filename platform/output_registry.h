// What the outputs and the set of them share (not for programs): the registry
// of hidden files in flight, the hidden names, and the directory listener calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/output_file.h"

namespace host::output_detail {

// A registry slot for a hidden file at path, or -1 when none is free (the file
// is still removed by its object, only not by a signal handler).
int claim_slot(const std::string& path, const void* owner, std::uint32_t* ticket);
// Whether the slot was still the caller's (else a discard has removed its file).
bool give_back_slot(int slot, std::uint32_t ticket);
// The slot, listed as `path` from now on (the file it stands for renamed).
void move_slot(int slot, std::uint32_t ticket, const std::string& path);

// "DIR/.NAME~ozt.PID.N": a hidden name beside path that no other output of any
// living process has (N counts up in the process, whichever thread asks).
std::string next_hidden_name(const std::string& path);
// The process id in a hidden name's last component, or 0 when it is not one.
long hidden_name_writer(std::string_view name);

std::string dir_of(const std::string& path);
std::string proc_path(int fd);

// The test seam's verdict on a step (0: go on).
int seam(OutputStep step, const std::string& path);

inline void tell_changing(DirectoryListener* listener, const std::string& path) {
  if (listener != nullptr) listener->changing(path);
}
inline void tell_changed(DirectoryListener* listener, std::string_view added, std::string_view removed) {
  if (listener != nullptr) listener->changed(added, removed);
}

}  // namespace host::output_detail
