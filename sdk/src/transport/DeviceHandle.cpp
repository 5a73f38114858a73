/*
 * Keeps one drive handle and decides when it is opened and closed. openByLetter() checks the
 * letter against the record and goes on to openByType(), which gets a path from the record and
 * hands it to open(); reopen() and clone() end there too. open() stores the path and domain type
 * it used, and reopen() depends on both. On Windows Me no device is opened: the path text is
 * decoded into a number kept in the handle's place.
 */
#include "transport/DeviceHandle.h"

#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "transport/DeviceRecord.h"
#include "transport/DriveKind.h"

namespace vorn {
namespace {

// 0 for A (or a) to 25 for Z; -1 when the path does not start with a letter.
int letterNumber(const wchar_t* path) {
  if (!path) return -1;
  if (path[0] >= L'A' && path[0] <= L'Z') return path[0] - L'A';
  if (path[0] >= L'a' && path[0] <= L'z') return path[0] - L'a';
  return -1;
}

bool onWindowsMe() { return TSimpleSingleton<CPlatformFactory, 1>::instance().getPlatformCode() == PLATFORM_WINME; }

const wchar_t* domainTypeName(DWORD domainType) {
  switch (domainType) {
    case PATH_REMOVABLE: return L"REMOVABLE";
    case PATH_CDROM: return L"CDROM";
    case PATH_HID: return L"HID";
    default: return L"UNKNOWN";
  }
}

// The ASPI address written as six digits, target then host adapter ("001003"
// is target 1 on adapter 3); INVALID_HANDLE_VALUE for any other text.
HANDLE aspiAddress(const wchar_t* path) {
  unsigned numbers[2] = {0, 0};
  for (int i = 0; i < 6; ++i) {
    if (path[i] < L'0' || path[i] > L'9') return INVALID_HANDLE_VALUE;
    numbers[i / 3] = numbers[i / 3] * 10 + static_cast<unsigned>(path[i] - L'0');
  }
  if (numbers[0] > 0xFF || numbers[1] > 0xFF) return INVALID_HANDLE_VALUE;
  // "001003" gives 1 and 3, so the value is 1 << 8 | 3 = 0x0103. "000000" gives 0, which still
  // counts as open, because only INVALID_HANDLE_VALUE means closed.
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(numbers[0] << 8 | numbers[1]));
}

}  // namespace

CDeviceHandle::CDeviceHandle(IDeviceRecord* record, bool ownsHandle, DWORD access, DWORD share)
    : m_pRecord(record), m_access(access), m_share(share), m_ownsHandle(ownsHandle) {}

CDeviceHandle::~CDeviceHandle() {
  if (m_ownsHandle) close();
}

HANDLE CDeviceHandle::open(const wchar_t* path, DWORD domainType) {
  close();
  // The drive kinds 1 and 2 equal PATH_REMOVABLE and PATH_CDROM, so either enumeration's value can
  // be stored here.
  m_domainType = domainType ? domainType : GetDriveKind(path);
  m_path = path ? path : L"";
  if (m_path.empty()) return m_handle;
  if (onWindowsMe()) {
    m_handle = aspiAddress(m_path.c_str());
    return m_handle;
  }
  m_handle = CreateFileW(m_path.c_str(), m_access, m_share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (m_handle == INVALID_HANDLE_VALUE) {
    VORN_LOG(LOG_ERROR, "CDeviceHandle::open - Failed to open %s (%s) (error = %d)", m_path.c_str(),
             domainTypeName(m_domainType), GetLastError());
  }
  return m_handle;
}

BYTE CDeviceHandle::sectorDomainIndex() const {
  // The optional keeps an index of 0 set on this handle apart from no index set.
  if (m_sectorDomain) return *m_sectorDomain;
  return m_pRecord ? m_pRecord->sectorDomainIndex() : 0;
}

HANDLE CDeviceHandle::reopen() {
  // open() overwrites m_path: it gets a copy.
  const std::wstring path = m_path;
  return open(path.c_str(), m_domainType);
}

HANDLE CDeviceHandle::openByType(DWORD domainType, int index) {
  // An open handle is returned whatever path it was opened on; changing to another type or letter
  // takes a close() first.
  if (isOpen()) return m_handle;
  const std::wstring path = m_pRecord ? m_pRecord->getPath(domainType, index) : std::wstring();
  return open(path.c_str(), domainType);
}

HANDLE CDeviceHandle::openByLetter(const wchar_t* path) {
  const int letter = letterNumber(path);
  // The sign test must precede the shift, which is undefined for -1. "E:" gives 4 and so needs bit
  // 0x10 of the mask.
  if (letter < 0 || !m_pRecord || !(m_pRecord->driveMask() & 1u << letter)) {
    close();
    return m_handle;
  }
  return openByType(0, letter);
}

void CDeviceHandle::close() {
  // On Windows Me the value is an ASPI address, not a handle.
  if (isOpen() && !onWindowsMe()) CloseHandle(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
}

std::unique_ptr<CDeviceHandle> CDeviceHandle::clone() const {
  auto copy = std::make_unique<CDeviceHandle>(m_pRecord, m_ownsHandle, m_access, m_share);
  // The copy goes to the default path even when this handle was opened on another one, and it is
  // returned closed if that fails.
  if (isOpen()) copy->openByType(PATH_DEFAULT, -1);
  return copy;
}

}  // namespace vorn
