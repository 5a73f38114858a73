// The transport of private commands for this process.
#pragma once

#include <windows.h>

namespace vorn {

enum TransportFamily : DWORD {
  TRANSPORT_PASS_THROUGH = 1,  // vendor SCSI command blocks by pass-through
  TRANSPORT_HID = 2,           // HID reports
};

// The process's one instance is TSimpleSingleton<CVersionFactory, 1>,
// created by the first SDK::init after the platform factory.
class CVersionFactory {
 public:
  // Pass-through when the platform factory grants privilege O, else HID.
  CVersionFactory();

  TransportFamily getTransportFamily() const { return m_family; }

 private:
  TransportFamily m_family;
};

}  // namespace vorn
