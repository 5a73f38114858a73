// The RSA-512 secure session with one drive: both sides prove their keys
// with a challenge and agree a 64-byte secret whose first 16 bytes key the
// AES-128 cipher of the commands run inside the session.
//
// A session object is not thread-safe: its user serialises calls on it. The
// drive's named lock (prefix + serial) is held from a successful handshake
// until termination, by a thread of the session's own, so that any thread
// may end the session; a second opener elsewhere waits for it. Keys, secrets
// and challenges are wiped at termination and destruction. Failures are
// false; nothing throws.
#pragma once

#include <algorithm>
#include <string>
#include <windows.h>

#include "commands/CommandFields.h"
#include "crypto/Rsa.h"
#include "session/SessionLock.h"
#include "transport/PrivateExec.h"
#include "vorn/SecureBuffer.h"

namespace vorn {

class CDeviceHandle;
class CPrivateCommand;
class CUFDImpl;

// Seeds the calling thread's stand-in for the C library's `rand` (ThreadRand)
// once per thread, with the time in seconds plus GetTickCount.
void SeedRandomForThread();
// The next value of the calling thread's stand-in for `rand` (0 to 32767).
int ThreadRand();

inline constexpr DWORD SESSION_SECRET_SIZE = 64;
inline constexpr DWORD SESSION_KEY_BLOB_SIZE = 160;

class CSecureSession {
 public:
  CSecureSession(const CSecureSession&) = delete;
  CSecureSession& operator=(const CSecureSession&) = delete;
  virtual ~CSecureSession();

  // Opens a handle on the drive's default path, opens the session on it and,
  // once open, runs `command` in it (unencrypted) and answers the command's
  // result; the session stays open when the command fails.
  virtual bool openWithCommand(CPrivateCommand& command);
  // Opens a handle on the drive's default path and opens the session on it.
  virtual bool open();

  // The handshake on an open handle. False when the session is open already
  // (the lock's hold is unchanged), when the lock is not taken, or when a step
  // fails (the lock is released).
  bool open(CDeviceHandle& handle);
  // Ends an open session on a handle of its own: terminateSession. False when
  // not open or no handle opens.
  bool close();
  // The 64-byte session secret while open, else null.
  const BYTE* getSessionKey() const { return m_open ? m_sessionSecret.data() : nullptr; }
  bool isOpen() const { return m_open; }
  // Runs `command` unencrypted on a handle of its own.
  bool runCommand(CPrivateCommand& command);
  // The drive's session type (first 16-bit value of 0x8A).
  bool getSessionType(DWORD& type);

  virtual const BYTE* devicePublicExponent() = 0;
  virtual const BYTE* hostPublicExponent() = 0;

 protected:
  CSecureSession(CUFDImpl* device, LPCWSTR lockPrefix, bool crt);

  virtual bool exchangePublicKeys(CDeviceHandle& handle) = 0;
  virtual bool verifyDeviceKeys(CDeviceHandle& handle) = 0;
  virtual bool verifyHostKeys(CDeviceHandle& handle) = 0;
  virtual bool exchangeSecretNumbers(CDeviceHandle& handle) = 0;
  virtual bool terminateSession(CDeviceHandle& handle) = 0;

  // The end of a session whatever the drive said: flag cleared, secret and
  // drive key wiped, lock released (false when the release fails).
  bool endSession();
  // Takes a caller's host key; false for a null argument.
  bool setHostKey(const BYTE* modulus, const BYTE* privateKey, const BYTE* exponent);
  // A new host key pair for the exponent in the host exponent field.
  bool generateHostKey();
  void wipeHostKey();

  // The handshake's steps, shared by both families' command sets.
  template <class SetChallenge, class GetAnswer>
  bool proveDeviceKey(CDeviceHandle& handle);
  template <class GetChallenge, class SetAnswer>
  bool proveHostKey(CDeviceHandle& handle);
  template <class SetSecret, class GetSecret>
  bool agreeSecret(CDeviceHandle& handle);

  CUFDImpl* m_pImpl;
  bool m_open = false;
  CSessionLock m_lock;
  TSecureArray<BYTE, RSA_NUMBER_SIZE> m_deviceModulus{};
  TSecureArray<BYTE, RSA_NUMBER_SIZE> m_hostModulus{};
  TSecureArray<BYTE, RSA_NUMBER_SIZE> m_devicePublicExponent{};
  TSecureArray<BYTE, RSA_NUMBER_SIZE> m_hostPublicExponent{};
  TSecureVector<BYTE> m_hostPrivateKey;
  TSecureArray<BYTE, SESSION_SECRET_SIZE> m_sessionSecret{};
  bool m_crt;
  DWORD m_keyLength;
  bool m_hostKeySet = false;

