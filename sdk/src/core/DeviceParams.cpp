/*
 * Keeps the record of one drive. Setters cut and trim text before storing it, while getPath
 * answers from a kept slot or asks the platform's builder and stores what it built. State that
 * several threads touch is either atomic or copied in and out under the record mutex, and
 * assignment makes the two records share that mutex. When the drive leaves, invalidate wipes what
 * belonged to the connection and leaves its identity, such as serial number and vendor text, in
 * place.
 */
#include "core/DeviceParams.h"

#include <algorithm>
#include <cwchar>

#include "core/MutexLock.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "traits/VendorDeviceTraits.h"
#include "transport/DevicePath.h"

namespace vorn {
namespace {

// Copies at most `capacity` - 1 characters of `text` into `field` and drops
// trailing blanks.
void setTrimmed(WCHAR* field, std::size_t capacity, LPCWSTR text) {
  // The bound is tested before the character is read, so a text that fills the field needs no
  // terminator: with capacity 9, only text[0] to text[7] are looked at. Blanks are dropped after
  // the cut, so "ABCDEFG HI" ends as "ABCDEFG".
  std::size_t length = 0;
  while (length + 1 < capacity && text[length] != 0) ++length;
  while (length > 0 && text[length - 1] == L' ') --length;
  std::copy_n(text, length, field);
  // Clears the whole remainder, which supplies the terminator and leaves nothing of a longer
  // earlier text.
  std::fill(field + length, field + capacity, L'\0');
}

bool hasPrivilegeS() { return TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_S); }

const wchar_t* boolText(bool value) { return value ? L"True" : L"False"; }

}  // namespace

CDeviceParams::CDeviceParams() : m_pMutex(std::make_shared<CThreadMutex>()) {}

// m_pMutex is still null here, which sends the assignment through its branch without a lock; the
// assignment then hands over the other record's mutex.
CDeviceParams::CDeviceParams(const CDeviceParams& other) { *this = other; }

CDeviceParams& CDeviceParams::operator=(const CDeviceParams& other) {
  if (this == &other) return *this;
  m_serialNumber = other.m_serialNumber;
  setVendorString(other.vendorString());
  setProductString(other.productString());
  m_vendorId = other.m_vendorId;
  m_productId = other.m_productId;
  setDriveLetters(other.getDriveLetters());
  setConnectionStatus(other.getConnectionStatus());
  m_composite = other.m_composite;
  m_sectorDomainIndex = other.m_sectorDomainIndex;
  m_pTraits = other.m_pTraits;
  setDescription(other.m_description);
  // What the record mutex guards is taken under the other's, then stored
  // under this record's own (none yet while it is being constructed).
  std::map<WCHAR, BYTE> mountPoints;
  CVersion firmware;
  WCHAR paths[SLOT_COUNT][PATH_LEN];
  {
    // The two records may already share one mutex, so this lock ends before the one for storing
    // begins; the two are never nested.
    CMutexLock lock(*other.m_pMutex);
    mountPoints = other.m_mountPoints;
    firmware = other.m_firmwareVersion;
    std::copy(&other.m_paths[0][0], &other.m_paths[0][0] + SLOT_COUNT * PATH_LEN, &paths[0][0]);
  }
  const auto store = [&] {
    // The swap leaves the old map in the local variable, so its nodes are freed after the mutex is
    // released.
    m_mountPoints.swap(mountPoints);
    m_firmwareVersion = firmware;
    std::copy(&paths[0][0], &paths[0][0] + SLOT_COUNT * PATH_LEN, &m_paths[0][0]);
  };
  if (m_pMutex) {
    CMutexLock lock(*m_pMutex);
    store();
  } else {
    store();
  }
  // Replaced only after the locked block has ended: dropping the last reference to the old mutex
  // inside it would destroy a mutex that is still held.
  m_pMutex = other.m_pMutex;
  setInterfaceTypes(other.interfaceTypes());
  m_depositTotal = other.m_depositTotal;
  m_depositUnit = other.m_depositUnit;
  return *this;
}

CDeviceParams::~CDeviceParams() = default;

void CDeviceParams::setSerialNumber(LPCWSTR serialNumber) {
  if (!serialNumber) return;
  std::wstring text(serialNumber);
  // For "AB  " the last non-blank is at 1, so erasing starts at 2. A text of blanks gives npos,
  // which wraps to 0 when 1 is added, and the whole text goes.
  text.erase(text.find_last_not_of(L' ') + 1);
  m_serialNumber = std::move(text);
}

void CDeviceParams::setVendorString(LPCWSTR vendor) {
  if (vendor) setTrimmed(m_vendor, VENDOR_LEN + 1, vendor);
}

void CDeviceParams::setProductString(LPCWSTR product) {
  if (product) setTrimmed(m_product, PRODUCT_LEN + 1, product);
}

void CDeviceParams::composite(bool composite) {
  VORN_LOG(LOG_DEBUG, "CDeviceParams::composite Was %s Now is %s", boolText(m_composite), boolText(composite));
  m_composite = composite;
}

