/*
 * Opens a session either with a host key pair made for that one session or with a key the caller
 * passes in. Both ways set the key first and then run the base class's handshake, which calls back
 * into the step methods here. Termination wipes the host key together with the session, so the
 * next open has to bring or make a new one. While a key is being generated, the session lock is
 * already being taken on its holder thread.
 */
#include "session/Q5SecureSession.h"

#include "commands/Q5SecureSessionCommands.h"
#include "logger/Log.h"

namespace vorn {

// No key is made here, so an open on a caller's handle refuses until one of the keyed opens has
// set one.
CQ5SecureSession::CQ5SecureSession(CUFDImpl* device) : CSecureSession(device, LOCK_PREFIX, true) {}

CQ5SecureSession::~CQ5SecureSession() {
  close();
  // A session whose handle did not open for the close still ends here.
  if (isOpen()) endSession();
  // Also covers a key left by an open that failed, which terminateSession did not get to wipe.
  wipeHostKey();
}

// Posts the lock request, makes the key, then calls `open`, whose acquire() picks up the answer to
// that request.
template <class Open>
bool CQ5SecureSession::openWithFreshKey(Open open) {
  if (isOpen()) return false;  // the open session keeps its key
  // The holder thread takes the lock while the key is made.
  m_lock.prepareAcquire();
  // Filled before generateHostKey, which reads it as the exponent for the new pair; an earlier
  // open with a caller's key may have left another value.
  m_hostPublicExponent.fill(0x01);
  if (generateHostKey() && open()) return true;
  // Needed when the key or the drive handle failed, since acquire() was then not reached and the
  // request is still pending. If acquire() did take it up, this does nothing, so a session whose
  // first command failed stays open with its lock.
  m_lock.cancelAcquire();
  return false;
}

bool CQ5SecureSession::openWithCommand(CPrivateCommand& command) {
  // The qualified name calls the base version directly; an unqualified call would dispatch back to
  // this override and recurse.
  return openWithFreshKey([&] { return CSecureSession::openWithCommand(command); });
}

bool CQ5SecureSession::open() {
  return openWithFreshKey([this] { return CSecureSession::open(); });
}

bool CQ5SecureSession::open(const BYTE* hostModulus, const BYTE* hostPrivateKey, const BYTE* hostExponent) {
  if (!hostModulus || !hostPrivateKey || !hostExponent) {
    VORN_LOG(LOG_ERROR, "CQ5SecureSession::open - empty secure session keys");
    return false;
  }
  // isOpen() is tested first so that a running session's key is not overwritten.
  return !isOpen() && setHostKey(hostModulus, hostPrivateKey, hostExponent) && CSecureSession::open();
}

bool CQ5SecureSession::open(const BYTE* hostModulus, const BYTE* hostPrivateKey, const BYTE* hostExponent,
                            CPrivateCommand& command) {
  if (!hostModulus || !hostPrivateKey || !hostExponent) {
    VORN_LOG(LOG_ERROR, "CQ5SecureSession::open - Empty secure session keys");
    return false;
  }
  return !isOpen() && setHostKey(hostModulus, hostPrivateKey, hostExponent) &&
         CSecureSession::openWithCommand(command);
}

bool CQ5SecureSession::exchangePublicKeys(CDeviceHandle& handle) {
  CQ5PSSRSAGetDevicePublicKeyCmd deviceKey;
  CQ5PSSRSASetHostPublicKeyCmd hostKey(m_hostModulus.data(), m_hostPublicExponent.data());
  // Both commands must succeed before the drive's modulus and exponent are stored.
  if (!ExecutePrivateCommand(handle, deviceKey) || !ExecutePrivateCommand(handle, hostKey)) return false;
  const BYTE* modulus = deviceKey.getModulus();
  const BYTE* exponent = deviceKey.getExponent();
  if (!modulus || !exponent) return false;
  std::copy_n(modulus, RSA_NUMBER_SIZE, m_deviceModulus.begin());
  std::copy_n(exponent, RSA_NUMBER_SIZE, m_devicePublicExponent.begin());
  return true;
}

bool CQ5SecureSession::verifyDeviceKeys(CDeviceHandle& handle) {
  return proveDeviceKey<CQ5PSSRSASetHostRandomChallengeCmd, CQ5PSSRSAVerifyDevicePublicKeyCmd>(handle);
}

bool CQ5SecureSession::verifyHostKeys(CDeviceHandle& handle) {
  return proveHostKey<CQ5PSSRSAGetDeviceRandomChallengeCmd, CQ5PSSRSAVerifyHostPublicKeyCmd>(handle);
}

bool CQ5SecureSession::exchangeSecretNumbers(CDeviceHandle& handle) {
  return agreeSecret<CQ5PSSRSASetHostSecretNumberCmd, CQ5PSSRSAGetDeviceSecretNumberCmd>(handle);
}

bool CQ5SecureSession::terminateSession(CDeviceHandle& handle) {
  CQ5PSSTerminateSecureSessionCmd terminate;
  const bool terminated = ExecutePrivateCommand(handle, terminate);
  // Runs whether or not the command succeeded, so a false result from this method does not mean
  // that the session is still open.
  const bool released = endSession();
  wipeHostKey();
  if (terminated) {
    VORN_LOG(LOG_INFO, "CQ5SecureSession::terminateSession - success to terminate secure session");
  } else {
    VORN_LOG(LOG_ERROR, "CQ5SecureSession::terminateSession - terminate private command failed");
  }
  return terminated && released;
}

}  // namespace vorn
