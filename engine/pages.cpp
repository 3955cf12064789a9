// Page allocation: one 65535-byte heap block per Page, the Page at the block's
// first paragraph (16-byte) boundary, so at least 65520 bytes follow its start.
#include <cstdint>

#include "engine/engine.h"
#include "platform/heap.h"

namespace {
constexpr std::uint16_t kPageBlockBytes = 65535;
constexpr std::uintptr_t kParagraph = 16;
}  // namespace

void kt_newpage(std::uint8_t*& block, Page& page) {
  kt_log("kt_newpage", "Allocating page", "");
  kt_check(kPageBlockBytes);
  block = host::heap::get_mem(kPageBlockBytes);
  // The contents are whatever the heap held: the Page is not cleared.
  auto start = reinterpret_cast<std::uintptr_t>(block);
  std::uintptr_t skip = (kParagraph - start % kParagraph) % kParagraph;
  page = block + skip;
}
