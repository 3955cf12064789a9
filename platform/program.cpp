#include "platform/program.h"

#include <vector>

#include "platform/dos.h"
#include "platform/frontend.h"
#include "platform/machine.h"

namespace host {

namespace {
std::vector<void (*)()>& static_inits() {
  static std::vector<void (*)()> inits;
  return inits;
}
}  // namespace

StaticInit::StaticInit(void (*init)()) { static_inits().push_back(init); }

void run_static_inits() {
  for (auto* init : static_inits()) init();
}

[[noreturn]] void end_program(int code) { throw ProgramExit{code}; }

int run_program(Machine& m, const ProgramMain& main) {
  MachineScope scope(m);
  int code = 0;
  try {
    run_static_inits();
    main();
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  m.dos.pending_error = 0;
  // A set of outputs the program never committed: none of it takes a name.
  dos::abandon_output_set();
  // As DOS closes a program's handles at its end; a file being written that was
  // never closed was never completed, and does not take its name.
  dos::discard_unfinished_outputs(m);
  if (m.front != nullptr) m.front->refresh(m, true);
  return code;
}

}  // namespace host
