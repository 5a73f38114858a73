/*
 * Keeps two registries for the process, named mutexes by name and HID handles by serial number and
 * default path, and fills them on first request. Callers share ownership with the maps, so
 * removing an entry only ends the registry's own hold on it. The executor comes here for a drive's
 * mutex, for the handle its reader uses and, after a protocol failure, for the interface reset, an
 * installed callback.
 */
#include "transport/HIDHandleMgr.h"

#include <new>

#include "core/MutexLock.h"
#include "logger/Log.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceRecord.h"
#include "core/NamedMutex.h"

namespace vorn {

// The cached handle with its own copy of what it needs of the drive's
// record, so that it outlives the record it was made from.
struct CHIDHandleMgr::CachedHandle final : IDeviceRecord {
  // The handle takes this copy as its record and is declared last, so it is built after the fields
  // it can ask for and destroyed before them.
  CachedHandle(const IDeviceRecord& source, std::wstring defaultPath, DWORD access, DWORD share)
      : serial(source.serialNumber()),
        mask(source.driveMask()),
        types(source.interfaceTypes()),
        traits(source.transportTraits()),
        sectorDomain(source.sectorDomainIndex()),
        firmware(source.getFirmwareVersion()),
        path(std::move(defaultPath)),
        handle(this, true, access, share) {}

  const std::wstring& serialNumber() const override { return serial; }
  DWORD driveMask() const override { return mask; }
  DWORD interfaceTypes() const override { return types; }
  const IVendorTransportTraits* transportTraits() const override { return traits; }
  BYTE sectorDomainIndex() const override { return sectorDomain; }
  CVersion getFirmwareVersion() const override { return firmware; }
  std::wstring getPath(DWORD pathType, int index) override {
    return pathType == PATH_DEFAULT && index == -1 ? path : std::wstring();
  }

  const std::wstring serial;
  const DWORD mask;
  const DWORD types;
  const IVendorTransportTraits* const traits;
  const BYTE sectorDomain;
  const CVersion firmware;
  const std::wstring path;
  CDeviceHandle handle;
};

CHIDHandleMgr::CHIDHandleMgr() = default;
CHIDHandleMgr::~CHIDHandleMgr() = default;

std::shared_ptr<CNamedMutex> CHIDHandleMgr::getMutexOf(const std::wstring& name) {
  // Lookup and creation happen under one hold of the lock, so two threads asking for the same name
  // get the same object.
  CMutexLock lock(m_lock);
  if (auto it = m_mutexes.find(name); it != m_mutexes.end()) return it->second;
  std::shared_ptr<CNamedMutex> mutex;
  try {
    mutex = std::make_shared<CNamedMutex>(name.c_str());
  } catch (const std::bad_alloc&) {
    VORN_LOG(LOG_ERROR, "CHIDHandleMgr::getMutexOf - mutex allocation failed");
    kav_assert(false);
    return nullptr;
  }
  if (!mutex->isValid()) {
    VORN_LOG(LOG_ERROR, "CHIDHandleMgr::getMutexOf - CreateMutexW failed [%s] (error = %d)", name.c_str(),
             GetLastError());
    return nullptr;
  }
  VORN_LOG(LOG_DEBUG, "CHIDHandleMgr::getMutexOf - mutex allocation ok [%s]", name.c_str());
  m_mutexes.emplace(name, mutex);
  return mutex;
}

std::shared_ptr<CNamedMutex> CHIDHandleMgr::getDriveMutex(const wchar_t* prefix, const wchar_t* szSerialNumber) {
  kav_assert(szSerialNumber);
  // Must precede the concatenation, since a std::wstring cannot be built from null. The prefix
  // keeps a drive's two mutexes apart: serial number AB12 gives KAV_SDK_HID_MUTEX_AB12 for the HID
  // one.
  if (!szSerialNumber) return nullptr;
  return getMutexOf(prefix + std::wstring(szSerialNumber));
}

std::shared_ptr<CNamedMutex> CHIDHandleMgr::getHIDMutex(const wchar_t* szSerialNumber) {
  return getDriveMutex(HID_MUTEX_PREFIX, szSerialNumber);
}

std::shared_ptr<CNamedMutex> CHIDHandleMgr::getCompositeSwitchMutex(const wchar_t* szSerialNumber) {
  return getDriveMutex(COMPOSITE_SWITCH_MUTEX_PREFIX, szSerialNumber);
}

std::shared_ptr<CDeviceHandle> CHIDHandleMgr::getCachedHandle(const CDeviceHandle& handle) {
  IDeviceRecord* record = handle.params();
  if (!record) return nullptr;
  CacheKey key{record->serialNumber(), record->getPath(PATH_DEFAULT, -1)};
  std::shared_ptr<CachedHandle> entry;
  {
    CMutexLock lock(m_lock);
    if (auto it = m_handles.find(key); it != m_handles.end()) {
      entry = it->second;
      // The reader task closes the handle when its command ends, so a later request normally finds
      // it closed.
      entry->handle.openByType(PATH_DEFAULT, -1);
      // Points at the inner handle but shares ownership of the whole entry, which keeps the record
      // copy alive with it.
      return std::shared_ptr<CDeviceHandle>(entry, &entry->handle);
    }
    entry = std::make_shared<CachedHandle>(*record, key.second, handle.getAccess(), handle.getShare());
    if (handle.isOpen()) entry->handle.openByType(PATH_DEFAULT, -1);
    m_handles.emplace(std::move(key), entry);
  }
  // Uses entry->serial because key may have been moved from, and stands outside the block because
  // resetInterface takes m_lock itself.
  resetInterface(entry->serial);
  return std::shared_ptr<CDeviceHandle>(entry, &entry->handle);
}

void CHIDHandleMgr::dropCachedHandle(const std::wstring& serialNumber) {
  // Declared outside the locked block, so that handles with no other owner are destroyed after the
  // lock is released.
  std::vector<std::shared_ptr<CachedHandle>> dropped;
  {
    CMutexLock lock(m_lock);
    // Keys sort by serial number first, so one drive's entries are adjacent and the loop can stop
    // at the first different serial number.
    auto it = m_handles.lower_bound(CacheKey{serialNumber, L""});
    while (it != m_handles.end() && it->first.first == serialNumber) {
      dropped.push_back(std::move(it->second));
      it = m_handles.erase(it);
    }
  }
}

void CHIDHandleMgr::clear() {
  std::map<CacheKey, std::shared_ptr<CachedHandle>> handles;
  std::map<std::wstring, std::shared_ptr<CNamedMutex>> mutexes;
  {
    CMutexLock lock(m_lock);
    handles.swap(m_handles);
    mutexes.swap(m_mutexes);
  }
}

void CHIDHandleMgr::setInterfaceReset(InterfaceReset reset) {
  CMutexLock lock(m_lock);
  m_reset = std::move(reset);
}

void CHIDHandleMgr::resetInterface(const std::wstring& serialNumber) {
  InterfaceReset reset;
  {
    CMutexLock lock(m_lock);
    // The copy lets the callback run unlocked, even if another thread installs a new one
    // meanwhile.
    reset = m_reset;
  }
  if (reset) reset(serialNumber);
}

}  // namespace vorn
