/*
 * Passes run the terminal view, which --info and --png leave uncalled.
 */
#include "tools/ozview/ozview.h"
#include "tools/ozview/terminal_view.h"

int main(int argc, char** argv) { return ozview::run(argc, argv, ozview::view_on_terminal); }
