/*
 * Answers one control code of an older storage driver by turning its request structure into a SCSI
 * command for the plugged device. The opener hands out handles only while the shared plugged flag
 * holds, and control tests the flag again, since a handle can outlive the plug. Data and status
 * travel through pointers inside the request, not through the output buffer.
 */
#include "io/LegacyDriverHandle.h"

#include <array>
#include <cstring>

#include "io/ScsiCommands.h"
#include "platform/LegacyStorageDriver.h"
#include "win/Errors.h"
#include "win/ScsiPassThrough.h"

namespace platform {
namespace {

constexpr std::size_t kMaxCdb = 16;

}  // namespace

DeviceOpener LegacyDriverHandle::opener(std::shared_ptr<PluggableDevice> device,
                                        std::shared_ptr<const std::atomic<bool>> plugged) {
  return [device, plugged](const DeviceOpenRequest& request, DWORD& error) -> std::shared_ptr<FileObject> {
    if (!plugged->load()) {
      error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    return std::make_shared<LegacyDriverHandle>(device, plugged, request.access);
  };
}

LegacyDriverHandle::LegacyDriverHandle(std::shared_ptr<PluggableDevice> device,
                                       std::shared_ptr<const std::atomic<bool>> plugged, DWORD access)
    : DeviceObject(access), m_device(std::move(device)), m_plugged(std::move(plugged)) {}

DWORD LegacyDriverHandle::control(DWORD code, std::span<const BYTE> input, std::span<BYTE> output, DWORD& returned) {
  returned = 0;
  if (code != legacy::kDriverControl) return ERROR_INVALID_FUNCTION;
  if (!m_plugged->load()) return ERROR_DEVICE_NOT_CONNECTED;
  if (input.size() < legacy::kRequestSize || output.size() < legacy::kRequestSize) return ERROR_INVALID_PARAMETER;
  legacy::DriverRequest request{};
  // A copy, since the input bytes need not be aligned for the structure.
  std::memcpy(&request, input.data(), legacy::kRequestSize);

  ScsiRequest command;
  // Six zero bytes are TEST UNIT READY. The command only views its CDB, so the array must live
  // until execute returns.
  std::array<std::uint8_t, 6> testUnitReady{};
  switch (request.operation) {
    case legacy::kReadiness: {
      command.cdb = testUnitReady;
      const ScsiResult result = m_device->scsi().execute(command);
      if (result.transportError != ScsiTransportError::None) return scsi::transportErrorOf(result.transportError);
      returned = legacy::kRequestSize;
      // A drive that completed the command without a good result counts as not ready, and the
      // request's size is still returned.
      return result.good() ? ERROR_SUCCESS : ERROR_NOT_READY;
    }
    case legacy::kExecuteOnLun:
      if (input.size() < legacy::kLunRequestSize || output.size() < legacy::kLunRequestSize)
        return ERROR_INVALID_PARAMETER;
      std::memcpy(&request, input.data(), legacy::kLunRequestSize);
      // The cast below keeps 8 bits: 0x100 would reach unit 0.
      if (request.lun > 0xFF) return ERROR_INVALID_PARAMETER;
      command.lun = static_cast<std::uint8_t>(request.lun);
      break;
    case legacy::kExecute:
      break;
    default:
      return ERROR_INVALID_FUNCTION;
  }
  // The status pointer is tested before the command runs, because it is written afterwards, when
  // the drive has already acted.
  if (!request.cdb || request.cdbLength == 0 || request.cdbLength > kMaxCdb || !request.status ||
      request.dataLength > kMaxScsiTransfer || (request.dataLength && !request.data))
    return ERROR_INVALID_PARAMETER;
  command.cdb = {request.cdb, request.cdbLength};
  // The length decides first: with no data the read flag is ignored.
  command.direction = request.dataLength == 0 ? ScsiDirection::None
                      : request.readFlag      ? ScsiDirection::In
                                              : ScsiDirection::Out;
  command.data = {request.data, request.dataLength};
  const ScsiResult result = m_device->scsi().execute(command);
  // A command that did not complete leaves the caller's status byte as it was.
  if (result.transportError != ScsiTransportError::None) return scsi::transportErrorOf(result.transportError);
  *request.status = result.status;
  returned = request.operation == legacy::kExecuteOnLun ? legacy::kLunRequestSize : legacy::kRequestSize;
  return ERROR_SUCCESS;
}

}  // namespace platform
