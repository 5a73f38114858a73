// The memory a program gets from the platform by address: fixed global
// memory (GlobalAlloc) and the bytes of the resources it found
// (FindResourceW), so that a call given a pointer into one knows its bounds.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "win/Types.h"

namespace platform {

// Thread-safe; never destroyed, so that late calls stay safe.
class MemoryBlocks {
 public:
  static MemoryBlocks& instance();

  void* allocate(std::size_t bytes, bool zero);
  bool free(void* address);
  // Keeps a resource's bytes for the process; the address of their start.
  void* keep(std::shared_ptr<const std::vector<BYTE>> bytes);
  // The size of a kept resource starting at `address`; 0 for any other.
  std::size_t resourceSize(const void* address) const;
  // The bytes from `address` to the end of the block holding it; 0 outside
  // every block.
  std::size_t available(const void* address) const;

 private:
  MemoryBlocks() = default;
  struct Global {
    std::unique_ptr<BYTE[]> memory;
    std::size_t size = 0;
  };
  mutable std::mutex m_mutex;
  std::map<const void*, Global> m_global;
  std::map<const void*, std::shared_ptr<const std::vector<BYTE>>> m_resources;
};

}  // namespace platform
