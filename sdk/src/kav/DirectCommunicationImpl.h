// The older family's direct communication ("Direct Communication API"),
// also on other makers' drives: a caller's SCSI and private commands, plain
// or inside a secure session, on a handle it may keep between calls.
#pragma once

#include <memory>
#include <windows.h>

#include "commands/PrivateCommand.h"
#include "commands/SCSICommand.h"
#include "core/KAVAPI.h"
#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;
class CKAVSecureSession;
class CSecureSessionContext;

namespace kav {

// A command runs on the held handle when it is open, else on an own handle
// (read and write, shared, the drive's default path) for that call; 200
// when the command fails or no handle opens, 300 without a device. The
// service keeps one session, which attached contexts share. Not
// thread-safe: a caller that uses one object from several threads
// serialises the calls. Commands block for their run.
class CDirectCommunicationImpl : public CKAVAPI {
 public:
  static constexpr const char* NAME = "Direct Communication API";
  // Kinds of openHandle.
  static constexpr DWORD OPEN_CD = 1;

  explicit CDirectCommunicationImpl(CUFDImpl* device = nullptr);
  // A copy with neither handle nor session.
  CDirectCommunicationImpl(const CDirectCommunicationImpl& other);
  CDirectCommunicationImpl& operator=(const CDirectCommunicationImpl&) = delete;
  ~CDirectCommunicationImpl() override;

  std::unique_ptr<CKAVAPI> clone() const override;

  virtual STATUS executeSCSI(CSCSICommand& command);
  // Runs `command` inside the context's session (ExecuteInSecureSession): a
  // session that is not open is opened, started with the kind's command and
  // closed again. Out data stays enciphered; in data comes back plain. 206
  // when the context has no session or it does not open.
  virtual STATUS executeInSecureSession(CPrivateCommand& command, CSecureSessionContext& context);
  virtual STATUS executePrivate(CPrivateCommand& command);
  // Holds a handle on the CD-ROM domain for kind OPEN_CD, else on the
  // removable domain; a handle held already is closed first. 104 when it
  // does not open (the closed handle stays held).
  virtual STATUS openHandle(DWORD kind);
  // Closes and drops the held handle: 0.
  virtual STATUS closeHandle();
  // Makes the service's session once and gives the context a share of it.
  virtual STATUS attachSession(CSecureSessionContext& context);
  virtual bool isHandleOpen() const;
  virtual bool isSessionOpen() const;

 private:
  template <class Run>
  STATUS onHandle(Run&& run);

  std::unique_ptr<CDeviceHandle> m_pHandle;
  std::shared_ptr<CKAVSecureSession> m_pSession;
};

}  // namespace kav
}  // namespace vorn
