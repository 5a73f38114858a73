/*
 * Writes sectors and works out capacity by private commands, both on the domain index taken from
 * the handle, while the geometry is fixed here. A write reuses one command object and moves its
 * data and address on before each run. A failure part-way therefore leaves the earlier sectors
 * already sent.
 */
#include "commands/DiskInterfacePAHid.h"

#include "commands/Q5AUXCommands.h"
#include "commands/Q5PRACommands.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceRecord.h"
#include "transport/PrivateExec.h"

namespace vorn {
namespace {

constexpr BYTE HID_SECTORS_PER_TRACK = 63;
constexpr BYTE HID_HEADS = 6;

}  // namespace

STATUS CDiskInterfacePAHid::writeSectors(CDeviceHandle& handle, const BYTE* data, DWORD firstSector, BYTE count) {
  if (!data || count == 0) return STATUS_COMMUNICATION_FAILURE;
  CQ5_WriteSectorHID_Cmd command(data, firstSector, handle.sectorDomainIndex());
  for (BYTE i = 0; i < count; ++i) {
    command.setDataBuffer(const_cast<BYTE*>(data) + i * CQ5_WriteSectorHID_Cmd::SECTOR_BYTES,
                          CQ5_WriteSectorHID_Cmd::SECTOR_BYTES);
    command.setLBA(firstSector + i);
    if (!ExecutePrivateCommand(handle, command)) return STATUS_COMMUNICATION_FAILURE;
  }
  return STATUS_OK;
}

STATUS CDiskInterfacePAHid::getGeometry(CDeviceHandle&, BYTE& sectorsPerTrack, WORD& cylinders, BYTE& heads) {
  sectorsPerTrack = HID_SECTORS_PER_TRACK;
  cylinders = 0;
  heads = HID_HEADS;
  return STATUS_OK;
}

ULONGLONG CDiskInterfacePAHid::capacityKB(CDeviceHandle& handle) {
  CQ5_PRA_GetAreaParameters_Cmd command(handle.sectorDomainIndex());
  if (!ExecutePrivateCommand(handle, command)) return 0;
  const ULONGLONG total = command.getTotalSectors();
  const ULONGLONG privateSectors = command.getPrivateSectors();
  // The counts are unsigned, so without this test the subtraction below would wrap to a huge size.
  if (privateSectors > total) return 0;
  const ULONGLONG sectors = command.isPrivateAreaOpen() ? privateSectors : total - privateSectors;
  // The division drops an odd sector: 2049 sectors give 1024 KB.
  return sectors * 512 / 1024;
}

}  // namespace vorn
