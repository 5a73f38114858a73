// Memory for secrets (passwords, digests, keys): wiped before it is freed.
#pragma once

#include <array>
#include <cstddef>
#include <new>
#include <vector>

namespace vorn {

// Overwrites `size` bytes with zeros; the compiler may not drop the writes.
void SecureWipe(void* data, std::size_t size);

// A standard allocator whose deallocation wipes the block first, so that a
// container's old buffers are wiped when it grows, shrinks or dies.
template <class T>
class TWipingAllocator {
 public:
  using value_type = T;

  TWipingAllocator() noexcept = default;
  template <class U>
  TWipingAllocator(const TWipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    SecureWipe(p, n * sizeof(T));
    ::operator delete(p);
  }

  template <class U>
  bool operator==(const TWipingAllocator<U>&) const noexcept { return true; }
};

// A growable buffer of secret elements.
template <class T>
using TSecureVector = std::vector<T, TWipingAllocator<T>>;

// A fixed buffer of secret elements, wiped when destroyed.
template <class T, std::size_t N>
struct TSecureArray : std::array<T, N> {
  ~TSecureArray() { SecureWipe(this->data(), sizeof(T) * N); }
};

}  // namespace vorn
