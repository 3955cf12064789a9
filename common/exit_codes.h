// The exit codes of the four programs run from the command line (with any
// argument: batch mode, and ozview), one table for all of them. The numbers
// are those of sysexits.h, so that scripts and build tools read them the usual
// way. Each failure says on stderr what it was; the engine's or the run time's
// own number may follow in the message, never in the code.
//
//   code  meaning                          causes
//   0     done
//   64    usage                            an unknown option, a missing operand, an
//                                          output name outside DOS's 8.3 rule
//   65    an input that cannot be used     damaged, cut short, of the wrong size or
//                                          kind, a sprite too large for its record,
//                                          more sprites than the file base can number,
//                                          too much to pack
//   66    an input missing or unreadable   not found, a folder, not a plain file, no
//                                          permission, nothing to pack, two files
//                                          whose names differ from it in case alone
//   70    internal error                   a fault of the program itself
//   73    an output that cannot be made    its folder missing or read-only, its name
//                                          taken by a folder, or by two files in
//                                          other cases
//   74    an I/O error                     a read or write failed: a full disk,
//                                          /dev/full, a closed standard output, a
//                                          folder that cannot be read whole
//   130   interrupted                      Ctrl+C (128 + n after another ending
//                                          signal n, as the shell reports it)
//
// Started without arguments, the programs keep the exit codes of the
// interactive programs (the toolkit's, the engine's and the run time's own
// numbers); the host's start-up failures below are common to both.
#pragma once

namespace exit_codes {

inline constexpr int kOk = 0;
inline constexpr int kUsage = 64;
inline constexpr int kDataErr = 65;
inline constexpr int kNoInput = 66;
inline constexpr int kSoftware = 70;
inline constexpr int kCantCreate = 73;
inline constexpr int kIoErr = 74;
inline constexpr int kInterrupted = 130;

// The host's own, outside every range the programs use: each comes with one
// line on stderr and nothing drawn.
inline constexpr int kNoTerminal = 90;       // no controlling terminal (/dev/tty cannot be opened)
inline constexpr int kUnknownTerminal = 91;  // TERM names no type the terminal database knows
inline constexpr int kTerminalSetup = 92;    // the terminal cannot be set up or cannot place the cursor

}  // namespace exit_codes
