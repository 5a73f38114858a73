// A caller's record for running commands inside an older-family secure
// session.
#pragma once

#include <memory>
#include <windows.h>

#include "commands/KAVCommands.h"

namespace vorn {

class CKAVSecureSession;

// The session's kind and a share of the session: a context keeps its
// session alive after the service that attached it (or a clone of that
// service) is gone. Not thread-safe.
class CSecureSessionContext {
 public:
  static constexpr DWORD VENDOR_SESSION = 1;
  static constexpr DWORD TOKEN_SESSION = 2;  // any other kind: random twins

  explicit CSecureSessionContext(DWORD kind) : m_kind(kind) {}

  DWORD getKind() const { return m_kind; }
  void setSession(std::shared_ptr<CKAVSecureSession> session) { m_pSession = std::move(session); }
  // The command that starts a session of the kind once it is open.
  CKAVCommand createInitCommand() const;
  // Null until a session is set.
  CKAVSecureSession* getSession() const { return m_pSession.get(); }

 private:
  DWORD m_kind;
  std::shared_ptr<CKAVSecureSession> m_pSession;
};

}  // namespace vorn
