/*
 * Records blocks by start address in two ordered maps, one for global memory and one for resource
 * bytes, both under a single mutex. Callers hold plain addresses, and the maps turn those back
 * into sizes and bounds.
 */
#include "resources/MemoryBlocks.h"

#include <algorithm>
#include <cstring>

namespace platform {

MemoryBlocks& MemoryBlocks::instance() {
  static auto* blocks = new MemoryBlocks;
  return *blocks;
}

void* MemoryBlocks::allocate(std::size_t bytes, bool zero) {
  // At least one byte is allocated, while the recorded size stays as requested, even 0.
  auto memory = std::make_unique<BYTE[]>(std::max<std::size_t>(bytes, 1));
  if (zero) std::memset(memory.get(), 0, bytes);
  void* address = memory.get();
  std::lock_guard lock(m_mutex);
  m_global.emplace(address, Global{std::move(memory), bytes});
  return address;
}

// Looks at global blocks only, so a kept resource's address gives false and the resource stays.
bool MemoryBlocks::free(void* address) {
  std::lock_guard lock(m_mutex);
  return m_global.erase(address) > 0;
}

// Moving the shared pointer leaves the bytes where they are, so the address taken before remains
// valid.
void* MemoryBlocks::keep(std::shared_ptr<const std::vector<BYTE>> bytes) {
  void* address = const_cast<BYTE*>(bytes->data());
  std::lock_guard lock(m_mutex);
  m_resources.emplace(address, std::move(bytes));
  return address;
}

std::size_t MemoryBlocks::resourceSize(const void* address) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_resources.find(address);
  return it == m_resources.end() ? 0 : it->second->size();
}

std::size_t MemoryBlocks::available(const void* address) const {
  const auto* at = static_cast<const BYTE*>(address);
  // The end is exclusive: in 16 bytes at 0x1000, address 0x1004 has 12 left and 0x1010 has 0.
  const auto within = [at](const void* start, std::size_t size) -> std::size_t {
    const auto* begin = static_cast<const BYTE*>(start);
    return at >= begin && at < begin + size ? static_cast<std::size_t>(begin + size - at) : 0;
  };
  std::lock_guard lock(m_mutex);
  // The last block starting at or before the address is the only one that can hold it.
  if (auto it = m_global.upper_bound(address); it != m_global.begin()) {
    --it;
    if (const std::size_t n = within(it->first, it->second.size)) return n;
  }
  if (auto it = m_resources.upper_bound(address); it != m_resources.begin()) {
    --it;
    if (const std::size_t n = within(it->first, it->second->size())) return n;
  }
  return 0;
}

}  // namespace platform
