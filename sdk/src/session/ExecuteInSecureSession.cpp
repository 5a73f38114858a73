/*
 * Runs one private command within a secure session, opening the session when needed and closing it
 * afterwards only if it was opened here.
 */
#include "session/ExecuteInSecureSession.h"

#include "crypto/Rijndeal.h"
#include "session/SecureSession.h"

namespace vorn {

STATUS ExecuteInSecureSession(CPrivateCommand& command, CDeviceHandle& handle, CPrivateCommand& initCommand,
                              CSecureSession& session) {
  const bool opensHere = !session.isOpen();
  if (opensHere && session.open(handle)) ExecutePrivateCommand(handle, initCommand);
  if (!session.isOpen()) return STATUS_SECURE_SESSION_FAILED;

  STATUS status = STATUS_OK;
  {
    const CRijndeal cipher(session.getSessionKey());
    BYTE* data = command.getData();
    const DWORD size = command.getDataSize();
    // Works in place, so after an outgoing command the caller's buffer holds the encrypted bytes;
    // passing it in again would encrypt them twice.
    if (command.getDirection() == DIRECTION_OUT && data) cipher.encrypt(data, data, size);
    if (!ExecutePrivateCommand(handle, command)) {
      status = STATUS_COMMUNICATION_FAILURE;
    } else if (command.getDirection() == DIRECTION_IN && data) {
      cipher.decrypt(data, data, size);
    }
  }
  if (opensHere) session.close();
  return status;
}

}  // namespace vorn
