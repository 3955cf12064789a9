// The inputs of a batch run, opened by the command line itself before the
// program's routine runs: exactly the path typed (any length, spaces, UTF-8, a
// folder part), never upper-cased, cut or given an extension, and only a plain
// file; or "-", standard input, read whole into memory first (the programs
// read an input twice, or seek in it). The result is attached to the batch
// machine's file service (platform/attachments.h).
//
// A path that is not there as typed is looked for as DOS would find it: the
// one entry of its folder whose name differs from the last component in case
// alone (`zarnpack -l game.ozw` lists GAME.OZW). Two or more such entries are
// no answer: the run ends, naming them.
//
//   failure                                   exit code
//   not there, a folder, not a plain file,    66
//   no permission, two names of another
//   case and none exact
//   standard input is a terminal              64
//   standard input longer than its limit      65
//   a read of standard input failed           74
#pragma once

#include <cstdint>
#include <string>

#include "platform/attachments.h"
#include "tools/cli/cli.h"

namespace cli {

// How many bytes each kind of input may bring on standard input: far more than
// any 320x200 sheet or animation the engine plays, bounded so that a runaway
// pipe cannot fill the memory.
inline constexpr std::int64_t kSheetStdinLimitBytes = std::int64_t{64} << 20;
inline constexpr std::int64_t kAnimationStdinLimitBytes = std::int64_t{64} << 20;
// An archive is bounded by its own format: its offsets are signed 32-bit.
inline constexpr std::int64_t kArchiveStdinLimitBytes = 0x7FFFFFFF;

// How messages name standard input.
inline constexpr std::string_view kStdinShown = "standard input";

// Opens `arg` for reading (held open, see above). `what` names the kind of
// input for the message of an overlong standard input ("sheet"). Returns 0 with
// `out` filled, or the exit code after saying why on stderr.
int open_input(const Program& p, const std::string& arg, std::int64_t stdin_limit_bytes, std::string_view what,
               host::dos::AttachedInput& out);

// Looks at `arg` without opening it (zarnpack's FILEs, opened when they are
// copied): there, a plain file, readable. Returns 0 with `out` filled (fd -1),
// or the exit code after saying why.
int look_at_input(const Program& p, const std::string& arg, host::dos::AttachedInput& out);

}  // namespace cli
