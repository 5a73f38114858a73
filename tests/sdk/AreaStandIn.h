// A private-area service that reads the drive's area parameters and removes
// an area on the drive's set-up, recording the domains it removed.
#pragma once

#include <memory>
#include <vector>
#include <windows.h>

#include "commands/Q5PRACommands.h"
#include "core/UFDImpl.h"
#include "q5/PrivateAreaImpl.h"
#include "sim/Drive.h"
#include "transport/DeviceHandle.h"
#include "transport/PrivateExec.h"

namespace sessiontest {

// Serves private-area calls from a simulated drive. Configuration queries send the area-parameters
// command through the device and work from its sector counts, while removal skips the transport,
// notes the domain index and sets that area's size on the drive to zero. Both turn the domain
// address into an index through the device. The drive is held by plain pointer and must outlive
// this object and its clones.
class AreaStandIn : public vorn::q5::CPrivateAreaImpl {
 public:
  AreaStandIn(std::shared_ptr<std::vector<BYTE>> removed, sim::Drive& drive)
      : CPrivateAreaImpl(1), m_removed(std::move(removed)), m_drive(&drive) {}
  // Clones share the removal list and the drive, so the test sees what a clone removed.
  std::unique_ptr<vorn::CKAVAPI> clone() const override { return std::make_unique<AreaStandIn>(*this); }
  vorn::STATUS getPrivateAreaConfiguration(vorn::CDomainAddress& address,
                                           vorn::q5::CPrivateAreaConfiguration& configuration) override {
    vorn::CDeviceHandle handle(getDevice(), true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    vorn::CQ5_PRA_GetAreaParameters_Cmd command(address.resolveIndex(*getDevice()));
    if (!vorn::ExecutePrivateCommand(handle, command)) return vorn::STATUS_COMMUNICATION_FAILURE;
    // Widened before multiplying: in 32 bits, 8388608 sectors of 512 bytes would already wrap to
    // 0.
    configuration.privateSize = ULONGLONG{command.getPrivateSectors()} * 512;
    configuration.publicSize = ULONGLONG{command.getTotalSectors() - command.getPrivateSectors()} * 512;
    configuration.loggedIn = command.isPrivateAreaOpen();
    return vorn::STATUS_OK;
  }
  vorn::STATUS isConfigured(vorn::CDomainAddress&, bool&) override { return vorn::STATUS_NOT_SUPPORTED; }
  vorn::STATUS isConfigured(vorn::CDeviceHandle& handle, vorn::CDomainAddress& address, bool& configured) override {
    vorn::CQ5_PRA_GetAreaParameters_Cmd command(address.resolveIndex(*getDevice()));
    if (!vorn::ExecutePrivateCommand(handle, command)) return vorn::STATUS_COMMUNICATION_FAILURE;
    // An area counts as configured when it has any sectors, whether open or not.
    configured = command.getPrivateSectors() != 0;
    return vorn::STATUS_OK;
  }
  vorn::STATUS removePrivateArea(vorn::CDeviceHandle&, vorn::CDomainAddress& address, vorn::CProgressCallback*,
                                 vorn::CStatusCallback*, bool, bool) override {
    const BYTE index = address.resolveIndex(*getDevice());
    m_removed->push_back(index);
    m_drive->setPrivateAreaSectors(index, 0);
    return vorn::STATUS_OK;
  }
  vorn::STATUS setHint(vorn::CDomainAddress&, LPCWSTR, bool) override { return vorn::STATUS_OK; }

 private:
  // Shared with the test, which can read it after this object is gone.
  std::shared_ptr<std::vector<BYTE>> m_removed;
  sim::Drive* m_drive;
};

}  // namespace sessiontest
