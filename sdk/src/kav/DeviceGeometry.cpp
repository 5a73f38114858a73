/*
 * Sends the geometry command on a handle opened for the one call and converts a single reply word
 * from sectors to bytes.
 */
#include "kav/DeviceGeometry.h"

#include "commands/KAVDeviceCommands.h"
#include "core/UFDImpl.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceHandleGuard.h"
#include "transport/DeviceRecord.h"
#include "transport/PrivateExec.h"

namespace vorn::kav {

STATUS ReadGeometryBytes(CUFDImpl* device, GeometryWord word, ULONGLONG& bytes) {
  CDeviceHandle handle(device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  CDeviceHandleGuard guard(handle);
  CKAVGetDeviceGeometryCommand geometry;
  if (!guard.isOpen() || !ExecutePrivateCommand(handle, geometry)) return STATUS_COMMUNICATION_FAILURE;
  // Widened before multiplying: 8388608 sectors are already 4 GiB, which 32 bits cannot hold.
  bytes = ULONGLONG{ReplyDword(geometry, 4 * word)} * 512;
  return STATUS_OK;
}

}  // namespace vorn::kav
