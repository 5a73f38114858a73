// One hidden-area operation's hold on its drive.
#pragma once

#include <memory>

namespace vorn {

class CCookieImpl;

// Made on the stack by each operation. Made: takes the drive's named mutex
// (blocking), opens the page manager's device handle and runs the version
// check; when that throws, the pages it read are dropped, the handle is
// closed, the mutex released and the exception passes (as does a mutex that
// cannot be had). Ended: the cache
// and the free list are dropped, the handle closed, the mutex released. One
// thread.
class CCookieTransaction {
 public:
  explicit CCookieTransaction(CCookieImpl& service);
  ~CCookieTransaction();
  CCookieTransaction(const CCookieTransaction&) = delete;
  CCookieTransaction& operator=(const CCookieTransaction&) = delete;

 private:
  CCookieImpl* m_pService;
};

}  // namespace vorn
