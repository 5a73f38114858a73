/*
 * Turns each disk request into one SCSI command object, runs it through an SCSIExecutor and reads
 * the answer back from the same object. Failure is a status from the sector and geometry calls but
 * a plain 0 from the two size calls.
 */
#include "commands/DiskInterfaceSCSI.h"

#include "commands/SCSICommands.h"
#include "transport/DeviceHandle.h"
#include "transport/SCSIExec.h"

namespace vorn {
namespace {

STATUS statusOf(bool sent) { return sent ? STATUS_OK : STATUS_COMMUNICATION_FAILURE; }

}  // namespace

STATUS CDiskInterfaceSCSI::writeSectors(CDeviceHandle& handle, const BYTE* data, DWORD firstSector, BYTE count) {
  CSCSIWriteSectorCommand command(data, firstSector, count);
  // The buffer and count tests come first in the chain, so a null buffer or zero count fails
  // before the command is run.
  return statusOf(data && count > 0 && SCSIExecutor().executeCommandOnDevice(handle, command));
}

STATUS CDiskInterfaceSCSI::readSectors(HANDLE handle, BYTE* data, DWORD firstSector, BYTE count) {
  CSCSIReadSectorCommand command(data, firstSector, count);
  return statusOf(data && count > 0 && SCSIExecutor().executeCommand(handle, command));
}

STATUS CDiskInterfaceSCSI::getGeometry(CDeviceHandle& handle, BYTE& sectorsPerTrack, WORD& cylinders, BYTE& heads) {
  CSCSIModeSense10Command command;
  // On failure the three output arguments keep the caller's values.
  if (!SCSIExecutor().executeCommandOnDevice(handle, command)) return STATUS_COMMUNICATION_FAILURE;
  sectorsPerTrack = command.getSectorsPerTrack();
  cylinders = command.getCylinders();
  heads = command.getHeads();
  return STATUS_OK;
}

ULONGLONG CDiskInterfaceSCSI::capacityKB(CDeviceHandle& handle) {
  CSCSIReadCapacityCommand command;
  return SCSIExecutor().executeCommandOnDevice(handle, command) ? command.getCapacityKB() : 0;
}

ULONGLONG CDiskInterfaceSCSI::sectorCount(CDeviceHandle& handle) {
  CSCSIReadCapacityCommand command;
  if (!SCSIExecutor().executeCommandOnDevice(handle, command)) return 0;
  // Multiplying before dividing keeps the result right when the block length is not a multiple of
  // SECTOR_SIZE.
  return command.getSectorCount() * command.getBlockLength() / SECTOR_SIZE;
}

}  // namespace vorn
