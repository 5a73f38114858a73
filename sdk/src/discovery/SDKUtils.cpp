/*
 * Helpers that convert drive letters to masks, texts, root lists and domain indexes, query and
 * flush drives, and carry device notices between processes. notifyTransparentReconnect sends a
 * packed event word and the serial number's checksum to the poll window; sendNotifyMsgUpdate takes
 * such a pair and broadcasts it as a registered message. In a receiving process
 * handlePrivateMessage finds the drive by checksum, then notifies the observers or starts a
 * reconnect. The checksum stands for the drive because a device pointer means nothing in another
 * process.
 */
#include "vorn/SDKUtils.h"

#include <algorithm>
#include <cwchar>
#include <memory>

#include "core/DeviceParams.h"
#include "core/ServiceImpl.h"
#include "core/SimpleSingleton.h"
#include "core/StringCrc.h"
#include "core/UFDImpl.h"
#include "discovery/DevicePollWin.h"
#include "discovery/EventSubject.h"
#include "discovery/KAVEvent.h"
#include "discovery/SenderNameMessageMap.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "q5/ConfigServiceImpl.h"
#include "reconnect/TransparentReconnectRegisterFactory.h"
#include "reconnect/TransparentReconnectionsManager.h"
#include "traits/VendorDeviceTraits.h"
#include "traits/VendorIdentifier.h"
#include "transport/DeviceHandle.h"
#include "vorn/DiskUtils.h"
#include "vorn/DomainTypes.h"
#include "vorn/DomainsContainer.h"
#include "vorn/WMListening.h"

