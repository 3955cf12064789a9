// The pipe of the data copy (copy_data): the kernel moves the source's pages into
// it and from it into the output, up to a megabyte at a time. (A copy straight
// from file to file passes through a pipe of the kernel's, 64 KiB at a time; into
// an output whose bytes stand off the page boundaries, as an archive's members do
// behind its directory, that costs half as much again.) Made at the first copy,
// closed with the machine.
#pragma once

#include <cstddef>

namespace host::dos {

class CopyPipe {
 public:
  CopyPipe() = default;
  CopyPipe(const CopyPipe&) = delete;
  CopyPipe& operator=(const CopyPipe&) = delete;
  ~CopyPipe() { drop(); }

  // Made if it is not yet; false when no pipe can be had.
  bool ready();
  // Closed: what stays in it belongs to no later copy.
  void drop();

  int read_end() const { return r_; }
  int write_end() const { return w_; }
  // What one pass moves at most.
  std::size_t size() const { return size_; }

 private:
  int r_ = -1;
  int w_ = -1;
  std::size_t size_ = 0;
};

}  // namespace host::dos
