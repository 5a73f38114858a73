// The older family's secure session (commands 0x101-0x109).
#pragma once

#include "session/SecureSession.h"

namespace vorn {

// Both exponents follow the drive's firmware version: 3 from "4.3" on, else
// 65537. The host key pair lives as long as the object. Termination ends the
// session only when 0x109 succeeds; an object destroyed with its session
// still open ends it anyway and frees the lock. Threads and errors as
// CSecureSession.
class CKAVSecureSession : public CSecureSession {
 public:
  static constexpr LPCWSTR LOCK_PREFIX = L"__KAV_SDK_SECURE_SESSION_LOCK__";

  // Generates the host key pair; a failure leaves a session that never opens.
  explicit CKAVSecureSession(CUFDImpl* device);
  // Takes the caller's host key: a 64-byte modulus and the 160-byte CRT blob.
  CKAVSecureSession(CUFDImpl* device, const BYTE* hostModulus, const BYTE* hostPrivateKey);
  ~CKAVSecureSession() override;

  const BYTE* devicePublicExponent() override { return firmwareExponent(m_devicePublicExponent); }
  const BYTE* hostPublicExponent() override { return firmwareExponent(m_hostPublicExponent); }

 protected:
  bool exchangePublicKeys(CDeviceHandle& handle) override;
  bool verifyDeviceKeys(CDeviceHandle& handle) override;
  bool verifyHostKeys(CDeviceHandle& handle) override;
  bool exchangeSecretNumbers(CDeviceHandle& handle) override;
  bool terminateSession(CDeviceHandle& handle) override;

 private:
  const BYTE* firmwareExponent(TSecureArray<BYTE, RSA_NUMBER_SIZE>& field);
};

}  // namespace vorn
