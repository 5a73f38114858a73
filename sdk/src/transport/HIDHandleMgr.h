// The per-drive named mutexes and cached HID handles of the process.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <windows.h>

#include "core/ThreadMutex.h"

namespace vorn {

class CDeviceHandle;
class CNamedMutex;

inline constexpr const wchar_t* HID_MUTEX_PREFIX = L"KAV_SDK_HID_MUTEX_";
inline constexpr const wchar_t* COMPOSITE_SWITCH_MUTEX_PREFIX = L"Q5_SDK_COMPOSITE_SWITCH_MUTEX_";

// The process's one instance is TSimpleSingleton<CHIDHandleMgr, 1>.
// Thread-safe: one lock guards both maps; it is a leaf lock (nothing else is
// taken under it), and the interface reset runs outside it. Mutexes and
// handles are handed out shared, so a caller that still holds one when it is
// dropped keeps it alive until it lets go.
class CHIDHandleMgr {
 public:
  // Resets a drive's HID interface (the USB tree walk's HID-reset visitor),
  // given its serial number.
  using InterfaceReset = std::function<void(const std::wstring& serialNumber)>;

  CHIDHandleMgr();
  ~CHIDHandleMgr();
  CHIDHandleMgr(const CHIDHandleMgr&) = delete;
  CHIDHandleMgr& operator=(const CHIDHandleMgr&) = delete;

  // The registered mutex `name`, created and registered on first use. Null
  // when it cannot be allocated, or when CreateMutexW fails (logged, asked
  // again next time).
  std::shared_ptr<CNamedMutex> getMutexOf(const std::wstring& name);
  // "KAV_SDK_HID_MUTEX_" + serial number; null for a null serial number.
  std::shared_ptr<CNamedMutex> getHIDMutex(const wchar_t* szSerialNumber);
  // "Q5_SDK_COMPOSITE_SWITCH_MUTEX_" + serial number; null for a null serial number.
  std::shared_ptr<CNamedMutex> getCompositeSwitchMutex(const wchar_t* szSerialNumber);

  // The drive's cached handle, kept per serial number and default path, so
  // that two drives never share one. The first request makes it (with the
  // access and share of `handle`, open when `handle` is open, on its own
  // copy of the drive's serial number and default path) and then resets the
  // drive's HID interface; later requests reopen it when it was closed. Null
  // when `handle` has no device record.
  std::shared_ptr<CDeviceHandle> getCachedHandle(const CDeviceHandle& handle);
  // Forgets the drive's cached handles; each is closed when its last user
  // lets go.
  void dropCachedHandle(const std::wstring& serialNumber);
  // Forgets every cached handle and registered mutex (last SDK::fini).
  void clear();

  // Installs the HID interface reset (none: no reset).
  void setInterfaceReset(InterfaceReset reset);
  // Runs the installed reset for the drive, outside the lock.
  void resetInterface(const std::wstring& serialNumber);

 private:
  struct CachedHandle;
  using CacheKey = std::pair<std::wstring, std::wstring>;  // serial number, default path

  std::shared_ptr<CNamedMutex> getDriveMutex(const wchar_t* prefix, const wchar_t* szSerialNumber);

  CThreadMutex m_lock;
  std::map<CacheKey, std::shared_ptr<CachedHandle>> m_handles;
  std::map<std::wstring, std::shared_ptr<CNamedMutex>> m_mutexes;
  InterfaceReset m_reset;
};

}  // namespace vorn
