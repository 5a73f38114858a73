// The registry's USB identity provider on Vista, whose MountedDevices texts
// name the disk ("_??_USBSTOR#Disk&Ven_...#<serial>&<lun>#{...}").
#pragma once

#include "usbinfo/RegistryAnalizerImpl.h"

namespace vorn {

class CRegistryAnalizerImplVista : public CRegistryAnalizerImpl {
 public:
  void extractRemovableInfo(const std::wstring& identifier, CUSBInfo& info) override;
  using CRegistryAnalizerImpl::extractRemovableInfo;
  const wchar_t* vendorIdKeyText() const override { return L"VID_"; }
  const wchar_t* productIdKeyText() const override { return L"PID_"; }
};

}  // namespace vorn
