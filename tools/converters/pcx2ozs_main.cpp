#include "platform/terminal/terminal.h"
#include "tools/converters/pcx2ozs.h"

int main() { return host::run_on_terminal(pcx2ozs_main); }
