// The run time's heap over the machine's free-memory budget.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::heap {

std::size_t max_avail();  // largest free block, in bytes
// A block that must be had: when it cannot, the program ends with run-time error 203.
std::uint8_t* get_mem(std::size_t bytes);
// nullptr when the block does not fit.
std::uint8_t* try_get_mem(std::size_t bytes);
void free_mem(std::uint8_t* block);

}  // namespace host::heap
