/*
 * Runs the handshake that both command families share and looks after the lock, keys and secret
 * around it. An open needs a host key, then takes the drive's lock, then calls the four virtual
 * steps in order, each relying on what the earlier ones stored. Success sets m_open, which
 * getSessionKey and close depend on; a failed step goes through endSession, as termination does.
 * The session belongs to the drive and not to a handle, so open() and close() can each use a
 * short-lived handle of their own.
 */
#include "session/SecureSession.h"

#include <cstddef>
#include <ctime>
#include <random>

#include "core/UFDImpl.h"
#include "crypto/HostRandom.h"
#include "commands/Q5SecureSessionCommands.h"
#include "logger/Log.h"
#include "traits/DriveHandle.h"

namespace vorn {

namespace {

std::minstd_rand& threadEngine() {
  // One engine per thread, so no locking is needed; each thread has to be seeded separately.
  thread_local std::minstd_rand engine;
  return engine;
}

}  // namespace

void SeedRandomForThread() {
  thread_local bool seeded = false;
  // A second call in the same thread leaves the sequence running instead of restarting it.
  if (seeded) return;
  threadEngine().seed(static_cast<std::minstd_rand::result_type>(std::time(nullptr)) + GetTickCount());
  seeded = true;
}

// Keeps the low 15 bits: an engine value of 32773 gives 5.
int ThreadRand() { return static_cast<int>(threadEngine()() & 0x7FFF); }

// The lock name is the prefix followed by the serial, so sessions of one family on the same drive
// compete for one mutex. The private key buffer is 160 bytes for the CRT form and 64 otherwise.
CSecureSession::CSecureSession(CUFDImpl* device, LPCWSTR lockPrefix, bool crt)
    : m_pImpl(device),
      m_lock(std::wstring(lockPrefix) + (device ? device->getSerial() : L"")),
      m_hostPrivateKey(crt ? SESSION_KEY_BLOB_SIZE : RSA_NUMBER_SIZE, 0),
      m_crt(crt),
      m_keyLength(crt ? SESSION_KEY_BLOB_SIZE : RSA_NUMBER_SIZE) {}

CSecureSession::~CSecureSession() = default;

bool CSecureSession::openWithCommand(CPrivateCommand& command) {
  if (!m_pImpl) return false;
  CDriveHandle handle(*m_pImpl);
  if (!handle.isOpen() || !open(handle)) return false;
  // Reuses the handle that the handshake ran on.
  return ExecutePrivateCommand(handle, command);
}

bool CSecureSession::open() {
  if (!m_pImpl) return false;
  CDriveHandle handle(*m_pImpl);
  return handle.isOpen() && open(handle);
}

bool CSecureSession::open(CDeviceHandle& handle) {
  // Checked before the lock, so a refused call neither waits nor disturbs a session that is
  // running.
  if (m_open || !m_hostKeySet) return false;
  if (!m_lock.acquire()) return false;
  SeedRandomForThread();
  // The first failing step stops the chain. The keys come first because the proofs and the secret
  // exchange compute with the drive's modulus.
  if (exchangePublicKeys(handle) && verifyDeviceKeys(handle) && verifyHostKeys(handle) &&
      exchangeSecretNumbers(handle)) {
    m_open = true;
    VORN_LOG(LOG_INFO, "CSecureSession::open - success to open secure session");
    return true;
  }
  endSession();
  return false;
}

bool CSecureSession::close() {
  kav_assert(m_pImpl != NULL);
  if (!m_pImpl || !m_open) return false;
  CDriveHandle handle(*m_pImpl);
  return handle.isOpen() && terminateSession(handle);
}

bool CSecureSession::runCommand(CPrivateCommand& command) {
  if (!m_pImpl) return false;
  CDriveHandle handle(*m_pImpl);
  return handle.isOpen() && ExecutePrivateCommand(handle, command);
}

bool CSecureSession::getSessionType(DWORD& type) {
  CQ5PSSGetSecureSessionTypeCmd command;
  if (!runCommand(command)) return false;
  // Keeps the low 16 bits: 0x00030001 gives 1. On failure `type` is untouched.
  type = static_cast<WORD>(command.getSessionType());
  return true;
}

bool CSecureSession::endSession() {
  m_open = false;
  SecureWipe(m_sessionSecret.data(), m_sessionSecret.size());
  SecureWipe(m_deviceModulus.data(), m_deviceModulus.size());
  // A lock that is not held counts as success. The host key is left alone; the derived class
  // decides how long it lives.
  return !m_lock.isHeld() || m_lock.release();
}

bool CSecureSession::setHostKey(const BYTE* modulus, const BYTE* privateKey, const BYTE* exponent) {
  if (!modulus || !privateKey || !exponent) return false;
  std::copy_n(modulus, RSA_NUMBER_SIZE, m_hostModulus.begin());
  // `privateKey` must supply m_keyLength bytes, 160 or 64 depending on m_crt.
  std::copy_n(privateKey, m_keyLength, m_hostPrivateKey.begin());
  std::copy_n(exponent, RSA_NUMBER_SIZE, m_hostPublicExponent.begin());
  m_hostKeySet = true;
  return true;
}

bool CSecureSession::generateHostKey() {
  // Wiped first, so a failed generation cannot leave the previous pair in use.
  wipeHostKey();
  SeedRandomForThread();
  m_hostKeySet = RsaGenerateKeyPair(m_hostModulus.data(), m_hostPrivateKey.data(), hostPublicExponent(),
                                    RSA_NUMBER_SIZE, m_crt);
  return m_hostKeySet;
}

// The host exponent is not wiped: generateHostKey calls this and then reads the exponent for the
// new pair.
void CSecureSession::wipeHostKey() {
  m_hostKeySet = false;
  SecureWipe(m_hostPrivateKey.data(), m_hostPrivateKey.size());
  SecureWipe(m_hostModulus.data(), m_hostModulus.size());
}

bool CSecureSession::deviceKeyUsable() {
  const BYTE* e = devicePublicExponent();
  const bool exponentOdd = (e[0] & 1) != 0;
  // Byte 0 is the least significant. 65537 has e[0] = 1 but passes through its byte 2; the
  // exponent 1 has nothing above byte 0 and is refused.
  const bool exponentAboveTwo = e[0] >= 3 || std::any_of(e + 1, e + RSA_NUMBER_SIZE, [](BYTE b) { return b != 0; });
  const bool modulusOdd = (m_deviceModulus[0] & 1) != 0;
  if (exponentOdd && exponentAboveTwo && modulusOdd) return true;
  VORN_LOG(LOG_ERROR, "CSecureSession::verifyDeviceKeys - the device public key is not usable");
  return false;
}

bool CSecureSession::makeNumber(BYTE* out) {
  if (!HostRandomBytes(out, RSA_NUMBER_SIZE)) {
    VORN_LOG(LOG_ERROR, "CSecureSession - failed to generate random number");
    return false;
  }
  // Byte 63 is the most significant, so the number stays below 2^511 and thus below a modulus with
  // its top bit set, as RSA needs. 0xFF becomes 0x7F.
  out[RSA_NUMBER_SIZE - 1] &= 0x7F;
  return true;
}

CSecureSessionScope::CSecureSessionScope(CSecureSession& session) : m_pSession(&session) { session.open(); }

CSecureSessionScope::CSecureSessionScope(CSecureSession& session, CDeviceHandle& handle,
                                         CPrivateCommand& initCommand)
    : m_pSession(&session) {
  // open(handle) is not virtual and makes no key, so the session must have a host key already.
  if (session.open(handle)) ExecutePrivateCommand(handle, initCommand);
}

// Does nothing to a session that did not open, since close() tests for that.
CSecureSessionScope::~CSecureSessionScope() { m_pSession->close(); }

}  // namespace vorn
