/*
 * Forwards heap calls to the current machine's Heap, which owns the storage, so free a block under
 * the machine that allocated it.
 */
#include "platform/heap.h"

#include "platform/dos.h"
#include "platform/machine.h"

namespace host::heap {

std::size_t max_avail() { return machine().heap.max_avail(); }

std::uint8_t* try_get_mem(std::size_t bytes) { return machine().heap.allocate(bytes); }

std::uint8_t* get_mem(std::size_t bytes) {
  std::uint8_t* p = machine().heap.allocate(bytes);
  // A refusal by the heap's fault hook ends here too.
  if (p == nullptr) dos::runtime_error(dos::DosError::HeapOverflow);
  return p;
}

void free_mem(std::uint8_t* block) { machine().heap.release(block); }

}  // namespace host::heap
