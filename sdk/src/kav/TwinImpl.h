// The older family's twin service ("Twin API"): a drive paired with a PC
// opens its deposit for the PC's id and the twin id the drive issued; and the
// switch between the CD-with-deposit and the CD-with-removable modes.
#pragma once

#include <memory>
#include <windows.h>

#include "core/KAVAPI.h"
#include "core/PcId.h"
#include "vorn/Status.h"
#include "vorn/StatusCallback.h"

namespace vorn::kav {

// PC ids are PC_ID_SIZE bytes from the caller (ExpandPCID on the wire, of
// which the drive takes the first 14 bytes, so the PC id's last 14 bits do
// not count); twin ids TWIN_ID_SIZE bytes from the drive. The pairing
// commands run in the drive's random twins session with their data
// enciphered under its key.
//
// No state of its own: every operation opens its own handle on the drive's
// default path. Calls block on the drive's commands, its secure-session lock
// (a session elsewhere is waited for), reconnects and formats. Statuses:
// 100 bad arguments, 101 wrong drive state, 104 a service missing, 106 a
// password that does not convert, 200 the drive (a refusal included), 201
// the twins session did not open, 202 the volumes could not be dismounted,
// 203 format or wait failure, 302 write protected, 501 not supported.
class CTwinImpl : public CKAVAPI {
 public:
  static constexpr const char* NAME = "Twin API";
  static constexpr DWORD TWIN_ID_SIZE = 64;
  // The modes configureSecure switches between.
  static constexpr DWORD MODE_CD_AND_DEPOSIT = 1;
  static constexpr DWORD MODE_CD = 2;

  explicit CTwinImpl(CUFDImpl* device = nullptr) : CKAVAPI(NAME, device) {}

  std::unique_ptr<CKAVAPI> clone() const override;

  // Pairs the PC with the drive: the deposit's password and the PC id give
  // the drive's twin id (a PC paired before gets a new one). 106 before any
  // command when the password does not convert.
  virtual STATUS pair(LPCWSTR szDepositPassword, const BYTE* pPCID, BYTE* pKAVID);
  // Opens the deposit with the pair: 0 at once when it shows already; 101
  // without a deposit. Other SDK processes hear notice 5.
  virtual STATUS enterWithTwin(const BYTE* pPCID, const BYTE* pKAVID);
  // Back to the public side: 0 at once when it shows; notice 6.
  virtual STATUS exitTwin();
  // The PCs paired and the most the drive pairs.
  virtual STATUS getTwinConfiguration(DWORD& paired, DWORD& most);
  // getNextNoaDelay for firmware generation 5 only, else 501.
  virtual STATUS getNextNoaDelayGated(DWORD& delay);
  // Makes Windows see the drive again after its CD changed. Without
  // privilege S on a drive with a CD-ROM volume, the CD is ejected by a
  // reconnect (20 s) registered under the drive's serial number: blocking
  // without `status`, else `status` hears its end; 200 when it is refused.
  // Otherwise `status`, when given, hears onDone 0 on a thread of its own.
  virtual STATUS reconnectAfterEject(CStatusCallback* status);
  // CSDKUtils::ReconnectAsRemovable with `status`: 0 or 200.
  virtual STATUS reconnectAsRemovable(CStatusCallback* status);
  // Switches to the CD with deposit (`withSecure`) or the CD with removable
  // (the deposit removed; 101 while the deposit shows), then re-enumerates;
  // `format` formats the removable side (only without `withSecure` and
  // without `status`, else 203 before anything changes). `status` (may be
  // null) hears one completion: onDone 0 or 1 (already in that mode), else
  // onError with the result. 101 without a CD, 104 without the utilities
  // service, 302 write protected.
  virtual STATUS configureSecure(bool withSecure, bool format, CStatusCallback* status);
  // The same on a thread of its own, on a copy of this service: 0 once
  // started, 100 without `status`, 104 when no thread starts.
  virtual STATUS configureSecureAsync(bool withSecure, bool format, CStatusCallback* status);
  // The drive's next no-access delay.
  virtual STATUS getNextNoaDelay(DWORD& delay);
  // Sends the expanded PC id and the twin id (either may be null: zeros) to
  // the drive after dismounting its removable volumes (privilege D): the
  // pair switches to the deposit, no ids to the public side.
  virtual STATUS verifyTwinId(const BYTE* expandedPcId, const BYTE* twinId);
  // ExpandPCID.
  virtual STATUS expandPCID(const BYTE* pcId, BYTE* expanded);

 protected:
  // The deposit's state: 0 with `secure` telling whether it shows, 101
  // without a deposit, 104 without the deposit service, else its failure.
  STATUS checkDeposit(bool& secure);

 private:
  // configureSecure's work, without the completion.
  STATUS switchMode(bool withSecure, bool format, bool hasCallback);
};

}  // namespace vorn::kav
