// Private commands as HID reports.
#pragma once

#include "transport/PrivateExec.h"

namespace vorn {

// Hands the command to the process's HID transport (IHIDTransport); false
// when there is none.
class CPrivateExecHID : public CPrivateExec {
 public:
  bool execute(CDeviceHandle& handle, CPrivateCommand& command) override;
};

}  // namespace vorn
