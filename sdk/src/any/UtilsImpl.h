// The utilities service of other makers' drives ("Utils API").
#pragma once

#include "kav/UtilsImpl.h"

namespace vorn::any {

// The older family's utilities without what these drives cannot do: the
// write-protection query and the gated forms answer 501, reconnect false,
// and the pulse on a handle re-enumerates the drive through its device node.
class CUtilsImpl : public kav::CUtilsImpl {
 public:
  using kav::CUtilsImpl::CUtilsImpl;

  std::unique_ptr<CKAVAPI> clone() const override;

  STATUS isWriteProtected(bool& isProtected) override;
  bool reconnect(bool blocking, bool detachAttach, CStatusCallback* status) override;
  // Closes `handle`, then disables and enables the drive's device node
  // through the reconnections manager (40 s, blocking): whether it came
  // back.
  bool pulse(CDeviceHandle& handle) override;
  using kav::CUtilsImpl::pulse;
  STATUS getDeviceInfoGated(CKAVDeviceInfo& info) override;
  STATUS getHwConfigGated(DWORD& config) override;
  // Not supported: 501.
  virtual STATUS unsupported(DWORD, DWORD, DWORD, DWORD);
};

}  // namespace vorn::any
