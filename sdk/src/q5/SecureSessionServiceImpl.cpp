/*
 * Opens, starts and ends the drive's secure session and records which kind is open and on which
 * LUN. The open overloads lead to one of two paths: openStarted leaves a session ready for
 * encrypted commands, openPlain one in SESSION_OPEN that initializeSession has to start later.
 * State and LUN are written under the service mutex and after the session object has reported its
 * result, so an executor of the same service that holds the mutex does not meet a half-made
 * change.
 */
#include "q5/SecureSessionServiceImpl.h"

#include "core/MutexLock.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "q5/ConfigServiceImpl.h"

namespace vorn::q5 {

CSecureSessionServiceImpl::CSecureSessionServiceImpl(WORD version, CUFDImpl* device)
    : CServiceImpl(SERVICE_ID, version, device),
      m_session(std::make_shared<CQ5SecureSession>(device)),
      m_mutex(std::make_shared<CThreadMutex>()) {}

CSecureSessionServiceImpl::~CSecureSessionServiceImpl() = default;

std::unique_ptr<CKAVAPI> CSecureSessionServiceImpl::clone() const {
  return std::make_unique<CSecureSessionServiceImpl>(*this);
}

DWORD CSecureSessionServiceImpl::domainTypeOf(DWORD sessionType) {
  switch (sessionType) {
    case SECURE_SESSION_CD_OWNERS:
      return DT_CD;
    case SECURE_SESSION_PRIVATE_AREA:
      return DT_REMOVABLE;
    default:
      return DT_INVALID;
  }
}

// SESSION_CLOSED doubles as the answer for an unknown type; openStarted relies on it to turn such
// a type away.
DWORD CSecureSessionServiceImpl::stateOf(DWORD sessionType) {
  switch (sessionType) {
    case SECURE_SESSION_CD_OWNERS:
      return SESSION_CD_OWNERS;
    case SECURE_SESSION_PRIVATE_AREA:
      return SESSION_PRIVATE_AREA;
    default:
      return SESSION_CLOSED;
  }
}

STATUS CSecureSessionServiceImpl::open(DWORD type, CDomainAddress address, const BYTE* hostModulus,
                                       const BYTE* hostPrivateKey, const BYTE* hostExponent) {
  if (!hostModulus || !hostPrivateKey || !hostExponent) {
    VORN_LOG(LOG_ERROR, "CQ5SecureSession::open - empty secure session keys");
    return STATUS_WRONG_PARAMETERS;
  }
  // Borrows the caller's three pointers without copying the bytes; further down, a null CallerKey
  // pointer stands for a fresh key pair.
  const CallerKey key{hostModulus, hostPrivateKey, hostExponent};
  return openStarted(type, address, &key);
}

STATUS CSecureSessionServiceImpl::open(DWORD type, CDomainAddress address) {
  return openStarted(type, address, nullptr);
}

STATUS CSecureSessionServiceImpl::open(const BYTE* hostModulus, const BYTE* hostPrivateKey,
                                       const BYTE* hostExponent) {
  if (!hostModulus || !hostPrivateKey || !hostExponent) {
    VORN_LOG(LOG_ERROR, "CQ5SecureSession::open - empty secure session keys");
    return STATUS_WRONG_PARAMETERS;
  }
  const CallerKey key{hostModulus, hostPrivateKey, hostExponent};
  return openPlain(&key);
}

STATUS CSecureSessionServiceImpl::open() { return openPlain(nullptr); }

STATUS CSecureSessionServiceImpl::openStarted(DWORD type, CDomainAddress& address, const CallerKey* key) {
  CUFDImpl* device = getDevice();
  const BYTE lun = device ? address.resolveIndex(*device) : INVALID_DOMAIN_INDEX;
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(device, lun, domainTypeOf(type)); status != STATUS_OK) return status;
  // Type 5, for example, maps to SESSION_CLOSED and so gets no further than this line; no start
  // command is built for it.
  if (stateOf(type) == SESSION_CLOSED || lun == INVALID_DOMAIN_INDEX) return STATUS_SECURE_SESSION_FAILED;
  CPSSStartSecureSessionCmd start(lun, type);

