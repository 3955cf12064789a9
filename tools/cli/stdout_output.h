// An output bound for standard output ("-o -"): the program writes it as any
// other output, through the file service, into a folder of the run's own in
// $TMPDIR (else /tmp) where it is a file without a name until complete; once
// the run has succeeded, it is copied to standard output and the folder goes.
// A run that fails writes nothing to standard output, and leaves nothing in
// $TMPDIR (an ending signal removes the folder too: platform/batch.h).
#pragma once

#include <string>

#include "tools/cli/cli.h"

namespace cli {

inline constexpr std::string_view kStdoutShown = "standard output";

class StdoutOutput {
 public:
  StdoutOutput() = default;
  ~StdoutOutput();
  StdoutOutput(const StdoutOutput&) = delete;
  StdoutOutput& operator=(const StdoutOutput&) = delete;

  // Standard output may take the output: not a terminal. 0, or 64 after
  // saying why (checked with the other names, before anything is read).
  static int refuse_terminal(const Program& p);
  // The folder for `name` (an 8.3 name), made once the input has been read
  // (so that nothing is left behind by a run stopped before it starts); 0, or
  // 73 after saying why.
  int open(const Program& p, std::string_view name);

  bool active() const { return !folder_.empty(); }
  // The output's name as the program gets it: the folder's name as messages
  // show it, and the file's last component.
  OutputName name() const;
  const std::string& folder() const { return folder_; }
  std::string file() const { return folder_ + "/" + name_; }

  // After the run: with code 0 the file goes to standard output, every write
  // checked (74 after saying why); the folder is removed either way. Returns
  // the run's code, or 74.
  int finish(const Program& p, int code);

 private:
  void remove() noexcept;
  std::string folder_;
  std::string name_;
};

}  // namespace cli
