// The SetupAPI USB identity provider on Vista, whose volume paths name
// their disk ("...#_??_USBSTOR#Disk&Ven_...#<serial>&<lun>#{...}#{...}").
#pragma once

#include "usbinfo/USBInfoExtractor.h"

namespace vorn {

// A process-wide singleton of longevity 1 (instance()).
class CUSBInfoExtractorVista : public CUSBInfoExtractor {
 public:
  static CUSBInfoExtractorVista& instance();

  void extractRemovableInfo(const std::wstring& identifier, CUSBInfo& info) override;
  using CUSBInfoExtractor::extractRemovableInfo;
};

}  // namespace vorn
