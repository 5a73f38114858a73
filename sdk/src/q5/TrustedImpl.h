// The platform family's trusted host service (service id 14).
#pragma once

#include <memory>
#include <windows.h>

#include "core/PcId.h"
#include "q5/PrivateAreaImpl.h"

namespace vorn::q5 {

// A PC that the user once trusted opens the private area without the
// password: createDeviceId asks the drive, with the password, for a 64-byte
// host id bound to a 14-byte PC id; login opens the area with that pair. Both
// commands carry secrets and run in the private-area secure session (opened
// around them when none is open). The private-area operations are inherited.
//
// Stateless, as its base; calls block on the drive's commands, login also on
// the pulse that shows the opened area. Statuses: 100 a null argument; 102 no
// private area; 104 no utilities service (login); 106 a password without a
// digest; 107, 108 not a removable domain of the drive; 200 a handle or
// command failure, the drive's refusals included (wrong password, unknown
// pair, too many attempts: the utilities service's last error tells which);
// 202 the volumes cannot be locked; 205 the area opened but the pulse failed.
class CTrustedImpl : public CPrivateAreaImpl {
 public:
  static constexpr WORD SERVICE_ID = 14;
  static constexpr DWORD PC_ID_SIZE = ::vorn::PC_ID_SIZE;
  static constexpr DWORD EXPANDED_PC_ID_SIZE = ::vorn::EXPANDED_PC_ID_SIZE;
  static constexpr DWORD HOST_ID_SIZE = 64;

  explicit CTrustedImpl(WORD version, CUFDImpl* device = nullptr);

  std::unique_ptr<CKAVAPI> clone() const override;

  // The base's login stays callable beside the trusted host's.
  using CPrivateAreaImpl::login;

  // The drive's host id (HOST_ID_SIZE bytes into `hostId`) for `pcId`.
  virtual STATUS createDeviceId(CDomainAddress& address, LPCWSTR password, const BYTE* pcId, BYTE* hostId);
  // Opens the private area with the pair, then pulses the domain on the
  // utilities service's handle (with `lock` and privilege O its volumes are
  // locked meanwhile, and unlocked again when the call ends); 0 at once when
  // the area is open.
  virtual STATUS login(CDomainAddress& address, const BYTE* pcId, const BYTE* hostId, bool lock);
  // ExpandPCID: EXPANDED_PC_ID_SIZE bytes into `expanded`.
  virtual STATUS expandPCID(BYTE* expanded, const BYTE* pcId);
};

}  // namespace vorn::q5