namespace vorn {

namespace {

// The range from which RegisterWindowMessage hands out its ids.
constexpr UINT FIRST_REGISTERED_MESSAGE = 0xC000;
constexpr UINT LAST_REGISTERED_MESSAGE = 0xFFFF;
// How long a notice waits for the poll thread, in machine milliseconds.
constexpr UINT NOTICE_TIMEOUT_MS = 30000;

// Converts ASCII letters only, independent of the locale; anything else comes back unchanged.
WCHAR toUpperLetter(WCHAR letter) {
  return (letter >= L'a' && letter <= L'z') ? static_cast<WCHAR>(letter - L'a' + L'A') : letter;
}

}  // namespace

// Looks at the first character only, so "c" and "C:\" both pass. `letter` is written even when the
// result is false, except for a null mount point, which leaves it untouched.
bool CSDKUtils::getDriveLetter(LPCWSTR mountPoint, WCHAR& letter) {
  if (!mountPoint) return false;
  letter = mountPoint[0];
  return (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
}

// Bit 0 stands for A: "d:\" gives 1 << 3 = 8. A path that starts with no letter gives 0, an empty
// mask.
DWORD CSDKUtils::letterToMask(LPCWSTR rootPath) {
  WCHAR letter = 0;
  if (!getDriveLetter(rootPath, letter)) return 0;
  return DWORD{1} << (toUpperLetter(letter) - L'A');
}

BYTE CSDKUtils::getDomainIndexByDriveLetter(WCHAR letter, CUFDImpl& device) {
  const WCHAR upper = toUpperLetter(letter);
  const BYTE index = device.getDomainIndexByMountPoint(upper);
  // A letter already mapped is answered without asking the config service.
  if (index != INVALID_DOMAIN_INDEX) return index;
  auto* config = dynamic_cast<q5::CConfigServiceImpl*>(
      device.queryService(MakeServiceName(q5::CConfigServiceImpl::SERVICE_ID)));
  if (!config) return INVALID_DOMAIN_INDEX;
  // Reading the domains maps their letters.
  CDomainsContainer domains;
  if (config->getDomains(domains) != STATUS_OK) return INVALID_DOMAIN_INDEX;
  // The second lookup sees the letters that getDomains has just mapped; it can still end in
  // INVALID_DOMAIN_INDEX when the letter is not the device's. The contents of `domains` are not
  // used.
  return device.getDomainIndexByMountPoint(upper);
}

namespace {

int driveTypeCode(LPCWSTR name) {
  if (std::wcscmp(name, L"REMOVABLE") == 0) return CSDKUtils::DRIVE_TYPE_REMOVABLE;
  if (std::wcscmp(name, L"CDROM") == 0) return CSDKUtils::DRIVE_TYPE_CDROM;
  return CSDKUtils::DRIVE_TYPE_OTHER;
}

}  // namespace

int CSDKUtils::getDriveTypeByIndex(int index) { return driveTypeCode(GetDriveTypeNameByIndex(index)); }

int CSDKUtils::getMountPointType(LPCWSTR mountPoint) {
  if (!mountPoint) {
    KavAssertFailed("szMountPoint", __FILE__, __LINE__);
    return DRIVE_TYPE_OTHER;
  }
  return driveTypeCode(GetDriveTypeName(mountPoint));
}

STATUS CSDKUtils::getLunsNum(CDeviceParams& record, DWORD& luns) {
  CVendorDeviceTraits* traits = record.getTraits();
  if (!traits) return STATUS_ERROR;
  return traits->getLunsNum(record, luns);
}

STATUS CSDKUtils::flushVolume(LPCWSTR path) {
  // FlushFileBuffers needs a handle with write access; sharing read and write lets the open
  // succeed while others have files open on the volume.
  HANDLE volume = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (volume == INVALID_HANDLE_VALUE) {
    VORN_LOG(LOG_DEBUG, "CPrivateAreaImpl::logout --- Get an handle to volume (%s) failed", path ? path : L"");
    return STATUS_INTERNAL_ERROR;
  }
  const bool flushed = FlushFileBuffers(volume) != FALSE;
  CloseHandle(volume);
  if (!flushed) {
    VORN_LOG(LOG_DEBUG, "CPrivateAreaImpl::logout --- failed to flush file buffers.");
    return STATUS_INTERNAL_ERROR;
  }
  VORN_LOG(LOG_DEBUG, "CPrivateAreaImpl::logout --- success to flush file buffers.");
  return STATUS_OK;
}

// One place per letter, always 26 characters: mask 5 gives "A-C" and 23 dashes.
std::string CSDKUtils::driveSetText(DWORD letters) {
  std::string text(26, '-');
  for (int i = 0; i < 26; ++i)
    if (letters & (DWORD{1} << i)) text[static_cast<std::size_t>(i)] = static_cast<char>('A' + i);
  return text;
}

// Builds a double-null-terminated list. Mask 5 needs 4 + 4 + 1 = 9 characters for "A:\" and "C:\";
// with a `length` of 5 only "A:\" is written, `length` becomes 9 and the status is
// STATUS_BUFFER_TOO_SMALL. To ask for the size, pass a null buffer with `length` 0. On success
// `length` keeps its value.
STATUS CSDKUtils::getDriveRoots(DWORD letters, LPWSTR buffer, DWORD& length) {
  // This fill supplies all terminators; the loop writes only three characters of each group of
  // four. `length` must therefore be the buffer's true capacity in characters.
  if (buffer) std::fill(buffer, buffer + length, L'\0');
  DWORD needed = 1;
  DWORD written = 0;
  for (int i = 0; i < 26; ++i) {
    if (!(letters & (DWORD{1} << i))) continue;
    needed += 4;
    if (!buffer || needed > length) continue;
    LPWSTR root = buffer + 4 * written++;
    root[0] = static_cast<WCHAR>(L'A' + i);
    root[1] = L':';
    root[2] = L'\\';
  }
  if (length < needed) {
    length = needed;
    return STATUS_BUFFER_TOO_SMALL;
  }
  return written == 0 ? STATUS_PATH_ERROR : STATUS_OK;
}

// The validators open the drive themselves, on the path they are given.
int CSDKUtils::validateDevice(CDeviceParams& record) {
  const std::wstring path = record.getPath(PATH_DEFAULT, -1);
  return TSimpleSingleton<CVendorIdentifier, 1>::instance().identify(path.c_str(), record);
}

bool CSDKUtils::notifyTransparentReconnect(LPCWSTR serialNumber, std::int32_t eventType, DWORD parameters) {
  const HWND window = CDevicePollWin::pollWindow();
  if (!window || !serialNumber) return false;
  // The low byte carries the event, the upper three the parameters: 0x00020100 with event 12 gives
  // 0x0002010C. The low byte of `parameters` is lost.
  const WPARAM notice = (parameters & ~DWORD{0xFF}) | (static_cast<DWORD>(eventType) & 0xFF);
  const LPARAM checksum = static_cast<LPARAM>(CalcStringCrc(serialNumber));
  DWORD_PTR result = 0;
  // Bounded: the poll thread may be paused or deep in a readiness pass.
  if (!SendMessageTimeoutW(window, WM_UFD_SEND_UPDATE, notice, checksum, SMTO_NORMAL, NOTICE_TIMEOUT_MS, &result))
    return false;
  // The cast restores the sign, so a negative answer counts as failure just as 0 does.
  return static_cast<LRESULT>(result) > 0;
}

bool CSDKUtils::sendNotifyMsgUpdate(WPARAM wParam, LPARAM lParam) {
  const int type = static_cast<int>(wParam & 0xFF);
  const UINT message = SenderNameMessageMap::instance().message(type);
  if (message == 0) return false;
  // The two values swap places: the checksum travels as wParam and the packed word as lParam, as
  // handlePrivateMessage expects. The call does not wait for windows of other threads.
  const bool sent = SendNotifyMessageW(HWND_BROADCAST, message, static_cast<WPARAM>(lParam),
                                       static_cast<LPARAM>(wParam)) == TRUE;
  if (sent)
    VORN_LOG(LOG_INFO, "CSDKUtils::sendNotifyMsgUpdate - Success to send notify message update: %d", type);
  else
    VORN_LOG(LOG_ERROR, "CSDKUtils::sendNotifyMsgUpdate - Failed to send notify message update: %d", type);
  return sent;
}

// False means only that the id lies outside the registered range. Within it the message counts as
// handled, even when no drive here has the checksum.
bool CSDKUtils::handlePrivateMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message < FIRST_REGISTERED_MESSAGE || message > LAST_REGISTERED_MESSAGE) return false;
  CEventSubject& subject = CEventSubjectSingleton::instance();
  CUFDImpl* device = subject.findDeviceBySerialCrc(static_cast<DWORD>(wParam));
  if (!device) return true;
  const int number = SenderNameMessageMap::instance().number(message);
  // Events 9 to 17 start a reconnect in this process; the lower ones go straight to the observers.
  if (number >= CKAVEvent::RECONNECTED_DETACH_ATTACH && number <= CKAVEvent::LAST) {
    VORN_LOG(LOG_INFO, "CSDKUtils::handlePrivateMessage - Get transparent reconnect notify message: %d ", number);
    startRemoteTransparentReconnect(*device, number, lParam);
    return true;
  }
  subject.notifyEvent(device, static_cast<CKAVEvent::event_t>(number));
  return true;
}

