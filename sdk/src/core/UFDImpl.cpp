/*
 * Represents one drive: its parameters, inherited from CDeviceParams, and the registry of services
 * that its vendor traits register on it. Discovery data comes in through isSameDevice, which
 * matches it to a drive, and update, which merges it or starts over for another serial number.
 * queryService hands out the registered services and may have to enable private commands first.
 * The remaining queries answer from stored parameters, or ask the drive through its traits, a
 * device handle or the USB tree.
 */
#include "core/UFDImpl.h"

#include <algorithm>
#include <bit>
#include <cwchar>
#include <vector>

#include "core/KAVAPI.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "traits/VendorDeviceTraits.h"
#include "transport/DeviceHandle.h"
#include "transport/DriveKind.h"
#include "transport/MaskConvert.h"
#include "usb/USBCapabilitiesVisitor.h"
#include "vorn/SDKUtils.h"

namespace vorn {
namespace {

// The longevity is part of the singleton's type: a number other than 1 would name a second,
// separate factory.
const CPlatformFactory& factory() { return TSimpleSingleton<CPlatformFactory, 1>::instance(); }

constexpr DWORD ROOTS_START_LEN = 256;

}  // namespace

CUFDImpl::CUFDImpl(const CDeviceParams& params) : CDeviceParams(params) {
  if (getTraits()) getTraits()->registerAPIs(*this);
}

CUFDImpl::~CUFDImpl() = default;

CKAVAPI* CUFDImpl::queryService(const std::string& name) {
  const bool privilegeS = factory().getPrivilege(PRIVILEGE_S);
  CKAVAPI* service = m_services.find(name);
  if (service) {
    if (privilegeS || (interfaceTypes() & INTERFACE_HID) || isComposite()) return service;
    // The lookup is repeated afterwards because the services may be registered anew meanwhile,
    // which would leave `service` pointing to a retired one. A failure to enable does not matter
    // here, unlike for a service not yet found.
    CSDKUtils::enablePrivateCommands(*this);
    return m_services.find(name);
  }
  if (privilegeS || isComposite()) return nullptr;
  if (!CSDKUtils::enablePrivateCommands(*this)) return nullptr;
  return m_services.find(name);
}

void CUFDImpl::registerService(const CKAVAPI& service) {
  // The owner is set on the stored clone, not on the argument. When the name is taken, the service
  // already there stays untouched.
  if (CKAVAPI* stored = m_services.add(service)) stored->setData(this);
}

void CUFDImpl::rebuildServices() {
  if (!getTraits()) return;
  // Must come before registering: the registry refuses taken names, so the old services would stay
  // in place.
  m_services.retireAll();
  getTraits()->registerAPIs(*this);
}

bool CUFDImpl::update(const CDeviceParams& params) {
  // Another serial number means another drive: parameters are replaced as a whole and services
  // rebuilt. True tells the caller so; the merge below returns false.
  if (serialNumber() != params.serialNumber()) {
    CDeviceParams::operator=(params);
    m_services.retireAll();
    if (getTraits()) getTraits()->registerAPIs(*this);
    return true;
  }
  // Letters are added and never dropped here: 0x08 merged with 0x10 gives 0x18.
  if (getDriveLetters() != params.getDriveLetters()) setDriveLetters(getDriveLetters() | params.getDriveLetters());
  setConnectionStatus(params.getConnectionStatus());
  const DWORD types = params.interfaceTypes();
  const std::wstring path = types ? params.getStoredPath(types) : std::wstring();
  if (!path.empty()) setPath(path.c_str(), types);
  setInterfaceTypes(interfaceTypes() | types);
  // A default path that is already known is kept; the new one just fills a gap.
  if (getStoredPath(PATH_DEFAULT).empty()) setPath(params.getStoredPath(PATH_DEFAULT).c_str(), PATH_DEFAULT);
  if (!factory().getPrivilege(PRIVILEGE_O) && !isComposite()) setFirmwareVersion(params.getFirmwareVersion());
  return false;
}

bool CUFDImpl::isSameDevice(const CDeviceParams& params) const {
  if (serialNumber() == params.serialNumber()) return true;
  if (getDriveLetters() & params.getDriveLetters()) return true;
  // The path decides only when `params` has no serial number; a differing one has already spoken
  // against a match.
  if (!params.serialNumber().empty()) return false;
  const std::wstring mine = getStoredPath(PATH_DEFAULT);
  return !mine.empty() && _wcsicmp(mine.c_str(), params.getStoredPath(PATH_DEFAULT).c_str()) == 0;
}

STATUS CUFDImpl::getVersion(LPWSTR buffer, DWORD& length) {
  bool ask = getFirmwareVersion() == CVersion();
  if (!ask && !factory().getPrivilege(PRIVILEGE_S) && isComposite()) ask = getFirmwareVersion()[4] == L'0';
  if (ask && getTraits()) {
    const STATUS status = getTraits()->setFwVersion(*this);
    VORN_LOG(LOG_INFO, "CUFDImpl::getVersion - taken device version %s by private command",
             getFirmwareVersion().toString().c_str());
    if (status != STATUS_OK) return status;
  }
  // Read after the query above, which works on this object, so that a version it stores is the one
  // returned.
  const std::wstring text = getFirmwareVersion().toString();
  if (!buffer || length == 0) return STATUS_WRONG_PARAMETERS;
  if (text.empty()) return STATUS_INTERNAL_ERROR;
  const DWORD given = length;
  length = static_cast<DWORD>(text.size() + 1);
  if (given < length) return STATUS_BUFFER_TOO_SMALL;
  std::copy(text.c_str(), text.c_str() + length, buffer);
  return STATUS_OK;
}

STATUS CUFDImpl::getPathStrings(LPWSTR buffer, DWORD& length) const {
  const DWORD needed = 4 * static_cast<DWORD>(std::popcount(getDriveLetters())) + 1;
  if (length < needed) {
    length = needed;
    return STATUS_BUFFER_TOO_SMALL;
  }
  if (!buffer) return STATUS_WRONG_PARAMETERS;
  length = needed;
  std::fill(buffer, buffer + needed, L'\0');
  const CMaskConvert* convertor = TSimpleSingleton<CPlatformFactory, 1>::instance().getSlot<CMaskConvert>();
  if (!convertor) return STATUS_INTERNAL_ERROR;
  return convertor->convert(getDriveLetters(), buffer, length);
}

STATUS CUFDImpl::getPathInfo(CPathInfoVector& info) const {
  DWORD length = ROOTS_START_LEN;
  // All 26 letters need 4 * 26 + 1 = 105 characters, so the first try normally fits.
  std::vector<WCHAR> roots(length);
  STATUS status;
  while ((status = getPathStrings(roots.data(), length)) == STATUS_BUFFER_TOO_SMALL) roots.resize(length);
  if (status != STATUS_OK) return STATUS_OK;
  // The roots stand one after another, each with its terminator; an empty string ends the list.
  for (LPCWSTR root = roots.data(); *root; root += std::wcslen(root) + 1) info.addPath(root, GetDriveKind(root));
  return STATUS_OK;
}

STATUS CUFDImpl::getCapacity(ULONGLONG& capacity) {
  CDeviceHandle handle(this, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  handle.openByType(PATH_DEFAULT, -1);
  // The order matters: calculateCapacity gets an open handle and is not reached without traits.
  if (!handle.isOpen() || !getTraits() || !getTraits()->calculateCapacity(handle, capacity))
    return STATUS_COMMUNICATION_FAILURE;
  return STATUS_OK;
}

STATUS CUFDImpl::getUSBSpeed(DWORD& speed) const {
  usb::CUSBCapabilitiesVisitor visitor(serialNumber());
  // `speed` is written only after a successful visit.
  if (!usb::CDeviceTreeVisit().Visit(visitor)) return STATUS_COMMUNICATION_FAILURE;
  speed = visitor.getUSBSpeed();
  return STATUS_OK;
}

}  // namespace vorn