const IVendorTransportTraits* CDeviceParams::transportTraits() const { return m_pTraits; }

CVersion CDeviceParams::getFirmwareVersion() const {
  CMutexLock lock(*m_pMutex);
  return m_firmwareVersion;
}

void CDeviceParams::setFirmwareVersion(const CVersion& version) {
  CMutexLock lock(*m_pMutex);
  m_firmwareVersion = version;
}

void CDeviceParams::setDescription(const std::wstring& description) {
  if (!description.empty()) m_description = description;
}

int CDeviceParams::keptSlot(DWORD type) {
  switch (type) {
    case PATH_DEFAULT:
      // The privilege is asked on each call, so the default path shares its slot with either the
      // volume path or the HID path.
      return hasPrivilegeS() ? SLOT_VOLUME : SLOT_HID;
    case PATH_HID:
      return SLOT_HID;
    case PATH_REMOVABLE:
    case PATH_CDROM:
      return SLOT_SCRATCH;
    default:
      return SLOT_NONE;
  }
}

std::wstring CDeviceParams::getPath(DWORD type, int index) {
  int slot = keptSlot(type);
  if (slot == SLOT_NONE) {
    kav_assert(false);
    return {};
  }
  // Volume paths, and requests for one letter, are built afresh so that
  // they never replace the kept paths.
  if (slot == SLOT_SCRATCH || index != -1) {
    slot = SLOT_SCRATCH;
  } else if (std::wstring kept = getStoredPath(type); !kept.empty()) {
    return kept;
  }
  WCHAR built[PATH_LEN] = {};
  CDevicePath* builder = TSimpleSingleton<CPlatformFactory, 1>::instance().getSlot<CDevicePath>(type);
  // A failed build becomes an empty text. Stored in a kept slot, it still counts as not built, so
  // the next request tries again.
  if (!builder || builder->getPath(*this, built, PATH_LEN, index) != STATUS_OK) built[0] = 0;
  built[PATH_LEN - 1] = 0;
  CMutexLock lock(*m_pMutex);
  // A kept path that the poll thread stored meanwhile stays.
  if (slot == SLOT_SCRATCH || m_paths[slot][0] == 0) std::copy_n(built, PATH_LEN, m_paths[slot]);
  // The returned string is made before the lock ends, so no other thread can change the slot
  // halfway. For a kept slot it may be another thread's path instead of the one built here.
  return m_paths[slot];
}

std::wstring CDeviceParams::getStoredPath(DWORD type) const {
  const int slot = keptSlot(type);
  if (slot == SLOT_NONE) return {};
  CMutexLock lock(*m_pMutex);
  return m_paths[slot];
}

void CDeviceParams::setPath(LPCWSTR path, DWORD type) {
  const int slot = keptSlot(type);
  if (!path || slot == SLOT_NONE) return;
  const std::size_t length = std::wcslen(path);
  kav_assert(length < PATH_LEN);
  // With PATH_LEN 256, a path of 300 characters keeps its first 255 and the last place stays zero.
  const std::size_t kept = std::min<std::size_t>(length, PATH_LEN - 1);
  CMutexLock lock(*m_pMutex);
  std::fill(m_paths[slot], m_paths[slot] + PATH_LEN, L'\0');
  std::copy_n(path, kept, m_paths[slot]);
}

bool CDeviceParams::insertDomainIndexByMountPoint(WCHAR letter, BYTE domainIndex) {
  CMutexLock lock(*m_pMutex);
  return m_mountPoints.emplace(letter, domainIndex).second;
}

BYTE CDeviceParams::getDomainIndexByMountPoint(WCHAR letter) const {
  CMutexLock lock(*m_pMutex);
  const auto found = m_mountPoints.find(letter);
  return found == m_mountPoints.end() ? BYTE{255} : found->second;
}

void CDeviceParams::clearMountPoints() {
  CMutexLock lock(*m_pMutex);
  m_mountPoints.clear();
}

void CDeviceParams::invalidate() {
  setDriveLetters(0);
  // Found before locking because keptSlot asks the platform factory, and nothing may be called
  // while the record mutex is held.
  const int defaultSlot = keptSlot(PATH_DEFAULT);
  {
    CMutexLock lock(*m_pMutex);
    m_mountPoints.clear();
    // Without privilege S this is the HID slot; with it, the HID path outlives the removal.
    clearSlot(defaultSlot);
    clearSlot(SLOT_VOLUME);
    clearSlot(SLOT_SCRATCH);
    m_firmwareVersion = CVersion();
  }
  // Clears just these three flags in one atomic step; other interface bits stay as they were.
  m_interfaceTypes.fetch_and(~DWORD{INTERFACE_REMOVABLE | INTERFACE_CDROM | INTERFACE_HID}, std::memory_order_relaxed);
  composite(false);
}

}  // namespace vorn
