/*
 * Supplies the handshake steps that CSecureSession::open runs, using one command set. The key
 * exchange stores the drive's modulus, which the later proofs and the secret step read, so it has
 * to come first. The replies carry no exponent that is used here; both exponents are worked out
 * from the firmware version whenever they are asked for. The host key is set in a constructor and
 * kept until the destructor, so one object can be opened again after a close.
 */
#include "session/KAVSecureSession.h"

#include "commands/KAVSecureSessionCommands.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "vorn/Version.h"

namespace vorn {

namespace {

constexpr DWORD SMALL_EXPONENT = 3;
constexpr DWORD LARGE_EXPONENT = 65537;

}  // namespace

CKAVSecureSession::CKAVSecureSession(CUFDImpl* device) : CSecureSession(device, LOCK_PREFIX, true) {
  // The base part is already built here, so the virtual hostPublicExponent() that generateHostKey
  // calls reaches this class's version.
  if (!generateHostKey()) VORN_LOG(LOG_ERROR, "CKAVSecureSession - failed to generate the host key pair");
}

CKAVSecureSession::CKAVSecureSession(CUFDImpl* device, const BYTE* hostModulus, const BYTE* hostPrivateKey)
    : CSecureSession(device, LOCK_PREFIX, true) {
  // With either pointer null no key is set, and open() then refuses before it takes the lock.
  if (hostModulus && hostPrivateKey) setHostKey(hostModulus, hostPrivateKey, hostPublicExponent());
}

CKAVSecureSession::~CKAVSecureSession() {
  // close() calls the virtual terminateSession, so it must run while this class's part still
  // exists; the base destructor would be too late.
  close();
  if (isOpen()) endSession();
  wipeHostKey();
}

const BYTE* CKAVSecureSession::firmwareExponent(TSecureArray<BYTE, RSA_NUMBER_SIZE>& field) {
  // Without a device the large exponent is used.
  const bool small = m_pImpl && m_pImpl->getFirmwareVersion() >= CVersion(L"4.3");
  const DWORD exponent = small ? SMALL_EXPONENT : LARGE_EXPONENT;
  field.fill(0);
  // Least significant byte first, the rest zero: 65537 (0x00010001) becomes 01 00 01 00, and 3
  // becomes 03 00 00 00.
  for (int i = 0; i < 4; ++i) field[i] = static_cast<BYTE>(exponent >> (8 * i));
  return field.data();
}

bool CKAVSecureSession::exchangePublicKeys(CDeviceHandle& handle) {
  CKAVGetPublicKeyCommand deviceKey;
  CKAVVerifyWebPublicKeyCommand hostKey(m_hostModulus.data());
  if (!ExecutePrivateCommand(handle, deviceKey) || !ExecutePrivateCommand(handle, hostKey)) return false;
  const BYTE* modulus = ReplyBytes(deviceKey, 0, RSA_NUMBER_SIZE);
  if (!modulus) return false;
  std::copy_n(modulus, RSA_NUMBER_SIZE, m_deviceModulus.begin());
  return true;
}

bool CKAVSecureSession::verifyDeviceKeys(CDeviceHandle& handle) {
  return proveDeviceKey<CKAVSetRandomChallengeCommand, CKAVGetWebRandomChallengeCommand>(handle);
}

bool CKAVSecureSession::verifyHostKeys(CDeviceHandle& handle) {
  return proveHostKey<CKAVGenRandomChallengeCommand, CKAVVerifyRandomChallengeCommand>(handle);
}

bool CKAVSecureSession::exchangeSecretNumbers(CDeviceHandle& handle) {
  return agreeSecret<CKAVSetRandomNumberCommand, CKAVGetKavRandomNumberCommand>(handle);
}

bool CKAVSecureSession::terminateSession(CDeviceHandle& handle) {
  CKAVTerminateEncSessionCommand terminate;
  // After a failure the session stays open with its secret and lock, so close() can be tried
  // again.
  if (!ExecutePrivateCommand(handle, terminate)) return false;
  return endSession();
}

}  // namespace vorn
