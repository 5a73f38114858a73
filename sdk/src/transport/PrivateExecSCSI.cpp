/*
 * Wraps a private command in a vendor SCSI block and sends it through the process's SCSI executor.
 * The command code or the drive's traits choose the block, which works on the command's own data
 * buffer, so replies need no copy back.
 */
#include "transport/PrivateExecSCSI.h"

#include <new>

#include "commands/PrivateCommand.h"
#include "commands/SCSICommand.h"
#include "commands/VendorSCSICommands.h"
#include "transport/AutoPtr.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceRecord.h"
#include "transport/SCSIExec.h"

namespace vorn {
namespace {

bool takesOlderFamilyBlock(WORD code) { return code == 0x600 || code == 0x605; }

// The vendor block over the command's buffer, or null.
CSCSICommand* createBlock(const IVendorTransportTraits& traits, CPrivateCommand& command) try {
  if (takesOlderFamilyBlock(command.getCode())) {
    return new CKAVSCSICommand(command.getData(), command.getDataSize(), command.getCode(), command.getDirection(),
                               command.getLun());
  }
  return traits.createCommand(command.getData(), command.getDataSize(), command.getCode(), command.getDirection(),
                              command.getLun(), command.getTimeout());
} catch (const std::bad_alloc&) {
  // Running out of memory becomes a null block, which execute answers with false.
  return nullptr;
}

}  // namespace

bool CPrivateExecSCSI::execute(CDeviceHandle& handle, CPrivateCommand& command) {
  // Traits are required even for codes 0x600 and 0x605, whose block is built without them.
  const IVendorTransportTraits* traits = handle.params() ? handle.params()->transportTraits() : nullptr;
  if (!traits) return false;
  TAutoPtr<CSCSICommand> block(createBlock(*traits, command));
  if (!block) return false;
  // The older family's block is constructed without a time-out, so it must be set here before
  // sending.
  block->setTimeout(command.getTimeout());
  block->setParams(command.getParams(), command.getParamsSize());
  return SCSIExecutor().executeCommand(handle.handle(), *block);
}

}  // namespace vorn
