// The transparent reconnects of the older family's drives, and the one that
// switches any maker's drive off and on through its device node.
#pragma once

#include "reconnect/TransparentReconnect.h"

namespace vorn {

// The drive's USB detach-attach command.
class CTransparentReconnectDetachAttach : public CTransparentReconnect {
 public:
  using CTransparentReconnect::CTransparentReconnect;
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_DETACH_ATTACH; }
  void reconnectedCallback(const CDeviceParams& params) override;

 protected:
  bool execImpl() override;
};

// The drive's USB device node disabled and enabled; `handle` may be null.
class CTransparentReconnectDisableEnableAnyDevice : public CTransparentReconnect {
 public:
  using CTransparentReconnect::CTransparentReconnect;
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_DETACH_ATTACH; }

 protected:
  bool execImpl() override;
};

// The detach-attach after the drive's CD configuration changed.
class CTransparentReconnectDetachAttachAfterSetCD : public CTransparentReconnectDetachAttach {
 public:
  using CTransparentReconnectDetachAttach::CTransparentReconnectDetachAttach;
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_AFTER_SET_CD; }
};

// The drive's CD ejected.
class CTransparentReconnectCDEject : public CTransparentReconnect {
 public:
  using CTransparentReconnect::CTransparentReconnect;
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_CD_EJECT; }

 protected:
  bool execImpl() override;
};

// The drive's HID side stopped and its configuration swapped to the disk.
class CTransparentReconnectSwapToDisk : public CTransparentReconnect {
 public:
  using CTransparentReconnect::CTransparentReconnect;
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_SWAP_TO_DISK; }

 protected:
  bool execImpl() override;
};

}  // namespace vorn
