// The USB identity provider over the registry's MountedDevices and Enum
// keys (Windows 2000, XP, Server 2003).
#pragma once

#include "usbinfo/USBInfoParser.h"

namespace vorn {

// Reads the registry only; keys and values that do not open are skipped.
class CRegistryAnalizerImpl : public CUSBInfoParser {
 public:
  // A MountedDevices text "...RemovableMedia#<parent id prefix>&RM...".
  void extractRemovableInfo(const std::wstring& identifier, CUSBInfo& info) override;
  using CUSBInfoParser::extractRemovableInfo;
  bool getVidPid(const CDeviceParams& record, LONG& vendorId, LONG& productId) override;

  // The instance under Enum\USB named exactly `serialNumber` whose service
  // fits: "usbccgp" (or Windows 2000's "usbhub") for a composite device,
  // also "USBSTOR" otherwise.
  virtual bool findVidPidBySerial(const std::wstring& serialNumber, bool composite, LONG& vendorId, LONG& productId);
  // The MountedDevices value of the letter, parsed by the letter's kind.
  virtual void getInfoByDriveLetter(CUSBInfo& info, WCHAR letter);
  // The Enum\USBSTOR instance whose ParentIdPrefix is `prefix`.
  virtual void findByParentIdPrefix(const std::wstring& prefix, CUSBInfo& info);
  virtual const wchar_t* vendorIdKeyText() const { return L"Vid_"; }
  virtual const wchar_t* productIdKeyText() const { return L"Pid_"; }

 protected:
  void infoOfLetter(WCHAR letter, CUSBInfo& info) override { getInfoByDriveLetter(info, letter); }
};

}  // namespace vorn
