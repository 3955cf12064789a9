// The form protocol and the dialogs fed random keys: the converters' names form
// (edit fields, the check box, the button) and zarnpack's name dialog, replace
// question and message boxes, on the headless machine. Whatever the keys, the
// fields hold no more than their lengths, and a run ends (with the keys, or when
// it waits for one more).
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_common.h"
#include "tools/converters/form.h"
#include "tools/zarnpack/zarnpack.h"
#include "ui/toolkit.h"

namespace {

// Byte b is a key: with the top bit set, the extended key b & 7Fh.
void type_keys(host::HeadlessMachine& hm, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if ((data[i] & 0x80) != 0) {
      hm.ext(static_cast<std::uint8_t>(data[i] & 0x7F));
    } else {
      hm.key(data[i]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  {
    host::HeadlessMachine hm;
    hm.set_cwd(fuzz::scratch());
    type_keys(hm, data, size);
    std::string a, b, c;
    bool collision = true;
    try {
      hm.run_code([&] {
        ui_start();
        converters::run_names_form({"FORM", {"One", "Two", "Three"}, {12, 6, 12}, {&a, &b, &c}, &collision});
        ui_shutdown();
      });
    } catch (const host::ScriptExhausted&) {
    }
    if (a.size() > 12 || b.size() > 6 || c.size() > 12) std::abort();
  }
  {
    // An empty directory: whatever name is typed and answered, nothing is packed.
    host::HeadlessMachine hm;
    hm.set_cwd(fuzz::scratch());
    type_keys(hm, data, size);
    try {
      (void)hm.run(zarnpack_main);
    } catch (const host::ScriptExhausted&) {
    }
  }
  return 0;
}
