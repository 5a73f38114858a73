/*
 * Chooses how private commands travel, once per factory, and hands out the objects that fit. The
 * platform privilege read in the constructor fixes the family; the executor and the disk interface
 * are then created on first request under the lock and reused. Callers receive references or
 * pointers to objects the factory owns, except for the poll implementation, which they own
 * themselves.
 */
#include "transport/VersionFactory.h"

#include "commands/DiskInterface.h"
#include "commands/DiskInterfaceSCSI.h"
#include "core/MutexLock.h"
#include "core/SimpleSingleton.h"
#include "discovery/DevicePollImpl.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceRecord.h"
#include "transport/PrivateExecHID.h"
#include "transport/PrivateExecSCSI.h"

namespace vorn {

CVersionFactory::CVersionFactory()
    : m_family(TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O) ? TRANSPORT_PASS_THROUGH
                                                                                          : TRANSPORT_HID) {}

CVersionFactory::~CVersionFactory() = default;

CPrivateExec& CVersionFactory::getPrivateExec(const CDeviceHandle& handle) {
  {
    // Keeps two threads from both creating the executor on first use. The lock is released before
    // the command runs, so commands do not wait for each other here.
    CMutexLock lock(m_lock);
    if (!m_pExec) {
      switch (m_family) {
        case TRANSPORT_PASS_THROUGH: m_pExec = std::make_unique<CPrivateExecSCSI>(); break;
        case TRANSPORT_HID: m_pExec = std::make_unique<CPrivateExecHID>(); break;
        default: kav_assert(false);
      }
    }
  }
  if (!m_pExec) return m_notAllowed;
  // Checked for each handle, because the shared executor says nothing about whether this
  // particular drive has a HID interface.
  if (m_family == TRANSPORT_HID) {
    const IDeviceRecord* record = handle.params();
    if (!record || !(record->interfaceTypes() & INTERFACE_HID)) return m_notAllowed;
  }
  return *m_pExec;
}

// Without pass-through the interface comes from the drive's traits. A handle without a record or
// traits gets null while none exists yet, and the next call tries again; once created, the same
// interface answers for later handles.
CDiskInterface* CVersionFactory::getDiskInterface(const CDeviceHandle& handle) {
  CMutexLock lock(m_lock);
  if (!m_pDiskInterface) {
    if (m_family == TRANSPORT_PASS_THROUGH) {
      m_pDiskInterface = std::make_unique<CDiskInterfaceSCSI>();
    } else if (const IDeviceRecord* record = handle.params(); record && record->transportTraits()) {
      m_pDiskInterface.reset(record->transportTraits()->createDiskInterface());
    }
  }
  return m_pDiskInterface.get();
}

std::unique_ptr<CDevicePollImpl> CVersionFactory::createPollImpl() const {
  switch (m_family) {
    case TRANSPORT_PASS_THROUGH:
    case TRANSPORT_HID: return TSimpleSingleton<CPlatformFactory, 1>::instance().CreateHIDPollImpl();
  }
  // Reached only when the family is neither of the two values above, since both return from the
  // switch.
  kav_assert(false);
  return nullptr;
}

}  // namespace vorn
