/*
 * Decides when a pending drive arrival may fire, with a separate readiness test for each group of
 * Windows versions. Two of the tests combine the drive's validation with a mark in the registry;
 * without the mark, one waits for installs to finish and the other for time or repeats. The
 * Windows Me test probes the ASPI adapters instead and compares drive letters with the registry. A
 * refused drive invalidates its event, while an undecided one leaves it pending for another test.
 */
#include "discovery/DeviceEventWin.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <vector>

#include "core/SimpleSingleton.h"
#include "discovery/InstallEventFinder.h"
#include "discovery/RegistryHandler.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/Registry.h"
#include "transport/SCSIExec.h"
#include "transport/SCSIExecWinMe.h"

namespace vorn {
namespace {

const wchar_t* boolText(bool value) { return value ? L"TRUE" : L"FALSE"; }

// The record's drive roots for the logs ("E:\" for the first of them).
std::wstring rootsText(const CDeviceParams& record) {
  // Room for 26 roots of three characters and a terminator each, plus a closing terminator. The
  // returned string ends at the first terminator.
  WCHAR roots[4 * 26 + 1];
  DWORD length = static_cast<DWORD>(std::size(roots));
  CSDKUtils::getDriveRoots(record.getDriveLetters(), roots, length);
  return roots;
}

CPlatformFactory& platformFactory() { return TSimpleSingleton<CPlatformFactory, 1>::instance(); }

}  // namespace

bool CDeviceEventConnectWin::TestReady() {
  VORN_LOG(LOG_DEBUG, "CDeviceEventConnectWin::TestReady - enter");
  const std::wstring roots = rootsText(getParams());
  // An OK answer is kept between tests, so later ones go straight to the registry mark. A merged
  // removal sets the state back to CANT_TELL, which forces a new validation here.
  if (getValidationState() != VALIDATION_STATE_OK) revalidate();
  bool ready = false;
  switch (getValidationState()) {
    case VALIDATION_STATE_OK:
      if (CRegistryHandler::isDeviceSeen(getParams())) {
        VORN_LOG(LOG_DEBUG, "CDeviceEventConnectWin::TestReady - FoundInRegistry = TRUE");
        VORN_LOG(LOG_DEBUG, "CDeviceEventConnectWin::TestReady - Event Type = %d", getKind());
        VORN_LOG(LOG_DEBUG, "CDeviceEventConnectWin::TestReady - Event isTRSign = %s", boolText(getTRSign()));
        ready = true;
      } else {
        // While installs are pending the event stays not ready but keeps its OK validation, so the
        // next test asks only about the mark and the installs again.
        const bool pending = TSimpleSingleton<CInstallEventFinder, 1>::instance().hasPendingInstalls();
        VORN_LOG(LOG_TRACE, "%s in drive %s, ",
                 pending ? L"Pending Install Events " : L"^^^^^^^^^^NoMorePendingInstallation ", roots.c_str());
        if (!pending) {
          VORN_LOG(LOG_TRACE,
                   "CDeviceEventConnectWin::TestReady - writing device %s info into the registry, event type: %d, "
                   "event PID: %d, %d events received",
                   getParams().serialNumber().c_str(), static_cast<int>(getParams().interfaceTypes()),
                   static_cast<int>(getParams().getProductID()), static_cast<int>(getRepeatCount()));
          CRegistryHandler::markDeviceSeen(getParams());
          ready = true;
        }
      }
      break;
    case VALIDATION_STATE_NO:
      VORN_LOG(LOG_TRACE, "CDeviceEventConnectWin::TestReady - %s invalid device", roots.c_str());
      invalidate();
      break;
    // An undecided drive is not invalidated; it can be tested again until its tries run out.
    default:
      VORN_LOG(LOG_TRACE, "CDeviceEventConnectWin::TestReady - %s CANT_TELL", roots.c_str());
      break;
  }
  VORN_LOG(LOG_DEBUG, "CDeviceEventConnectWin::TestReady - exit with Result = %s", boolText(ready));
  return ready;
}

std::unique_ptr<CDeviceEvent> CDeviceEventConnectWin::clone() const {
  return std::make_unique<CDeviceEventConnectWin>(*this);
}

// Takes the maximum of wait and repeats separately, so they may come from different types.
// Removable plus CD-ROM with factor 2 and no sign gives max(3700, 3500) = 3700 ms and 4 repeats.
CDeviceEventConnectWin2k::WaitRule CDeviceEventConnectWin2k::waitRule(DWORD interfaceTypes, int waitFactor,
                                                                      bool trSign, bool ibmLaptop) {
  static constexpr struct {
    DWORD type;
    DWORD msPerUnit;
    unsigned repeats;
  } rules[] = {{INTERFACE_REMOVABLE, 1850, 4}, {INTERFACE_CDROM, 1750, 2}, {INTERFACE_HID, 1500, 2}};
  int factor = waitFactor;
  // The cast drops the fraction: a factor of 1 stays 1 when stretched by 1.5 and becomes 3 when
  // stretched by 3.5.
  if (trSign) factor = static_cast<int>(factor * (ibmLaptop ? 3.5 : 1.5));
  WaitRule rule{0, 0};
  for (const auto& r : rules) {
    if (!(interfaceTypes & r.type)) continue;
    rule.waitMs = std::max(rule.waitMs, static_cast<DWORD>(factor) * r.msPerUnit);
    rule.repeats = std::max(rule.repeats, r.repeats);
  }
  // Each table entry has at least 2 repeats, so 0 means that no known type was set.
  if (rule.repeats == 0) {
    kav_assert(false);
    rule = {static_cast<DWORD>(factor), 4};
  }
  return rule;
}

bool CDeviceEventConnectWin2k::TestReady() {
  // The unsigned subtraction carries the gap over a wrap of the tick count: from 0xFFFFFFF0 to
  // 0x10 it is 32 ms.
  const DWORD elapsed = static_cast<DWORD>(std::abs(static_cast<int>(now() - getLastTick())));
  const WaitRule rule =
      waitRule(getParams().interfaceTypes(), getWaitFactor(), getTRSign(), platformFactory().isIBMLaptop());
  const std::wstring roots = rootsText(getParams());
  const bool seen = CRegistryHandler::isDeviceSeen(getParams());
  const bool waited = elapsed >= rule.waitMs;
  const bool counted = getRepeatCount() >= rule.repeats;
  // Whichever ground makes the event ready, the kept validation is dropped, so that the drive is
  // asked again just before it fires and not judged by an answer from the start of the wait.
  if (seen) {
    setValidationState(VALIDATION_STATE_CANT_TELL);
    VORN_LOG(LOG_DEBUG, "CDeviceEventConnectWin::TestReady - %s, ready due to registry", roots.c_str());
  } else if (waited) {
    setValidationState(VALIDATION_STATE_CANT_TELL);
  } else if (counted) {
    setValidationState(VALIDATION_STATE_CANT_TELL);
    VORN_LOG(LOG_DEBUG, "CDeviceEventConnectWin::TestReady - %s ready due to counter", roots.c_str());
  }
  // Without a ground to fire, an earlier OK stands. Other states are validated again, so a refusal
  // can end the event before its wait is over.
  if (getValidationState() != VALIDATION_STATE_OK) revalidate();
  const bool ready = seen || waited || counted;
  // The mark is written only when the drive is both validated and ready, so a refused or undecided
  // drive does not get one here.
  if (getValidationState() == VALIDATION_STATE_OK && ready && !seen) {
    VORN_LOG(LOG_DEBUG,
             "CDeviceEventConnectWin::TestReady - writing device info into the registry, event type: %d, event PID: "
             "%d, %d events received",
             static_cast<int>(getParams().interfaceTypes()), static_cast<int>(getParams().getProductID()),
             static_cast<int>(getRepeatCount()));
    CRegistryHandler::markDeviceSeen(getParams());
  }
  if (getValidationState() == VALIDATION_STATE_NO) {
    VORN_LOG(LOG_DEBUG, "CDeviceEventConnectWin::TestReady - %s invalid device", roots.c_str());
    invalidate();
  }
  return getValidationState() == VALIDATION_STATE_OK && ready;
}

std::unique_ptr<CDeviceEvent> CDeviceEventConnectWin2k::clone() const {
  return std::make_unique<CDeviceEventConnectWin2k>(*this);
}

// The wait factor is 0 because this class's readiness test does not use it. With an executor of
// another type the cast gives null and nothing is reloaded.
CDeviceEventConnectWinMe::CDeviceEventConnectWinMe() : CDeviceEventConnect(0) {
  if (auto* aspi = dynamic_cast<CSCSIExecWinMe*>(&SCSIExecutor())) {
    aspi->fini();
    aspi->init();
  }
}

DWORD CDeviceEventConnectWinMe::adapterCount() const {
  auto* aspi = dynamic_cast<CSCSIExecWinMe*>(&SCSIExecutor());
  return aspi ? aspi->getHostAdapterCount() : 0;
}

bool CDeviceEventConnectWinMe::TestReady() {
  const DWORD adapters = adapterCount();
  // Without adapters nobody has refused the drive, so the event must stay pending.
  bool allRefused = adapters != 0;
  for (DWORD i = 1; i <= adapters; ++i) {
    wchar_t address[8];
    // The number is padded with blanks, which the loop below turns into zeros: adapter 12 gives
    // "000 12" and then "000012".
    std::swprintf(address, std::size(address), L"000%3u", static_cast<unsigned>(i));
    for (wchar_t* c = address; *c; ++c)
      if (*c == L' ') *c = L'0';
    // The record itself is changed. On success it keeps the address of the adapter that answered,
    // and Fire hands that on.
    getParams().setPath(address, PATH_DEFAULT);
    getParams().setPath(address, getParams().interfaceTypes());
    const int answer = revalidate();
    if (answer != VALIDATION_STATE_NO) allRefused = false;
    if (answer != VALIDATION_STATE_OK) continue;
    VORN_LOG(LOG_DEBUG, "CDeviceEventConnectWinMe::TestReady - this seems like a Kavrestel");
    // A recognised drive without a matching letter does not end the search; the next adapter is
    // tried.
    if (hasDriveLetterAssignment(getParams())) {
      VORN_LOG(LOG_DEBUG,
               "CDeviceEventConnectWinMe::TestReady - not only this is a Kavrestel, it has the same drive letter "
               "assignment we are looking for - BINGO!");
      return true;
    }
  }
  // One adapter's refusal says nothing of the drive on another.
  if (allRefused) invalidate();
  return false;
}

namespace {

// Upper case, trailing blanks removed, inner blanks as "_".
std::wstring registryForm(LPCWSTR text) {
  // Trailing blanks go first, or they would become underscores: "Flash Disk  " gives "FLASH_DISK".
  // A null text gives an empty form.
  std::wstring form = text ? text : L"";
  while (!form.empty() && form.back() == L' ') form.pop_back();
  for (wchar_t& c : form) c = c == L' ' ? L'_' : static_cast<wchar_t>(std::towupper(c));
  return form;
}

// The first drive root of `letters` is a CD-ROM drive.
bool firstRootIsCdrom(DWORD letters) {
  for (int i = 0; i < 26; ++i) {
    if (!(letters & (DWORD{1} << i))) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', 0};
    // The lowest letter alone decides: for E and F (bits 4 and 5) only "E:\" is asked.
    return GetDriveTypeW(root) == DRIVE_CDROM;
  }
  return false;
}

// The letters of a "CurrentDriveLetterAssignment" value; characters outside
// 'A' to 'Z' give none.
DWORD assignedLetters(HKEY key) {
  BYTE data[64] = {};
  // One character of the zeroed buffer is held back, so the text ends in a zero even if the stored
  // value has none. A value over 62 bytes fails the query.
  DWORD size = sizeof(data) - sizeof(WCHAR);
  DWORD type = 0;
  // A failed read answers with all bits set, which 26 letters cannot produce, so the caller can
  // tell it from a value without letters.
  if (RegQueryValueExW(key, L"CurrentDriveLetterAssignment", nullptr, &type, data, &size) != ERROR_SUCCESS)
    return ~DWORD{0};
  DWORD letters = 0;
  // Another value type counts as no letters, not as a failed read. The text "EF" gives bits 4 and
  // 5, 0x30.
  if (type == REG_SZ || type == REG_BINARY) {
    const auto* text = reinterpret_cast<const WCHAR*>(data);
    for (DWORD i = 0; i < size / sizeof(WCHAR) && text[i]; ++i)
      if (text[i] >= L'A' && text[i] <= L'Z') letters |= DWORD{1} << (text[i] - L'A');
  }
  return letters;
}

}  // namespace

// Searches in two steps: device keys are narrowed by vendor or product name, then their instances
// by the full pattern built from the record.
bool CDeviceEventConnectWinMe::hasDriveLetterAssignment(const CDeviceParams& record) {
  const std::wstring vendor = registryForm(record.vendorString());
  const std::wstring product = registryForm(record.productString());
  char revision[32];
  std::snprintf(revision, sizeof(revision), "%.2f", record.getFirmwareVersion().getNumber());
  // Vendor "Abc", product "Flash Disk", version 1.2 and serial number 123 on a disk give
  // "USBSTOR&DISK&VEN_ABC&PROD_FLASH_DISK&REV_1.20&123&".
  const std::wstring pattern = L"USBSTOR&" + std::wstring(firstRootIsCdrom(record.getDriveLetters()) ? L"CDROM" : L"DISK") +
                               L"&VEN_" + vendor + L"&PROD_" + product + L"&REV_" +
                               std::wstring(revision, revision + std::strlen(revision)) + L"&" +
                               record.serialNumber() + L"&";
  CRegistry scsi;
  if (!scsi.open(CRegistry::rootLocalMachine, CRegistry::omRead, L"Enum\\SCSI")) return false;
  std::vector<std::wstring> devices;
  scsi.enumerateSubkeys(devices);
  scsi.close();
  for (const auto& device : devices) {
    // An empty name is left out because find would report it in any key name.
    const bool named = (!vendor.empty() && device.find(vendor) != std::wstring::npos) ||
                       (!product.empty() && device.find(product) != std::wstring::npos);
    if (!named) continue;
    CRegistry deviceKey;
    const std::wstring devicePath = L"Enum\\SCSI\\" + device;
    if (!deviceKey.open(CRegistry::rootLocalMachine, CRegistry::omRead, devicePath.c_str())) continue;
    std::vector<std::wstring> instances;
    deviceKey.enumerateSubkeys(instances);
    deviceKey.close();
    for (const auto& instance : instances) {
      if (instance.find(pattern) == std::wstring::npos) continue;
      CRegistry instanceKey;
      if (!instanceKey.open(CRegistry::rootLocalMachine, CRegistry::omRead, (devicePath + L"\\" + instance).c_str()))
        continue;
      const DWORD letters = assignedLetters(instanceKey.handle());
      instanceKey.close();
      if (letters == ~DWORD{0}) continue;
      // One shared letter is enough: 0x30 (E and F) against 0x20 (F) matches.
      return (letters & record.getDriveLetters()) != 0;
    }
  }
  return false;
}

std::unique_ptr<CDeviceEvent> CDeviceEventConnectWinMe::clone() const {
  // The copy constructor is protected and out of reach of std::make_unique, hence the plain new.
  // Copying does not reload ASPI.
  return std::unique_ptr<CDeviceEvent>(new CDeviceEventConnectWinMe(*this));
}

std::unique_ptr<CDeviceEvent> CDeviceEventDisconnectWin::clone() const {
  return std::make_unique<CDeviceEventDisconnectWin>(*this);
}

}  // namespace vorn
