// The transparent reconnects of the platform family's drives.
#pragma once

#include "reconnect/TransparentReconnect.h"

namespace vorn {

// The drive's detach-attach command.
class CQ5TransparentReconnect : public CTransparentReconnect {
 public:
  using CTransparentReconnect::CTransparentReconnect;
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_Q5; }
  void reconnectedCallback(const CDeviceParams& params) override;

 protected:
  bool execImpl() override;
};

// The detach-attach command after a change of the drive's domains.
class CQ5TransparentReconnectDetachAttach : public CQ5TransparentReconnect {
 public:
  using CQ5TransparentReconnect::CQ5TransparentReconnect;
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_Q5_DETACH_ATTACH; }
};

// The detach-attach command after a change of the write protection, which
// byte 2 of the parameter block (it must be given) requests.
class CQ5TransparentReconnectWriteProtection : public CQ5TransparentReconnectDetachAttach {
 public:
  CQ5TransparentReconnectWriteProtection(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device,
                                         LONG timeoutSeconds, bool commandFlag, bool forgetOnFailure,
                                         CStatusCallback* callback, const ParameterBlock& parameters);
  // 16 when protection was requested, else 15.
  CKAVEvent::event_t getType() const override;

 private:
  bool m_writeProtection;
};

// The composite switch of a process without administrator rights, through
// the drive's USB descriptors: needs no handle and keeps the drive when it
// does not come back.
class CQ5TransparentReconnectNonAdmin : public CTransparentReconnect {
 public:
  CQ5TransparentReconnectNonAdmin(CUFDImpl& device, LONG timeoutSeconds, CStatusCallback* callback,
                                  const ParameterBlock* parameters = nullptr);
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_Q5_NON_ADMIN; }

 protected:
  bool execImpl() override;
};

}  // namespace vorn
