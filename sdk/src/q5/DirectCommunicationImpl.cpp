/*
 * Passes a caller's SCSI and private commands to the drive through TQ5SimpleSecureSessionExec.
 * Both execute calls end in run, which prefers the handle held by openDevice and otherwise opens
 * one for that single command, so calling openDevice first is optional. The held handle stays
 * until closeDevice, another openDevice or destruction. Starting a session is delegated to the
 * device's secure-session service.
 */
#include "q5/DirectCommunicationImpl.h"

#include "core/UFDImpl.h"
#include "q5/SecureSessionExec.h"
#include "traits/DriveHandle.h"

namespace vorn::q5 {

CDirectCommunicationImpl::CDirectCommunicationImpl(WORD version, CUFDImpl* device)
    : CServiceImpl(SERVICE_ID, version, device) {}

// Leaves m_pHandle null: a unique_ptr cannot be copied, and the copy opens handles of its own.
CDirectCommunicationImpl::CDirectCommunicationImpl(const CDirectCommunicationImpl& other) : CServiceImpl(other) {}

CDirectCommunicationImpl::~CDirectCommunicationImpl() = default;

std::unique_ptr<CKAVAPI> CDirectCommunicationImpl::clone() const {
  return std::make_unique<CDirectCommunicationImpl>(*this);
}

template <class Command>
STATUS CDirectCommunicationImpl::run(Command& command) {
  TQ5SimpleSecureSessionExec<Command> exec(getDevice());
  // A held handle that failed to open is passed over too, and the command falls back to a
  // temporary one.
  if (m_pHandle && m_pHandle->isOpen()) return exec(command, *m_pHandle);
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  return exec(command, handle);
}

STATUS CDirectCommunicationImpl::executeSCSICommand(CSCSICommand& command) { return run(command); }

STATUS CDirectCommunicationImpl::executePrivateCommand(CQ5PrivateCommand& command) { return run(command); }

STATUS CDirectCommunicationImpl::openDevice(DWORD kind) {
  CUFDImpl* device = getDevice();
  if (!device) return STATUS_OK;
  m_pHandle = std::make_unique<CDeviceHandle>(device, true, GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE);
  // The assignment above has already destroyed an earlier handle, so the two are not open
  // together.
  m_pHandle->openByType(kind == OPEN_CD ? PATH_CDROM : PATH_REMOVABLE, -1);
  return m_pHandle->isOpen() ? STATUS_OK : STATUS_ERROR;
}

STATUS CDirectCommunicationImpl::closeDevice() {
  m_pHandle.reset();
  return STATUS_OK;
}

STATUS CDirectCommunicationImpl::initializeSession(CPrivateCommand& startCommand, DWORD type) {
  auto* service = getDevice() ? dynamic_cast<CSecureSessionServiceImpl*>(getDevice()->queryService(
                                    MakeServiceName(CSecureSessionServiceImpl::SERVICE_ID)))
                              : nullptr;
  if (!service) return STATUS_NOT_SUPPORTED;
  return service->initializeSession(startCommand, type);
}

}  // namespace vorn::q5
