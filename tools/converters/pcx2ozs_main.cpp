/*
 * Runs the shared converter entry point with the pcx2ozs command line.
 */
#include "tools/converters/converter_main.h"
#include "tools/converters/pcx2ozs.h"

int main(int argc, char** argv) { return converters::converter_main(converters::pcx2ozs_command_line, argc, argv); }
