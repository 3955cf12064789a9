/*
 * Combines one process-wide path setting with cached processor checks; use_avx2 and use_ssse3
 * answer true only when both agree.
 */
#include "engine/fast_paths.h"

#include <cstdlib>
#include <cstring>

namespace engine_fast {

namespace {

Paths from_environment() { return scalar_forced_by(std::getenv("OZ_SCALAR")) ? Paths::Scalar : Paths::Fast; }

// Returns a reference so that set_paths can overwrite the stored choice; the environment is read
// on the first call.
Paths& chosen() {
  static Paths paths = from_environment();
  return paths;
}

bool cpu_has_avx2() {
#if OZ_X86_FAST_PATHS
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

bool cpu_has_ssse3_popcnt() {
#if OZ_X86_FAST_PATHS
  static const bool has = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
  return has;
#else
  return false;
#endif
}

}  // namespace

Paths paths() { return chosen(); }
void set_paths(Paths paths) { chosen() = paths; }

// Exact match: "01" or "true" leaves the fast paths on.
bool scalar_forced_by(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

bool use_avx2() { return paths() == Paths::Fast && cpu_has_avx2(); }
bool use_ssse3() { return paths() == Paths::Fast && cpu_has_ssse3_popcnt(); }

}  // namespace engine_fast
