// The entry point both converters share: started without arguments, the form on
// the terminal; with any, the command line. Included by the executables alone,
// the only code that links the terminal front end.
#pragma once

#include "platform/terminal/terminal.h"
#include "tools/converters/command_line.h"

namespace converters {

inline int converter_main(const CommandLine& c, int argc, char** argv) {
  if (argc <= 1) return host::run_on_terminal(c.interactive);
  return run_command_line(c, argc, argv);
}

}  // namespace converters