void CSDKUtils::startRemoteTransparentReconnect(CUFDImpl& device, std::int32_t eventType, LPARAM parameters) {
  // The sender's own broadcast, or a second notice of a reconnect under way:
  // nothing is built (a strategy's constructor may already change the drive).
  if (TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().find(device.serialNumber())) {
    VORN_LOG(LOG_DEBUG, "CSDKUtils::startRemoteTransparentReconnect - reconnect already registered: %d", eventType);
    return;
  }
  auto handle = std::make_unique<CDeviceHandle>(&device, true, GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE);
  const DWORD platform = TSimpleSingleton<CPlatformFactory, 1>::instance().getPlatformCode();
  const DWORD timeoutSeconds = platform == PLATFORM_WINME ? 30 : 60;
  const DWORD word = static_cast<DWORD>(parameters);
  // Splits the word from its low byte up: 0x0002010C gives 0x0C, 1, 2, 0, so the first byte is the
  // event number and the parameters begin at the second.
  const TransparentReconnectRegisterFactory::ParameterBlock block = {
      static_cast<BYTE>(word), static_cast<BYTE>(word >> 8), static_cast<BYTE>(word >> 16),
      static_cast<BYTE>(word >> 24)};
  TSimpleSingleton<TransparentReconnectRegisterFactory, 1>::instance().Register(
      static_cast<CKAVEvent::event_t>(eventType), std::move(handle), device, timeoutSeconds, block);
}

}  // namespace vorn
