/*
 * Tracks drives by serial number in two maps, one for connected drives and one for those that
 * left. An arrival is first offered to the reconnection manager, then updates a connected entry,
 * revives a pooled one or creates a new one; a removal moves the object into the pool. One lock
 * guards both maps, and it is released before the reconnection manager or an observer is called.
 * The returned event type tells what to report.
 */
#include "core/KAVSDK.h"

#include <bit>
#include <utility>
#include <vector>

#include "core/MutexLock.h"
#include "core/SimpleSingleton.h"
#include "core/StringCrc.h"
#include "core/UFDImpl.h"
#include "discovery/EventSubject.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "reconnect/TransparentReconnectionsManager.h"
#include "traits/VendorDeviceTraits.h"
#include "transport/HIDHandleMgr.h"

namespace vorn {
namespace {

constexpr CKAVEvent::event_t EVENT_NONE = CKAVEvent::NONE;
constexpr CKAVEvent::event_t EVENT_CONNECTED = CKAVEvent::CONNECTED;
constexpr CKAVEvent::event_t EVENT_DISCONNECTED = CKAVEvent::DISCONNECTED;
constexpr CKAVEvent::event_t EVENT_UPDATED = CKAVEvent::UPDATED;

// Windows 2000 to Vista without privilege O report the loss of one volume of
// a drive as a removal of the whole drive: a removal that names fewer
// letters than the drive has, among them its last, is taken for one volume
// leaving. The shift is done wide so that the loss of Z is counted too.
bool isPartialRemoval(DWORD heldLetters, DWORD lostLetters) {
  const CPlatformFactory& factory = TSimpleSingleton<CPlatformFactory, 1>::instance();
  const DWORD code = factory.getPlatformCode();
  if (code < PLATFORM_WIN2K || code > PLATFORM_VISTA || factory.getPrivilege(PRIVILEGE_O)) return false;
  // With D and E held (0x18), losing E (0x10) gives 0x18 < 0x20, a partial removal. Losing D
  // (0x08) gives 0x18 < 0x10, which is false, so the whole drive is taken as gone.
  return std::popcount(lostLetters) < std::popcount(heldLetters) &&
         ULONGLONG{heldLetters} < (ULONGLONG{lostLetters} << 1);
}

}  // namespace

CKAVSDK::CKAVSDK() = default;

CKAVSDK::~CKAVSDK() = default;

CKAVEvent::event_t CKAVSDK::DeviceConnected(CDeviceParams& params, DWORD firstTick) {
  if (params.serialNumber().empty()) {
    VORN_LOG(LOG_DEBUG, "CKAVSDK::DeviceConnected - device with no serial number");
    return EVENT_NONE;
  }
  event_t type = EVENT_NONE;
  // When the manager takes the arrival over, the type it filled in is the answer and the maps are
  // not touched here.
  if (TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().DeviceConnected(params, type, firstTick))
    return type;
  if (params.getTraits() && params.getTraits()->isValidSerial(params.serialNumber().c_str()))
    return connectDevice(params);
  VORN_LOG(LOG_ERROR, "CKAVSDK::DeviceConnected - wierd serial number, not in the context of transparent reconnection");
  return EVENT_NONE;
}

CKAVEvent::event_t CKAVSDK::connectDevice(const CDeviceParams& params) {
  const std::wstring& serial = params.serialNumber();
  if (serial.empty()) {
    KavAssertFailed("params.serialNumber() && *(params.serialNumber()) != '\\0'", __FILE__, __LINE__);
    return EVENT_NONE;
  }
  {
    CMutexLock lock(m_lock);
    if (const auto connected = m_devices.find(serial); connected != m_devices.end()) {
      CUFDImpl& device = *connected->second;
      if (device.getConnectionStatus() == STATUS_DEVICE_NOT_CONNECTED) return EVENT_NONE;
      const bool another = device.update(params);
      takeLetters(device);
      return another ? EVENT_CONNECTED : EVENT_UPDATED;
    }
    // The map node itself moves, so a returning drive gets its old device object back and pointers
    // to that object stay valid.
    if (auto pooled = m_pool.extract(serial)) {
      CUFDImpl& device = *pooled.mapped();
      device.update(params);
      m_devices.insert(std::move(pooled));
      takeLetters(device);
      return EVENT_CONNECTED;
    }
  }
  // A new drive's traits register its services by asking the drive: not
  // under the lock.
  auto created = std::make_unique<CUFDImpl>(params);
  CMutexLock lock(m_lock);
  // The lock was free while the object was built, so another thread may have added the same serial
  // number. That entry then wins and is updated, and the object built here is dropped after the
  // lock ends.
  const auto [entry, inserted] = m_devices.try_emplace(serial, std::move(created));
  if (!inserted) entry->second->update(params);
  takeLetters(*entry->second);
  return EVENT_CONNECTED;
}

CKAVEvent::event_t CKAVSDK::DeviceDisconnected(CDeviceParams& params) {
  // Copied under the lock so that the two managers can be called without it. It comes from the
  // found drive because params may carry no serial number.
  std::wstring serial;
  {
    CMutexLock lock(m_lock);
    if (const CUFDImpl* device = findConnected(params)) serial = device->serialNumber();
  }
  if (!serial.empty()) {
    TSimpleSingleton<CHIDHandleMgr, 1>::instance().dropCachedHandle(serial);
    if (TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().DeviceDisconnected(serial, params))
      return EVENT_NONE;
  }
  return disconnectDevice(params);
}

CKAVEvent::event_t CKAVSDK::disconnectDevice(const CDeviceParams& params) {
  CMutexLock lock(m_lock);
  // Looked up again, since the maps may have changed after DeviceDisconnected released the lock.
  CUFDImpl* device = findConnected(params);
  if (!device) return EVENT_NONE;
  if (isPartialRemoval(device->getDriveLetters(), params.getDriveLetters())) return EVENT_UPDATED;
  // The extracted node now owns the object, which keeps device valid until the pool takes it over.
  auto entry = m_devices.extract(device->serialNumber());
  device->setConnectionStatus(STATUS_DEVICE_NOT_CONNECTED);
  device->invalidate();
  m_pool.insert_or_assign(device->serialNumber(), std::move(entry.mapped()));
  return EVENT_DISCONNECTED;
}

// The caller holds m_lock. The serial number is tried first; only if it finds nothing are the
// connected drives compared one by one.
CUFDImpl* CKAVSDK::findConnected(const CDeviceParams& params) const {
  if (const auto found = m_devices.find(params.serialNumber()); found != m_devices.end()) return found->second.get();
  for (const auto& [serial, device] : m_devices)
    if (device->isSameDevice(params)) return device.get();
  return nullptr;
}

// The caller holds m_lock. A letter belongs to one connected drive at a time, so the newest owner
// takes it: if it has E (0x10), a drive with D and E (0x18) keeps D (0x08).
void CKAVSDK::takeLetters(const CUFDImpl& owner) {
  for (const auto& [serial, device] : m_devices)
    if (device.get() != &owner) device->setDriveLetters(device->getDriveLetters() & ~owner.getDriveLetters());
}

bool CKAVSDK::findDevice(const CDeviceParams& params, CUFD& device) const {
  CMutexLock lock(m_lock);
  const bool bySerial = !params.serialNumber().empty();
  // Connected drives are searched before the pool. A serial number that is given must match; there
  // is no fallback to comparing devices.
  for (const DeviceMap* map : {&m_devices, &m_pool}) {
    if (bySerial) {
      if (const auto found = map->find(params.serialNumber()); found != map->end()) {
        device = CUFD(found->second.get());
        return true;
      }
      continue;
    }
    for (const auto& [serial, candidate] : *map) {
      if (candidate->isSameDevice(params)) {
        device = CUFD(candidate.get());
        return true;
      }
    }
  }
  return false;
}

// Searches connected drives only. Different serial numbers can share a CRC, and the first match
// found is returned.
CUFDImpl* CKAVSDK::findDeviceBySerialCrc(DWORD crc) const {
  CMutexLock lock(m_lock);
  for (const auto& [serial, device] : m_devices)
    if (CalcStringCrc(serial.c_str()) == crc) return device.get();
  return nullptr;
}

void CKAVSDK::replayDevices(observer_type& observer) {
  // The pointers are gathered under the lock and the observer is called after it, so an observer
  // may call back into this object.
  std::vector<CUFDImpl*> devices;
  {
    CMutexLock lock(m_lock);
    for (const auto& [serial, device] : m_devices) devices.push_back(device.get());
  }
  const event_t type = EVENT_CONNECTED;
  for (CUFDImpl* device : devices) observer.update(*this, CUFD(device), &type);
}

void CKAVSDK::notifyEvent(CUFDImpl* device, event_t type) {
  static_cast<CEventSubject*>(this)->notify(type, CUFD(device));
}

void CKAVSDK::clear() {
  // Swapping into locals that outlive the locked block means that the device objects are destroyed
  // after the lock is released.
  DeviceMap devices;
  DeviceMap pool;
  {
    CMutexLock lock(m_lock);
    devices.swap(m_devices);
    pool.swap(m_pool);
  }
}

}  // namespace vorn
