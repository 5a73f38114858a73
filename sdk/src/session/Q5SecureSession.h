// The platform family's secure session (commands 0x81-0x8B).
#pragma once

#include "session/SecureSession.h"

namespace vorn {

// The host exponent is the 64-byte number of 0x01 bytes for every key it
// generates; the drive's comes with 0x81. Termination always ends the
// session, whatever 0x89 answers. Threads and errors as CSecureSession.
class CQ5SecureSession : public CSecureSession {
 public:
  static constexpr LPCWSTR LOCK_PREFIX = L"__Q5_SDK_SECURE_SESSION_LOCK__";

  explicit CQ5SecureSession(CUFDImpl* device);
  // Closes an open session.
  ~CQ5SecureSession() override;

  // Key-generating opens: a fresh host key pair, then the base open; the
  // lock's holder thread takes the lock meanwhile.
  bool openWithCommand(CPrivateCommand& command) override;
  bool open() override;
  using CSecureSession::open;
  // Opens with the caller's host key (modulus 64 bytes, CRT blob 160, exponent
  // 64); false for a null argument.
  bool open(const BYTE* hostModulus, const BYTE* hostPrivateKey, const BYTE* hostExponent);
  bool open(const BYTE* hostModulus, const BYTE* hostPrivateKey, const BYTE* hostExponent,
            CPrivateCommand& command);

  const BYTE* devicePublicExponent() override { return m_devicePublicExponent.data(); }
  const BYTE* hostPublicExponent() override { return m_hostPublicExponent.data(); }

 protected:
  bool exchangePublicKeys(CDeviceHandle& handle) override;
  bool verifyDeviceKeys(CDeviceHandle& handle) override;
  bool verifyHostKeys(CDeviceHandle& handle) override;
  bool exchangeSecretNumbers(CDeviceHandle& handle) override;
  bool terminateSession(CDeviceHandle& handle) override;

 private:
  // A fresh host key pair, then `open`; the lock is taken while the key is made.
  template <class Open>
  bool openWithFreshKey(Open open);
};

}  // namespace vorn
