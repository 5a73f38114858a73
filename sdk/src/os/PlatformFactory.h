// The running Windows, the user's privileges, and the SDK's objects that
// differ by Windows version.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>
#include <windows.h>

#include "core/MutexLock.h"
#include "core/ThreadMutex.h"

namespace vorn {

class CDeviceEvent;
class CDevicePollImpl;

// Indexes of CPlatformFactory::getPrivilege; the log names the first five by
// their letters.
enum UserPrivilege : unsigned {
  PRIVILEGE_S = 0,  // pass-through on volume handles, private-command enabling
  PRIVILEGE_D = 1,  // domain and private-area operations, volume locking
  PRIVILEGE_O = 2,  // private commands by SCSI pass-through (else HID)
  PRIVILEGE_W = 3,
  PRIVILEGE_F = 4,  // formatting during domain configuration
  PRIVILEGE_DEVICE_NODE = 5,  // disabling device nodes
  PRIVILEGE_COUNT = 6,
};

// The process's one instance is TSimpleSingleton<CPlatformFactory, 1>,
// created by the first SDK::init, which reads the stored init flags then.
// Everything it measures is fixed from construction on. Thread-safe.
class CPlatformFactory {
 public:
  // Detects the platform code, the IBM laptop, the privileges and WOW64, and
  // logs them.
  CPlatformFactory();
  CPlatformFactory(const CPlatformFactory&) = delete;
  CPlatformFactory& operator=(const CPlatformFactory&) = delete;

  DWORD getPlatformCode() const { return m_platformCode; }
  bool isWow64() const { return m_wow64; }
  bool isIBMLaptop() const { return m_ibmLaptop; }
  // False for an index of PRIVILEGE_COUNT or more.
  bool getPrivilege(unsigned index) const { return index < PRIVILEGE_COUNT && m_privileges[index]; }
  bool isNTFamily() const;
  // The transparent-reconnect strategies count disconnections and
  // connections on these platforms (codes 3 and 7 to 14).
  bool isReconnectCountingPlatform() const { return isReconnectCountingPlatform(m_platformCode); }
  static bool isReconnectCountingPlatform(DWORD platformCode);

  // A new arrival event of this Windows version's class; null (a failed
  // consistency check) on a platform without one.
  std::unique_ptr<CDeviceEvent> createConnectEvent() const;
  // A new removal event.
  std::unique_ptr<CDeviceEvent> createDisconnectEvent() const;
  // The poll implementation of every Windows version.
  std::unique_ptr<CDevicePollImpl> CreateHIDPollImpl() const;

  // The per-version object of kind T in slot `index` (a path type, or 0):
  // built on first use by T::createForPlatform(platformCode, index), which
  // chooses the class for the platform and may answer null, then owned by
  // the factory and handed to every later caller. Creation runs under the
  // factory lock, so T's creator must not call back into the factory's
  // slots.
  template <class T>
  T* getSlot(unsigned index = 0);

 private:
  using SlotKey = std::pair<std::type_index, unsigned>;
  using SlotObject = std::unique_ptr<void, void (*)(void*)>;

  static std::array<bool, PRIVILEGE_COUNT> measurePrivileges(DWORD platformCode);
  static bool detectWow64();

  CThreadMutex m_lock;
  DWORD m_platformCode = 0;
  bool m_ibmLaptop = false;
  bool m_wow64 = false;
  std::array<bool, PRIVILEGE_COUNT> m_privileges{};
  std::map<SlotKey, SlotObject> m_slots;
};

template <class T>
T* CPlatformFactory::getSlot(unsigned index) {
  CMutexLock lock(m_lock);
  const SlotKey key{std::type_index(typeid(T)), index};
  if (auto it = m_slots.find(key); it != m_slots.end()) return static_cast<T*>(it->second.get());
  T* object = T::createForPlatform(m_platformCode, index);
  if (!object) return nullptr;
  m_slots.emplace(key, SlotObject(object, [](void* p) { delete static_cast<T*>(p); }));
  return object;
}

}  // namespace vorn
