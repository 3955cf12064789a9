#include "platform/terminal/terminal.h"
#include "tools/zarnpack/zarnpack.h"

int main() { return host::run_on_terminal(zarnpack_main); }
