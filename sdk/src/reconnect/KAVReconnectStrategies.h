// The transparent reconnects of the older family's drives, and the one that
// switches any maker's drive off and on through its device node.
#pragma once

#include "reconnect/TransparentReconnect.h"

namespace vorn {

// The drive's USB detach-attach command (40, 40000, the command flag).
class CTransparentReconnectDetachAttach : public CTransparentReconnect {
 public:
  CTransparentReconnectDetachAttach(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device, LONG timeoutSeconds,
                                    bool commandFlag, bool forgetOnFailure, CStatusCallback* callback,
                                    const ParameterBlock* parameters = nullptr);
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_DETACH_ATTACH; }
  void reconnectedCallback(CDeviceParams& params) override;

  // On counting platforms and Windows Me: one disconnection for a drive with
  // a HID interface or above Windows Me, else one per letter; a connection
  // per letter. Elsewhere `inherited`.
  static Counts counts(const CountFacts& facts, Counts inherited);

 protected:
  bool execImpl() override;
  bool runDetachAttach();
};

// The drive's USB device node disabled and enabled again; `handle` may be
// null. Works for any maker's drive.
class CTransparentReconnectDisableEnableAnyDevice : public CTransparentReconnect {
 public:
  using CTransparentReconnect::CTransparentReconnect;
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_DETACH_ATTACH; }
  void reconnectedCallback(CDeviceParams& params) override;

 protected:
  bool execImpl() override;
};

// The detach-attach after the drive's CD configuration changed. Its
// constructor removes the drive's registry marks of its removable and CD
// forms, so that they are confirmed anew. Firmware 4.7 to below 5.0 needs
// polling paused for the command and 5 s after it.
class CTransparentReconnectDetachAttachAfterSetCD : public CTransparentReconnectDetachAttach {
 public:
  CTransparentReconnectDetachAttachAfterSetCD(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device,
                                              LONG timeoutSeconds, bool commandFlag, bool forgetOnFailure,
                                              CStatusCallback* callback, const ParameterBlock* parameters = nullptr);
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_AFTER_SET_CD; }
  void reconnectedCallback(CDeviceParams& params) override;

  // On counting platforms with the configuration read: one disconnection
  // per letter up to Windows 98 SE, else one; two connections with a CD
  // volume (configuration flag 2), else one. Elsewhere `inherited`.
  static Counts counts(const CountFacts& facts, Counts inherited);

 protected:
  bool execImpl() override;
};

// The drive's CD ejected: its first CD-ROM root.
class CTransparentReconnectCDEject : public CTransparentReconnect {
 public:
  CTransparentReconnectCDEject(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device, LONG timeoutSeconds,
                               bool commandFlag, bool forgetOnFailure, CStatusCallback* callback,
                               const ParameterBlock* parameters = nullptr);
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_CD_EJECT; }
  void reconnectedCallback(CDeviceParams& params) override;

  // On counting platforms: an administrator waits for two disconnections up
  // to Windows 98 SE, else one; another process for one up to Windows 98 SE,
  // else one per letter. One connection.
  static Counts counts(const CountFacts& facts, Counts inherited);

 protected:
  bool execImpl() override;
};

// The drive's HID side stopped and its configuration swapped to the disk
// (40, 4000); without a handle it makes one. Without privilege O the
// swapped drive may name itself by its volume serial: that number is a
// second key of the strategy until the last connection awaited, and the
// events that come under it are announced with the device's serial.
class CTransparentReconnectSwapToDisk : public CTransparentReconnect {
 public:
  CTransparentReconnectSwapToDisk(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device, LONG timeoutSeconds,
                                  bool commandFlag, bool forgetOnFailure, CStatusCallback* callback,
                                  const ParameterBlock* parameters = nullptr);
  CKAVEvent::event_t getType() const override { return CKAVEvent::RECONNECTED_SWAP_TO_DISK; }
  void reconnectedCallback(CDeviceParams& params) override;

  // On counting platforms with a CD volume (configuration flag 2): one
  // disconnection, two connections. Elsewhere `inherited`.
  static Counts counts(const CountFacts& facts, Counts inherited);

 protected:
  bool execImpl() override;

 private:
  // The volume serial of the drive's disk as decimal text (empty for none):
  // from sector 0, or from the first sector of its first partition. False
  // when that partition sector cannot be read.
  static bool volumeSerial(CDeviceHandle& handle, std::wstring& serial);
};

}  // namespace vorn
