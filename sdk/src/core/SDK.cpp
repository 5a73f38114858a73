/*
 * Starts and stops the SDK for a process by counting users. An accepted init() raises the count,
 * stores the flags and sets up logging, and the first one also creates the singletons; the fini()
 * that brings the count back to zero stops the polling and reconnects and empties the device
 * state. Both run under one lock, so a start cannot overlap a teardown. Logging is set up before
 * the singletons are created, so what they log already meets the chosen mask and outputs.
 */
#include "vorn/SDK.h"

#include <array>
#include <atomic>
#include <string>

#include "core/InitFlags.h"
#include "core/MutexLock.h"
#include "core/SDKSettings.h"
#include "core/SimpleSingleton.h"
#include "discovery/DevicePoll.h"
#include "discovery/EventSubject.h"
#include "discovery/WMListeningMgr.h"
#include "logger/Log.h"
#include "logger/LogOutputDebugout.h"
#include "logger/LogOutputFile.h"
#include "logger/LogOutputStream.h"
#include "os/FileVersionInfo.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "reconnect/TransparentReconnectRegisterFactory.h"
#include "reconnect/TransparentReconnectionsManager.h"
#include "reconnect/WindowCloser.h"
#include "traits/VendorIdentifier.h"
#include "transport/HIDHandleMgr.h"
#include "usb/HidInterfaceReset.h"
#include "transport/VersionFactory.h"

