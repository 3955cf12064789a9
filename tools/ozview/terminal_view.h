// The viewer on the terminal the process was started from.
#pragma once

#include "tools/ozview/ozview.h"

namespace ozview {

// Shows the document until q or Esc (0), Ctrl+C (130) or another ending signal
// (128 + its number); the terminal is given back on every way out. With no
// terminal, says so on stderr and returns 1.
int view_on_terminal(const Document& doc);

}  // namespace ozview