  // Held from the open until state and LUN are written, so a thread waiting on the mutex finds
  // them changed together.
  CMutexLock lock(*m_mutex);
  const bool started = key ? m_session->open(key->modulus, key->privateKey, key->exponent, start)
                           : m_session->openWithCommand(start);
  if (!started) {
    // A session that opened and did not start is of no use to anyone.
    if (m_session->isOpen()) m_session->close();
    VORN_LOG(LOG_ERROR, "CSecureSessionServiceImpl::open - failed to open secure session with init command");
    return STATUS_SECURE_SESSION_FAILED;
  }
  m_state = stateOf(type);
  m_lun = lun;
  return STATUS_OK;
}

STATUS CSecureSessionServiceImpl::openPlain(const CallerKey* key) {
  CMutexLock lock(*m_mutex);
  const bool opened = key ? m_session->open(key->modulus, key->privateKey, key->exponent) : m_session->open();
  if (!opened) return STATUS_SECURE_SESSION_FAILED;
  // m_lun is left alone: the LUN is named later, when initializeSession starts the session.
  m_state = SESSION_OPEN;
  return STATUS_OK;
}

STATUS CSecureSessionServiceImpl::terminate() {
  CMutexLock lock(*m_mutex);
  // Both tests are needed because clones share the session but not the state: a clone copied at
  // state 0 must still be able to close a session that another clone opened.
  if (m_state == SESSION_CLOSED && !m_session->isOpen()) {
    VORN_LOG(LOG_INFO, "CSecureSessionServiceImpl::terminate - secure session is already closed");
    return STATUS_OK;
  }
  const bool closed = m_session->close();
  // The session object decides, not the result of close(). If the close failed but the session is
  // gone, the state is cleared and 206 still returned; if the session is still open, state and LUN
  // stay and terminate can be called again.
  if (!m_session->isOpen()) {
    m_state = SESSION_CLOSED;
    m_lun = INVALID_DOMAIN_INDEX;
  }
  if (closed) return STATUS_OK;
  VORN_LOG(LOG_ERROR, "CSecureSessionServiceImpl::terminate - failed to terminate secure session");
  return STATUS_SECURE_SESSION_FAILED;
}

STATUS CSecureSessionServiceImpl::getSecureSessionType(DWORD& type) {
  if (m_session->getSessionType(type)) return STATUS_OK;
  VORN_LOG(LOG_ERROR,
           "CSecureSessionServiceImpl::getSecureSessionType - Failed to get secure session type from the device");
  return STATUS_COMMUNICATION_FAILURE;
}

STATUS CSecureSessionServiceImpl::initializeSession(CPrivateCommand& startCommand, DWORD type, BYTE lun) {
  // The inner overload locks the same recursive mutex again; this outer hold keeps others out
  // between its change of state and the write of the LUN.
  CMutexLock lock(*m_mutex);
  const STATUS status = initializeSession(startCommand, type);
  if (status == STATUS_OK) m_lun = lun;
  return status;
}

STATUS CSecureSessionServiceImpl::initializeSession(CPrivateCommand& startCommand, DWORD type) {
  CMutexLock lock(*m_mutex);
  if (m_state != SESSION_OPEN) {
    VORN_LOG(LOG_ERROR, "CSecureSessionServiceImpl::initializeSession - secure session is not in Open state");
    return STATUS_SECURE_SESSION_FAILED;
  }
  if (!m_session->runCommand(startCommand)) {
    VORN_LOG(LOG_ERROR, "CSecureSessionServiceImpl::initializeSession - failed to explicit initialize secure session");
    return STATUS_SECURE_SESSION_FAILED;
  }
  VORN_LOG(LOG_INFO, "CSecureSessionServiceImpl::initializeSession - Success to explicit initialize secure session");
  m_state = stateOf(type);
  return STATUS_OK;
}

}  // namespace vorn::q5
