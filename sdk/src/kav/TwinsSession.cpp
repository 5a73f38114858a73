/*
 * Reads the drive's configuration and picks how a command reaches it: inside a random twins
 * session in CD-and-deposit mode, plainly otherwise.
 */
#include "kav/TwinsSession.h"

#include "commands/KAVDeviceCommands.h"
#include "commands/KAVTwinCommands.h"
#include "kav/DriveFirmware.h"
#include "session/ExecuteInSecureSession.h"
#include "session/KAVSecureSession.h"
#include "transport/DeviceHandle.h"
#include "transport/PrivateExec.h"
#include "vorn/SDKUtils.h"

namespace vorn::kav {

DWORD GetDeviceConfigurationMask(CDeviceHandle& handle) {
  DWORD flags = 0;
  return CSDKUtils::getDeviceConfiguration(handle, flags) ? flags : 0;
}

STATUS ExecuteInTwinsSession(CPrivateCommand& command, CDeviceHandle& handle, CUFDImpl& device) {
  // Older firmware is not asked for its mode, so the command goes out plainly; a failed query on
  // newer firmware ends with 200 and the command is not sent.
  if (DriveFirmware(&device) >= CVersion(CKAVGetConfigurationCommand::FIRST_FIRMWARE)) {
    CKAVGetConfigurationCommand configuration;
    if (!ExecutePrivateCommand(handle, configuration)) return STATUS_COMMUNICATION_FAILURE;
    if (configuration.getMode() == CKAVGetConfigurationCommand::MODE_CD_AND_DEPOSIT) {
      CKAVSecureSession session(&device);
      CKAVInitRndTwinsSecSessionCommand init;
      return ExecuteInSecureSession(command, handle, init, session);
    }
  }
  return ExecutePrivateCommand(handle, command) ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

}  // namespace vorn::kav
