#include "platform/terminal/terminal.h"
#include "tools/converters/fli2ozl.h"

int main() { return host::run_on_terminal(fli2ozl_main); }
