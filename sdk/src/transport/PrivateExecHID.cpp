/*
 * Forwards the command to the transport in the platform factory's slot and fails when that slot is
 * empty.
 */
#include "transport/PrivateExecHID.h"

#include "core/SimpleSingleton.h"
#include "os/PlatformFactory.h"
#include "transport/HIDTransport.h"

namespace vorn {

bool CPrivateExecHID::execute(CDeviceHandle& handle, CPrivateCommand& command) {
  IHIDTransport* transport = TSimpleSingleton<CPlatformFactory, 1>::instance().getSlot<IHIDTransport>();
  return transport && transport->execute(handle, command);
}

}  // namespace vorn
