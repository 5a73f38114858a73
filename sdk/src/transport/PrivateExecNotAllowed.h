// The executor that refuses every private command.
#pragma once

#include "transport/PrivateExec.h"

namespace vorn {

// For drives that the process's transport cannot reach: false, nothing sent.
class CPrivateExecNotAllowed : public CPrivateExec {
 public:
  bool execute(CDeviceHandle&, CPrivateCommand&) override { return false; }
};

}  // namespace vorn
