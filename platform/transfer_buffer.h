// A file's host buffer, the one type the file layer and the machine's DOS state
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace host {

// A file's host buffer. It starts on a page boundary: the host kernel copies
// between it and its page cache several times faster when both share their
// offset within a page (a buffer 16 bytes into a page costs 5-10 times as much
// on some processors).
struct TransferBufferFree {
  static constexpr std::align_val_t kAlign{4096};
  void operator()(std::uint8_t* p) const { ::operator delete[](p, kAlign); }
};
using TransferBuffer = std::unique_ptr<std::uint8_t[], TransferBufferFree>;
inline TransferBuffer make_transfer_buffer(std::size_t bytes) {
  return TransferBuffer(static_cast<std::uint8_t*>(::operator new[](bytes, TransferBufferFree::kAlign)));
}

}  // namespace host