 private:
  // A drive key that proves nothing or breaks the arithmetic: an exponent
  // below 3 or even, a zero or even modulus.
  bool deviceKeyUsable();
  // 64 bytes from the host's generator, the top bit of byte 63 cleared.
  static bool makeNumber(BYTE* out);
};

// Holds a session open for a scope.
class CSecureSessionScope {
 public:
  // Opens `session` on a handle of its own; the result is not kept.
  explicit CSecureSessionScope(CSecureSession& session);
  // Opens `session` on `handle` and, once open, runs `initCommand` on it (its
  // result is ignored).
  CSecureSessionScope(CSecureSession& session, CDeviceHandle& handle, CPrivateCommand& initCommand);
  ~CSecureSessionScope();
  CSecureSessionScope(const CSecureSessionScope&) = delete;
  CSecureSessionScope& operator=(const CSecureSessionScope&) = delete;

  bool isOpen() const { return m_pSession->isOpen(); }

 private:
  CSecureSession* m_pSession;
};

template <class SetChallenge, class GetAnswer>
bool CSecureSession::proveDeviceKey(CDeviceHandle& handle) {
  if (!deviceKeyUsable()) return false;
  TSecureArray<BYTE, RSA_NUMBER_SIZE> challenge{};
  if (!makeNumber(challenge.data())) return false;
  SetChallenge send(challenge.data());
  GetAnswer answer;
  if (!ExecutePrivateCommand(handle, send) || !ExecutePrivateCommand(handle, answer)) return false;
  const BYTE* signature = ReplyBytes(answer, 0, RSA_NUMBER_SIZE);
  TSecureArray<BYTE, RSA_NUMBER_SIZE> recovered{};
  if (!signature || !RsaPublicVerify(signature, m_deviceModulus.data(), devicePublicExponent(), RSA_NUMBER_SIZE,
                                     recovered.data()))
    return false;
  // Byte 63 is not compared.
  return std::equal(recovered.begin(), recovered.end() - 1, challenge.begin());
}

template <class GetChallenge, class SetAnswer>
bool CSecureSession::proveHostKey(CDeviceHandle& handle) {
  GetChallenge challenge;
  if (!ExecutePrivateCommand(handle, challenge)) return false;
  const BYTE* bytes = ReplyBytes(challenge, 0, RSA_NUMBER_SIZE);
  TSecureArray<BYTE, RSA_NUMBER_SIZE> signature{};
  if (!bytes || !RsaPrivateOp(bytes, m_hostPrivateKey.data(), m_keyLength, m_hostModulus.data(), m_crt,
                              signature.data()))
    return false;
  SetAnswer answer(signature.data());
  return ExecutePrivateCommand(handle, answer);
}

template <class SetSecret, class GetSecret>
bool CSecureSession::agreeSecret(CDeviceHandle& handle) {
  TSecureArray<BYTE, RSA_NUMBER_SIZE> hostSecret{};
  TSecureArray<BYTE, RSA_NUMBER_SIZE> enciphered{};
  if (!makeNumber(hostSecret.data()) ||
      !RsaPublicEncrypt(hostSecret.data(), m_deviceModulus.data(), devicePublicExponent(), RSA_NUMBER_SIZE,
                        enciphered.data()))
    return false;
  SetSecret send(enciphered.data());
  GetSecret receive;
  if (!ExecutePrivateCommand(handle, send) || !ExecutePrivateCommand(handle, receive)) return false;
  const BYTE* bytes = ReplyBytes(receive, 0, RSA_NUMBER_SIZE);
  TSecureArray<BYTE, RSA_NUMBER_SIZE> deviceSecret{};
  if (!bytes || !RsaPrivateOp(bytes, m_hostPrivateKey.data(), m_keyLength, m_hostModulus.data(), m_crt,
                              deviceSecret.data()))
    return false;
  for (DWORD i = 0; i < SESSION_SECRET_SIZE; ++i) m_sessionSecret[i] = deviceSecret[i] ^ hostSecret[i];
  return true;
}

}  // namespace vorn
