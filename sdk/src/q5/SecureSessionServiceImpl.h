// The platform family's secure-session service (service id 10): the drive's
// one CQ5SecureSession and the kind of session open on it.
#pragma once

#include <memory>
#include <windows.h>

#include "commands/Q5SecureSessionCommands.h"
#include "core/ServiceImpl.h"
#include "core/ThreadMutex.h"
#include "session/Q5SecureSession.h"
#include "vorn/DomainAddress.h"

namespace vorn {

// A reference-counted pointer: the last holder deletes the object.
template <class T>
using TCountedPtr = std::shared_ptr<T>;

namespace q5 {

// Service states.
enum SecureSessionState : DWORD {
  SESSION_CLOSED = 0,
  SESSION_OPEN = 1,  // open, not initialised
  SESSION_CD_OWNERS = 2,
  SESSION_PRIVATE_AREA = 3,
};

// Clones share the session and the mutex and copy state and LUN. Thread-safe
// through the service mutex (recursive), which every operation that changes
// the session takes, and which the executors hold around encrypted commands.
// Lock order: the service mutex, then the drive's named session lock.
// Operations block for the commands they run and, while another thread or
// process holds the drive's session, for its end.
class CSecureSessionServiceImpl : public CServiceImpl {
 public:
  static constexpr WORD SERVICE_ID = 10;

  CSecureSessionServiceImpl(WORD version, CUFDImpl* device);
  ~CSecureSessionServiceImpl() override;

  std::unique_ptr<CKAVAPI> clone() const override;

  // A session of `type` (2 or 3) on the domain at `address`, with the
  // caller's host key or a fresh one, started with 0x8B. The domain's check
  // fails with its status (107, 108, 200, 501); 100 for a null key; 206 for
  // another type, an unresolved domain, or a session that does not open or
  // start (a session that opened is closed again).
  virtual STATUS open(DWORD type, CDomainAddress address, const BYTE* hostModulus, const BYTE* hostPrivateKey,
                      const BYTE* hostExponent);
  virtual STATUS open(DWORD type, CDomainAddress address);
  // A session without a start command (state 1): 100 for a null key, 206 when
  // it does not open.
  virtual STATUS open(const BYTE* hostModulus, const BYTE* hostPrivateKey, const BYTE* hostExponent);
  virtual STATUS open();
  // Ends the session: 0 (also when none is open) or 206 when 0x89 failed; the
  // state follows the session either way.
  virtual STATUS terminate();
  // The drive's session type (0x8A): 0 or 200.
  virtual STATUS getSecureSessionType(DWORD& type);

  // Starts an open session (state 1) as `type` on `lun` with `startCommand`,
  // run unencrypted: 0, or 206 in another state or when the command fails.
  // The form without a LUN keeps the service's.
  STATUS initializeSession(CPrivateCommand& startCommand, DWORD type, BYTE lun);
  STATUS initializeSession(CPrivateCommand& startCommand, DWORD type);

  // The 64-byte session secret while open, else null.
  const BYTE* getSessionKey() const { return m_session->getSessionKey(); }
  DWORD getState() const { return m_state; }
  BYTE getLun() const { return m_lun; }
  bool isSessionOpen() const { return m_session->isOpen(); }
  CThreadMutex& getMutex() const { return *m_mutex; }

  // The domain type a LUN must have for a session type, and the state it
  // leads to (0 for an unknown type).
  static DWORD domainTypeOf(DWORD sessionType);
  static DWORD stateOf(DWORD sessionType);

 private:
  // A caller's host key; none means a fresh key pair.
  struct CallerKey {
    const BYTE* modulus;
    const BYTE* privateKey;
    const BYTE* exponent;
  };
  STATUS openStarted(DWORD type, CDomainAddress& address, const CallerKey* key);
  STATUS openPlain(const CallerKey* key);

  TCountedPtr<CQ5SecureSession> m_session;
  DWORD m_state = SESSION_CLOSED;
  BYTE m_lun = INVALID_DOMAIN_INDEX;
  TCountedPtr<CThreadMutex> m_mutex;
};

}  // namespace q5
}  // namespace vorn
