/*
 * Decides whether a drive is ready for use and reads its configuration flags. WaitForReady() first
 * settles the cases that need no polling, then getReady() asks the drive repeatedly in the way the
 * platform requires. getDeviceConfiguration() serves other callers too, and here it tells whether
 * the drive is a secure one.
 */
#include "commands/KAVDeviceCommands.h"
#include "commands/SCSICommands.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceRecord.h"
#include "transport/PrivateExec.h"
#include "transport/SCSIExec.h"
#include "transport/SCSIExecWin98.h"
#include "vorn/SDKUtils.h"

namespace vorn {

namespace {

// The get-ready loop's bound: the other waits here give up after 20 tries.
constexpr int GET_READY_TRIES = 20;
constexpr DWORD GET_READY_PAUSE_MS = 100;
constexpr DWORD GET_READY_PAUSE_WINME_MS = 1000;

// The mode sets the base flags and the two permission bytes add theirs independently: MODE_CD with
// only byte 5 nonzero gives CONFIGURATION_CD | CONFIGURATION_PERMIT_BYTE5.
DWORD flagsOf(const CKAVGetConfigurationCommand& configuration) {
  DWORD flags = 0;
  switch (configuration.getMode()) {
    case CKAVGetConfigurationCommand::MODE_CD_AND_DEPOSIT:
      flags = CSDKUtils::CONFIGURATION_SECURE | CSDKUtils::CONFIGURATION_CD;
      break;
    case CKAVGetConfigurationCommand::MODE_CD: flags = CSDKUtils::CONFIGURATION_CD; break;
    default: break;
  }
  if (configuration.getFlagByte6() != 0) flags |= CSDKUtils::CONFIGURATION_PERMIT_BYTE6;
  if (configuration.getFlagByte5() != 0) flags |= CSDKUtils::CONFIGURATION_PERMIT_BYTE5;
  return flags;
}

// A SECURE drive not logged in to its deposit answers not ready for ever;
// it counts as ready.
bool isSecureAndLoggedOut(CDeviceHandle& handle) {
  DWORD flags = 0;
  if (!CSDKUtils::getDeviceConfiguration(handle, flags) || !(flags & CSDKUtils::CONFIGURATION_SECURE)) return false;
  CKAVGetDepositParamsCommand deposit;
  // The word is read only after the command has succeeded. If the command fails the answer is
  // false, and the caller goes on to the ordinary wait.
  return ExecutePrivateCommand(handle, deposit) && deposit.getWord3() == 0;
}

bool getReady(CDeviceHandle& handle, DWORD platform) {
  if (platform == PLATFORM_WIN98SE) {
    auto* driver = dynamic_cast<CSCSIExecWin98*>(&SCSIExecutor());
    return driver && driver->isReady(handle.handle());
  }
  const DWORD pause = platform == PLATFORM_WINME ? GET_READY_PAUSE_WINME_MS : GET_READY_PAUSE_MS;
  for (int attempt = 0; attempt < GET_READY_TRIES; ++attempt) {
    // There is no pause before the first try, so a drive that stays not ready costs 19 pauses: 1.9
    // seconds, or 19 on Windows ME.
    if (attempt > 0) Sleep(pause);
    CSCSIGetReadyCommand sense;
    // Only a "not ready" answer is retried; a command that cannot be executed ends the wait at
    // once.
    if (!SCSIExecutor().executeCommand(handle.handle(), sense)) return false;
    if (sense.isReady()) return true;
  }
  return false;
}

}  // namespace

bool CSDKUtils::getDeviceConfiguration(CDeviceHandle& handle, DWORD& flags) {
  flags = 0;
  const IDeviceRecord* record = handle.params();
  // Without a record, or with firmware older than the command, the call succeeds with no flags
  // set. False therefore means that the command itself failed.
  if (!record || record->getFirmwareVersion() < CVersion(CKAVGetConfigurationCommand::FIRST_FIRMWARE)) return true;
  CKAVGetConfigurationCommand configuration;
  if (!ExecutePrivateCommand(handle, configuration)) return false;
  flags = flagsOf(configuration);
  return true;
}

bool CSDKUtils::WaitForReady(CDeviceHandle& handle) {
  const CPlatformFactory& factory = TSimpleSingleton<CPlatformFactory, 1>::instance();
  // Without this privilege no command is sent, so a true result does not prove that the drive has
  // answered.
  if (!factory.getPrivilege(PRIVILEGE_O)) return true;
  if (isSecureAndLoggedOut(handle)) {
    VORN_LOG(LOG_DEBUG, "CSDKUtils::WaitForReady - SECURE flag is on, device is not logged in. Assuming ready.");
    return true;
  }
  const bool ready = getReady(handle, factory.getPlatformCode());
  if (ready)
    VORN_LOG(LOG_DEBUG, "CSDKUtils::WaitForReady - WaitForReady %s", L"ok");
  else
    VORN_LOG(LOG_ERROR, "CSDKUtils::WaitForReady - WaitForReady %s", L"failed");
  return ready;
}

}  // namespace vorn
