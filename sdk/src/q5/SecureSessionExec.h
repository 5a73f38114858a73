// Commands run inside the drive's secure session: their data enciphered on
// the way out and deciphered on the way in (AES-128 ECB, the first 16 bytes
// of the session secret; whole blocks, a tail goes as it is).
//
// Executors are short-lived objects made for one command; any thread may make
// one. Each holds the service mutex around the encrypted run and any implicit
// session change, and blocks for the commands it sends. Statuses: 0; 200 a
// command that failed; 206 no session key, an undefined direction, or a
// session that does not start; 208 a command whose session is not the one
// open; 209 an open session that is not started.
#pragma once

#include <windows.h>

#include "commands/PrivateCommand.h"
#include "commands/SCSICommand.h"
#include "core/MutexLock.h"
#include "core/UFDImpl.h"
#include "crypto/Rijndeal.h"
#include "logger/Log.h"
#include "q5/SecureSessionServiceImpl.h"
#include "vorn/DomainAddress.h"

namespace vorn {

class CDeviceHandle;

// Unencrypted runs: the device's private-command executor, and the platform
// factory's SCSI executor.
bool RunPrivateCommand(CDeviceHandle& handle, CQ5PrivateCommand& command);
bool RunSCSICommand(CDeviceHandle& handle, CSCSICommand& command);

namespace q5 {

// The data a session protects, and the plain run, for both command kinds.
inline BYTE* SessionData(CQ5PrivateCommand& command) { return command.getData(); }
inline DWORD SessionDataSize(const CQ5PrivateCommand& command) { return command.getDataSize(); }
inline BYTE* SessionData(CSCSICommand& command) { return command.getBuffer(); }
inline DWORD SessionDataSize(const CSCSICommand& command) { return command.getDataSize(); }
inline bool RunPlain(CDeviceHandle& handle, CQ5PrivateCommand& command) { return RunPrivateCommand(handle, command); }
inline bool RunPlain(CDeviceHandle& handle, CSCSICommand& command) { return RunSCSICommand(handle, command); }

// Whether a command moves data.
template <class Command>
bool HasData(const Command& command) {
  return command.getDirection() != DIRECTION_NONE && SessionDataSize(command) != 0;
}

template <class Command>
STATUS PlainStatus(CDeviceHandle& handle, Command& command) {
  return RunPlain(handle, command) ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

template <class Command>
class TSecureSessionExec {
 public:
  // Finds the device's secure-session service (none: null).
  explicit TSecureSessionExec(CUFDImpl* device)
      : m_pService(device ? dynamic_cast<CSecureSessionServiceImpl*>(device->queryService(
                                MakeServiceName(CSecureSessionServiceImpl::SERVICE_ID)))
                          : nullptr) {}
  virtual ~TSecureSessionExec() = default;
  TSecureSessionExec(const TSecureSessionExec&) = delete;
  TSecureSessionExec& operator=(const TSecureSessionExec&) = delete;

  // The command in the open session: out data enciphered before the run (it
  // stays enciphered), in data deciphered after a successful one.
  STATUS execute(Command& command, CDeviceHandle& handle) {
    const BYTE* secret = m_pService ? m_pService->getSessionKey() : nullptr;
    if (!secret) {
      VORN_LOG(LOG_ERROR, "TSecureSessionExec::execute() - failed to get secure session key");
      return STATUS_SECURE_SESSION_FAILED;
    }
    const CRijndeal cipher(secret);
    switch (command.getDirection()) {
      case DIRECTION_OUT:
        cipher.encrypt(SessionData(command), SessionData(command), SessionDataSize(command));
        return PlainStatus(handle, command);
      case DIRECTION_IN:
        if (!RunPlain(handle, command)) {
          VORN_LOG(LOG_ERROR, "TSecureSessionExec::execute() - failed to get decrypt data from the device");
          return STATUS_COMMUNICATION_FAILURE;
        }
        cipher.decrypt(SessionData(command), SessionData(command), SessionDataSize(command));
        return STATUS_OK;
      case DIRECTION_NONE:
        return PlainStatus(handle, command);
      default:
        VORN_LOG(LOG_ERROR, "TSecureSessionExec::execute() - the command direction is undefined");
        return STATUS_SECURE_SESSION_FAILED;
    }
  }

 protected:
  CSecureSessionServiceImpl* m_pService;
};

// For commands that a session of StartCmd's type guards (CD owners: 2,
// private area: 3) on the LUN of their domain. A CD-owners command needs its
// session open (208). A private-area command with data runs in a session of
// its LUN: with none open the executor opens one around it (plain only when
// the drive refuses the session); with a CD-owners session or another LUN's
// open it answers 208. A private-area command without data runs plain
// outside its session.
template <class StartCmd, class Command>
class TQ5SecureSessionExec : public TSecureSessionExec<Command> {
 public:
  using TSecureSessionExec<Command>::TSecureSessionExec;

  STATUS operator()(CDomainAddress& address, Command& command, CDeviceHandle& handle) {
    CSecureSessionServiceImpl* service = this->m_pService;
    CUFDImpl* device = service ? service->getDevice() : nullptr;
    const BYTE lun = device ? address.resolveIndex(*device) : INVALID_DOMAIN_INDEX;
    StartCmd start(lun);
    const DWORD wanted = start.getSessionType();
    const bool cdOwners = wanted == SECURE_SESSION_CD_OWNERS;
    if (!service) return cdOwners ? needCdSession() : PlainStatus(handle, command);

    CMutexLock lock(service->getMutex());
    const DWORD state = service->getState();
    if (!service->isSessionOpen()) {
      if (cdOwners) return needCdSession();
      return HasData(command) ? runInOwnSession(*service, address, command, handle) : PlainStatus(handle, command);
    }
    if (state == SESSION_OPEN) {
      if (const STATUS status = service->initializeSession(start, wanted, lun); status != STATUS_OK) return status;
    } else if (state == SESSION_PRIVATE_AREA && cdOwners) {
      VORN_LOG(LOG_ERROR,
               "TQ5SecureSessionExec::operator() - wrong secure session type is open, we need to open CD secure "
               "session");
      return STATUS_CD_OWNER_SESSION_NEEDED;
    } else if (!cdOwners && (state == SESSION_CD_OWNERS || service->getLun() != lun)) {
      return HasData(command) ? STATUS_CD_OWNER_SESSION_NEEDED : PlainStatus(handle, command);
    }
    return this->execute(command, handle);
  }

 private:
  static STATUS needCdSession() {
    VORN_LOG(LOG_ERROR, "TQ5SecureSessionExec::operator()- CD content public key is set, secure session open needed");
    return STATUS_CD_OWNER_SESSION_NEEDED;
  }

  // Under the service mutex.
  STATUS runInOwnSession(CSecureSessionServiceImpl& service, CDomainAddress& address, Command& command,
                         CDeviceHandle& handle) {
    const STATUS opened = service.open(SECURE_SESSION_PRIVATE_AREA, address);
    if (opened == STATUS_SECURE_SESSION_FAILED) return PlainStatus(handle, command);
    if (opened != STATUS_OK) return opened;
    const STATUS status = this->execute(command, handle);
    service.terminate();
    return status;
  }
};

// Plain outside a session, encrypted inside a started one; 209 inside one
// that is open and not started.
template <class Command>
class TQ5SimpleSecureSessionExec : public TSecureSessionExec<Command> {
 public:
  using TSecureSessionExec<Command>::TSecureSessionExec;

  STATUS operator()(Command& command, CDeviceHandle& handle) {
    CSecureSessionServiceImpl* service = this->m_pService;
    if (!service) return PlainStatus(handle, command);
    CMutexLock lock(service->getMutex());
    if (!service->isSessionOpen()) return PlainStatus(handle, command);
    const DWORD state = service->getState();
    if (state == SESSION_CD_OWNERS || state == SESSION_PRIVATE_AREA) return this->execute(command, handle);
    VORN_LOG(LOG_ERROR, "TQ5SecureSessionInitExec::operator()- Secure session open but not initialize yet");
    return STATUS_SECURE_SESSION_NOT_INITIALIZED;
  }
};

}  // namespace q5
}  // namespace vorn
