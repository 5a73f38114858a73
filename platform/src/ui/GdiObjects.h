// The process's GDI objects and images: fonts, bitmaps, icons and cursors by
// handle. Handles are never reused. Thread-safe (its own lock, held for
// nothing else).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Desktop.h"
#include "win/Gdi.h"

namespace platform {

struct GdiObject {
  enum class Kind { Font, Bitmap, Icon, Cursor };
  Kind kind = Kind::Font;
  LOGFONTW font{};
  DesktopImage image;
  bool shared = false;  // never freed
};

class GdiObjects {
 public:
  static GdiObjects& instance();

  void* add(GdiObject object);
  // The shared object of that key, made by `make` on first use.
  template <class Make>
  void* shared(const std::wstring& key, Make&& make);
  std::shared_ptr<const GdiObject> find(const void* handle) const;
  // False for an unknown or shared object.
  bool remove(const void* handle);

 private:
  mutable std::mutex m_mutex;
  std::map<ULONG_PTR, std::shared_ptr<const GdiObject>> m_objects;
  std::map<std::wstring, void*> m_shared;
  ULONG_PTR m_next = 0x00A10000;
};

template <class Make>
void* GdiObjects::shared(const std::wstring& key, Make&& make) {
  {
    std::lock_guard lock(m_mutex);
    if (auto it = m_shared.find(key); it != m_shared.end()) return it->second;
  }
  GdiObject object = make();
  object.shared = true;
  std::lock_guard lock(m_mutex);
  if (auto it = m_shared.find(key); it != m_shared.end()) return it->second;
  void* handle = reinterpret_cast<void*>(m_next);
  m_next += 4;
  m_objects[reinterpret_cast<ULONG_PTR>(handle)] = std::make_shared<const GdiObject>(std::move(object));
  m_shared[key] = handle;
  return handle;
}

// The image a handle names (empty for a font or an unknown handle).
DesktopImage imageOf(const void* handle);
// The screen's DPI (the machine's setting).
int screenDpi();

}  // namespace platform
