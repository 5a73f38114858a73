// The lock policy that does not lock.
#pragma once

namespace vorn {

class CNullMutex {
 public:
  int acquire() { return 0; }
  int tryAcquire() { return 0; }
  int release() { return 0; }
};

}  // namespace vorn
