// Shared by the fuzz harnesses: a scratch directory for the input file, and a
// run of a program main on a fresh headless machine (a fatal error or a
// run-time error just ends that run).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/headless.h"

namespace fuzz {

inline const std::string& scratch() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ozfuzz.XXXXXX";
    const char* d = mkdtemp(tmpl.data());
    return std::string(d != nullptr ? d : "/tmp");
  }();
  return dir;
}

inline void write_input(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen((scratch() + "/" + name).c_str(), "wb");
  if (f == nullptr) return;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

inline int run(host::ProgramMain main) {
  host::HeadlessMachine hm;
  hm.set_cwd(scratch());
  try {
    return hm.run(main);
  } catch (const host::ScriptExhausted&) {
    return -1;
  }
}

}  // namespace fuzz
