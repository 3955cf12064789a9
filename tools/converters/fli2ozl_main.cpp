/*
 * Passes the process arguments and the fli2ozl command line to the shared converter main.
 */
#include "tools/converters/converter_main.h"
#include "tools/converters/fli2ozl.h"

int main(int argc, char** argv) { return converters::converter_main(converters::fli2ozl_command_line, argc, argv); }