namespace vorn {
namespace {

constexpr const wchar_t* SDK_VERSION_TEXT = L"4.7.0.12 Unicode";
constexpr const char* LOG_OUTPUT_NAME = "VORN_SDK_LOG";
constexpr const char* FILE_LOG_OUTPUT_NAME = "VORN_SDK_FILE_LOG";
constexpr const char* LOG_PATTERN = "[%C] [%t][%T]: %M";
constexpr std::array<WORD, 4> MIN_USB_STORAGE_DRIVER{5, 0, 2195, 4456};

// Changed only under lifeLock(), which is what makes the separate load and store in fini() one
// step.
std::atomic<LONG> referenceCount{0};

// init and fini run one at a time.
CThreadMutex& lifeLock() {
  static CThreadMutex lock;
  return lock;
}

// The log outputs live from their first use to process exit.
CLogOutputDebugout& debugOutput() {
  static CLogOutputDebugout output;
  return output;
}

CLogOutputStream& streamOutput(std::wostream* stream) {
  static CLogOutputStream output(stream);
  return output;
}

CLogOutputFile& fileOutput() {
  static CLogOutputFile output;
  return output;
}

// Windows 2000 SP4 and XP before SP2 need a USB storage driver of at least
// 5.0.2195.4456. A driver whose version cannot be read is not refused.
bool usbStorageDriverAccepted(DWORD platformCode) {
  if (platformCode != PLATFORM_WIN2K_SP4 && platformCode != PLATFORM_WINXP) return true;
  WCHAR system[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
  // For a buffer that is too small the call returns the size it needs, so a length above MAX_PATH
  // means there is no usable path, just as 0 does. Either way the driver cannot be looked up and
  // is accepted.
  if (length == 0 || length > MAX_PATH) return true;
  CFileVersionInfo::Record driver;
  if (!CFileVersionInfo::read(std::wstring(system, length) + L"\\drivers\\" + L"USBSTOR.SYS", driver)) return true;
  return driver.productVersion >= MIN_USB_STORAGE_DRIVER;
}

// A mask of 0 stands for LOG_ERROR. The registry switch widens only that mask, so a caller who
// asks for other levels keeps exactly those.
DWORD effectiveLogMask(DWORD logMask) {
  if (logMask == 0) logMask = LOG_ERROR;
  if (logMask == LOG_ERROR && CSDKSettings::isFullLoggingOn()) logMask = 0xFFFFFFFF;
  return logMask;
}

std::string toAnsi(const std::wstring& text) {
  // The first call only measures. The length is passed explicitly, so no terminator is counted,
  // and empty text ends at the check below with an empty string.
  const int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  if (length <= 0) return {};
  std::string ansi(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(), length, nullptr, nullptr);
  return ansi;
}

void applyLogFilePath() {
  const auto path = CSDKSettings::logFilePath();
  if (!path) return;
  WCHAR longPath[CSDKSettings::MAX_LOG_FILE_PATH + 1] = {};
  const DWORD length = GetLongPathNameW(path->c_str(), longPath, CSDKSettings::MAX_LOG_FILE_PATH + 1);
  // 0 means that the path could not be resolved, for instance because it does not exist; a larger
  // value than the limit is the size needed. In both cases the file output's folder is left as it
  // was.
  if (length == 0 || length > CSDKSettings::MAX_LOG_FILE_PATH) {
    VORN_LOG(LOG_ERROR, "SDK::init() - illegal log file path");
    return;
  }
  fileOutput().setFolder(toAnsi(std::wstring(longPath, length)).c_str());
}

// Runs at every accepted init(), not just the first, so a later caller's mask takes effect for the
// whole process.
void applyLogSettings(DWORD logMask, std::wostream* logStream) {
  CLogHandler& logger = CLogHandlerSingleton::instance();
  CLogOutputDebugout& debugger = debugOutput();
  CLogOutputStream& stream = streamOutput(logStream);
  // The cast gives both branches the common base type that the conditional needs.
  logger.addOutput(LOG_OUTPUT_NAME, logStream ? static_cast<CLogOutputDevice*>(&stream) : &debugger,
                   LOG_ALL_LEVELS);
  logger.clearMask(0xFFFFFFFF);
  logger.setMask(effectiveLogMask(logMask));
  logger.setPattern(LOG_PATTERN);
  logger.addOutput(FILE_LOG_OUTPUT_NAME, &fileOutput(), LOG_ALL_LEVELS);
  // Comes last so that its error message meets the mask, pattern and outputs set above.
  applyLogFilePath();
}

// Creates, in their fixed order, the singletons that do not exist yet.
void createSingletons() {
  // The calls are made for the creation alone. tearDown() empties these objects without deleting
  // them, so an init() after the last fini() can meet them again here.
  TSimpleSingleton<CPlatformFactory, 1>::instance();
  TSimpleSingleton<CVersionFactory, 1>::instance();
  TSimpleSingleton<CVendorIdentifier, 1>::instance();
  CEventSubjectSingleton::instance();
  TSimpleSingleton<CDevicePoll, 1>::instance().ResetImpl();
  TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance();
  TSimpleSingleton<TransparentReconnectRegisterFactory, 1>::instance();
  TSimpleSingleton<CHIDHandleMgr, 1>::instance().setInterfaceReset(usb::ResetQ5HidInterface);
  TSimpleSingleton<CWindowCloser, 1>::instance();
  TSimpleSingleton<CWMListeningMgr, 1>::instance();
}

// The poll thread stops before the handle cache it reads is dropped; the
// reconnects end before the device objects they change are deleted.
void tearDown() {
  CDevicePoll& poll = TSimpleSingleton<CDevicePoll, 1>::instance();
  poll.StopPolling();
  TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().endAll();
  TSimpleSingleton<CHIDHandleMgr, 1>::instance().clear();
  poll.ClearEvents();
  // The ids stay used: the device objects they named are deleted next.
  TSimpleSingleton<CWMListeningMgr, 1>::instance().forgetDevices();
  CEventSubjectSingleton::instance().clear();
}

}  // namespace

STATUS SDK::init(const DWORD& flags, DWORD logMask, std::wostream* logStream) {
  CMutexLock lock(lifeLock());
  const DWORD platformCode = CPlatformType().detect();
  // Both refusals come before the count is raised, so a failed init() must not be paired with a
  // fini().
  if (platformCode < PLATFORM_WIN2K_SP4) return STATUS_OS_NOT_SUPPORTED;
  if (!usbStorageDriverAccepted(platformCode)) return STATUS_OLD_USB_STORAGE_DRIVER;

  const LONG count = ++referenceCount;
  StoreInitFlags(flags);
  applyLogSettings(logMask, logStream);
  if (count == 1) {
    VORN_LOG(LOG_INFO, "VORN SDK init, library version %s, process %d, referance count %d", SDK_VERSION_TEXT,
             GetCurrentProcessId(), count);
    createSingletons();
  }
  return STATUS_OK;
}

STATUS SDK::init(const DWORD& flags, DWORD logMask) { return init(flags, logMask, nullptr); }

void SDK::fini() {
  CMutexLock lock(lifeLock());
  const LONG count = referenceCount.load();
  // An unmatched fini() stops here, which keeps the count from going below zero and the teardown
  // from running twice.
  if (count <= 0) {
    VORN_LOG(LOG_DEBUG, "SDK fini, process %d called, reference count %d", GetCurrentProcessId(), -1);
    return;
  }
  referenceCount.store(count - 1);
  VORN_LOG(LOG_DEBUG, "SDK fini, process %d called, reference count %d", GetCurrentProcessId(), count - 1);
  // After two init() calls the first fini() takes the count from 2 to 1 and returns here; the
  // second takes it to 0 and tears down.
  if (count - 1 != 0) return;
  // Still under lifeLock(): an init() on another thread waits until the teardown has finished,
  // then counts from 0 to 1 and starts afresh.
  tearDown();
  VORN_LOG(LOG_INFO, "SDK fini exit, process %d", GetCurrentProcessId());
}

}  // namespace vorn
