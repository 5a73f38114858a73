// The transport of private commands for this process.
#pragma once

#include <memory>
#include <windows.h>

#include "core/ThreadMutex.h"
#include "transport/PrivateExecNotAllowed.h"

namespace vorn {

class CDeviceHandle;
class CDevicePollImpl;
class CDiskInterface;

enum TransportFamily : DWORD {
  TRANSPORT_PASS_THROUGH = 1,  // vendor SCSI command blocks by pass-through
  TRANSPORT_HID = 2,           // HID reports
};

// The process's one instance is TSimpleSingleton<CVersionFactory, 1>,
// created by the first SDK::init after the platform factory. Thread-safe:
// its objects are made once, under its lock, and live as long as it does.
class CVersionFactory {
 public:
  // Pass-through when the platform factory grants privilege O, else HID.
  CVersionFactory();
  ~CVersionFactory();
  CVersionFactory(const CVersionFactory&) = delete;
  CVersionFactory& operator=(const CVersionFactory&) = delete;

  TransportFamily getTransportFamily() const { return m_family; }

  // The executor for the handle's drive: the family's executor, except the
  // refusing one for a drive without a HID interface in the HID family.
  CPrivateExec& getPrivateExec(const CDeviceHandle& handle);
  // The process's disk interface, made on first use: in the pass-through
  // family the SCSI one; in the HID family the one the requesting drive's
  // traits make (null without traits). Later requests get the same object,
  // whatever the drive.
  CDiskInterface* getDiskInterface(const CDeviceHandle& handle);
  // A new poll implementation (the platform factory's HID one in both
  // families), owned by the caller.
  std::unique_ptr<CDevicePollImpl> createPollImpl() const;

 private:
  TransportFamily m_family;
  CThreadMutex m_lock;
  std::unique_ptr<CPrivateExec> m_pExec;
  CPrivateExecNotAllowed m_notAllowed;
  std::unique_ptr<CDiskInterface> m_pDiskInterface;
};

}  // namespace vorn
