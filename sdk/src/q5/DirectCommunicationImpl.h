// The platform family's direct communication (service id 50): a caller's
// SCSI and private commands passed to the drive, encrypted while a started
// secure session is open.
#pragma once

#include <memory>
#include <windows.h>

#include "commands/PrivateCommand.h"
#include "commands/SCSICommand.h"
#include "core/ServiceImpl.h"
#include "transport/DeviceHandle.h"

namespace vorn::q5 {

// Not thread-safe: the held handle belongs to one user at a time. Each
// command blocks for its run (and for the service mutex of the secure
// session); statuses as TQ5SimpleSecureSessionExec, and 200 when no handle
// opens for the command.
class CDirectCommunicationImpl : public CServiceImpl {
 public:
  static constexpr WORD SERVICE_ID = 50;
  // Kinds of openDevice.
  static constexpr DWORD OPEN_CD = 1;

  CDirectCommunicationImpl(WORD version, CUFDImpl* device);
  // A copy without a held handle.
  CDirectCommunicationImpl(const CDirectCommunicationImpl& other);
  ~CDirectCommunicationImpl() override;

  std::unique_ptr<CKAVAPI> clone() const override;

  virtual STATUS executeSCSICommand(CSCSICommand& command);
  virtual STATUS executePrivateCommand(CQ5PrivateCommand& command);
  // Holds a handle (read and write, shared) on the CD-ROM domain for kind
  // OPEN_CD, else on the removable domain; a handle held already is closed
  // first. 0 also without a device; 104 when it does not open (the closed
  // handle stays held).
  virtual STATUS openDevice(DWORD kind);
  // Closes and drops the held handle: 0.
  virtual STATUS closeDevice();
  // The secure-session service's initializeSession (LUN kept); 501 without
  // one.
  virtual STATUS initializeSession(CPrivateCommand& startCommand, DWORD type);

 private:
  template <class Command>
  STATUS run(Command& command);

  std::unique_ptr<CDeviceHandle> m_pHandle;
};

}  // namespace vorn::q5
