/*
 * Runs a caller's commands on a drive, choosing the handle in one place: onHandle() hands each
 * command either the held handle or a temporary one. openHandle() and closeHandle() manage the
 * held handle, and attachSession() lends the object's one session to a context, which
 * executeInSecureSession() later takes back out of that context.
 */
#include "kav/DirectCommunicationImpl.h"

#include "core/UFDImpl.h"
#include "session/ExecuteInSecureSession.h"
#include "session/KAVSecureSession.h"
#include "session/SecureSessionContext.h"
#include "traits/DriveHandle.h"
#include "transport/DeviceHandle.h"
#include "transport/PrivateExec.h"
#include "transport/SCSIExec.h"

namespace vorn::kav {

CDirectCommunicationImpl::CDirectCommunicationImpl(CUFDImpl* device) : CKAVAPI(NAME, device) {}

// Only the base is copied, so clone() yields an object that shares neither the handle nor the
// session.
CDirectCommunicationImpl::CDirectCommunicationImpl(const CDirectCommunicationImpl& other) : CKAVAPI(other) {}

CDirectCommunicationImpl::~CDirectCommunicationImpl() = default;

std::unique_ptr<CKAVAPI> CDirectCommunicationImpl::clone() const {
  return std::make_unique<CDirectCommunicationImpl>(*this);
}

template <class Run>
STATUS CDirectCommunicationImpl::onHandle(Run&& run) {
  // An open held handle is used before the device is even looked at.
  if (isHandleOpen()) return run(*m_pHandle);
  if (!getDevice()) return STATUS_DEVICE_NOT_CONNECTED;
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  return run(handle);
}

STATUS CDirectCommunicationImpl::executeSCSI(CSCSICommand& command) {
  return onHandle([&](CDeviceHandle& handle) {
    return SCSIExecutor().executeCommandOnDevice(handle, command) ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
  });
}

STATUS CDirectCommunicationImpl::executePrivate(CPrivateCommand& command) {
  return onHandle([&](CDeviceHandle& handle) {
    return ExecutePrivateCommand(handle, command) ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
  });
}

STATUS CDirectCommunicationImpl::executeInSecureSession(CPrivateCommand& command, CSecureSessionContext& context) {
  CKAVSecureSession* session = context.getSession();
  if (!session) return STATUS_SECURE_SESSION_FAILED;
  return onHandle([&](CDeviceHandle& handle) {
    CKAVCommand init = context.createInitCommand();
    return ExecuteInSecureSession(command, handle, init, *session);
  });
}

STATUS CDirectCommunicationImpl::openHandle(DWORD kind) {
  // The old handle goes before the new one opens, and it is gone even when there is no device.
  m_pHandle.reset();
  CUFDImpl* device = getDevice();
  if (!device) return STATUS_DEVICE_NOT_CONNECTED;
  m_pHandle = std::make_unique<CDeviceHandle>(device, true, GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE);
  m_pHandle->openByType(kind == OPEN_CD ? PATH_CDROM : PATH_REMOVABLE, -1);
  // A handle that failed to open may stay in the member, because isHandleOpen() rejects it and
  // onHandle() then falls back to a temporary one.
  return m_pHandle->isOpen() ? STATUS_OK : STATUS_ERROR;
}

STATUS CDirectCommunicationImpl::closeHandle() {
  m_pHandle.reset();
  return STATUS_OK;
}

STATUS CDirectCommunicationImpl::attachSession(CSecureSessionContext& context) {
  if (!getDevice()) return STATUS_DEVICE_NOT_CONNECTED;
  // Shared ownership keeps the session alive for contexts that outlast this object.
  if (!m_pSession) m_pSession = std::make_shared<CKAVSecureSession>(getDevice());
  context.setSession(m_pSession);
  return STATUS_OK;
}

bool CDirectCommunicationImpl::isHandleOpen() const { return m_pHandle && m_pHandle->isOpen(); }

bool CDirectCommunicationImpl::isSessionOpen() const { return m_pSession && m_pSession->isOpen(); }

}  // namespace vorn::kav
