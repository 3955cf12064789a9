// The exit codes of the command-line programs beyond 0 (done), as sysexits.h
// numbers them, and the shell's code for a run ended by Ctrl+C. One table for
// every program: the converters' and the archiver's command lines, the viewer.
//
//   code  name          meaning
//   64    kUsage        the command line is wrong: a message and the usage on stderr
//   65    kData         the input cannot be used (damaged, or of an unknown kind,
//                       or a stream past its limit)
//   66    kNoInput      an input is missing or cannot be read (no such file or
//                       member, a directory, a device or FIFO given by name)
//   70    kSoftware     a fault of the program itself
//   73    kCantCreate   an output cannot be created
//   74    kIo           an I/O error while reading or writing (the disk is full,
//                       standard output full or closed)
//   130   kInterrupted  Ctrl+C (128 + SIGINT)
#pragma once

namespace exit_codes {

inline constexpr int kOk = 0;
inline constexpr int kUsage = 64;
inline constexpr int kData = 65;
inline constexpr int kNoInput = 66;
inline constexpr int kSoftware = 70;
inline constexpr int kCantCreate = 73;
inline constexpr int kIo = 74;
inline constexpr int kInterrupted = 130;

}  // namespace exit_codes
