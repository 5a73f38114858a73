// The transparent reconnects of the platform family's drives.
#pragma once

#include "reconnect/TransparentReconnect.h"

namespace vorn {

// The drive's detach-attach command (80, 40000, the command flag), waiting
// for the connections that parameter byte 1 gives.
class CQ5TransparentReconnect : public CTransparentReconnect {
 public:
  using CTransparentReconnect::CTransparentReconnect;
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_Q5; }
  void reconnectedCallback(CDeviceParams& params) override;

 protected:
  bool execImpl() override;
};

// The detach-attach command after a change of the drive's domains: one
// connection per letter of the drive.
class CQ5TransparentReconnectDetachAttach : public CQ5TransparentReconnect {
 public:
  CQ5TransparentReconnectDetachAttach(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device, LONG timeoutSeconds,
                                      bool commandFlag, bool forgetOnFailure, CStatusCallback* callback,
                                      const ParameterBlock* parameters = nullptr);
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_Q5_DETACH_ATTACH; }

  // One disconnection, one connection per letter (at least one).
  static Counts counts(const CountFacts& facts);
};

// The detach-attach command after a change of the write protection, which
// parameter byte 2 requests.
class CQ5TransparentReconnectWriteProtection : public CQ5TransparentReconnectDetachAttach {
 public:
  using CQ5TransparentReconnectDetachAttach::CQ5TransparentReconnectDetachAttach;
  // 16 when protection was requested, else 15 (also without a block).
  CKAVEvent::event_t getType() const override;
};

// The composite switch of a process without administrator rights, through
// the drive's USB descriptors: needs no handle and keeps the drive when it
// does not come back. Only HID connections complete it, once there are as
// many as the drive has LUNs plus one.
class CQ5TransparentReconnectNonAdmin : public CTransparentReconnect {
 public:
  CQ5TransparentReconnectNonAdmin(CUFDImpl& device, LONG timeoutSeconds, CStatusCallback* callback,
                                  const ParameterBlock* parameters = nullptr);
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_Q5_NON_ADMIN; }
  void reconnectedCallback(CDeviceParams& params) override;
  bool signal(CUFDImpl& device) override;

  // One disconnection; the connections are told at the first HID one.
  static Counts counts();

 protected:
  bool execImpl() override;
};

}  // namespace vorn
