// The SDK's owning pointer: a pointer and an ownership flag.
#pragma once

namespace vorn {

// Copying and assigning move ownership: the target takes the pointer and the
// ownership, the source keeps the pointer but no longer owns it. The owned
// object is deleted with the last owner. Not thread-safe.
template <class T>
class TAutoPtr {
 public:
  explicit TAutoPtr(T* pointer = nullptr) : m_owns(pointer != nullptr), m_pointer(pointer) {}
  TAutoPtr(const TAutoPtr& other) : m_owns(other.m_owns), m_pointer(other.release()) {}
  ~TAutoPtr() {
    if (m_owns) delete m_pointer;
  }

  // Assigning another pointer deletes the object owned before; assigning the
  // same pointer only takes over the source's ownership.
  TAutoPtr& operator=(const TAutoPtr& other) {
    if (this == &other) return *this;
    if (m_pointer != other.m_pointer) {
      if (m_owns) delete m_pointer;
      m_owns = other.m_owns;
    } else if (other.m_owns) {
      m_owns = true;
    }
    m_pointer = other.release();
    return *this;
  }

  T* get() const { return m_pointer; }
  T& operator*() const { return *m_pointer; }
  T* operator->() const { return m_pointer; }
  explicit operator bool() const { return m_pointer != nullptr; }
  bool owns() const { return m_owns; }

  // Gives up ownership (not the pointer) and returns the pointer.
  T* release() const {
    m_owns = false;
    return m_pointer;
  }

 private:
  mutable bool m_owns;
  T* m_pointer;
};

}  // namespace vorn
