#include "transport/HIDTransport.h"

#include "core/SimpleSingleton.h"
#include "os/PlatformFactory.h"
#include "transport/HIDExecWin.h"

namespace vorn {

// Every Windows version reads reports the same way.
IHIDTransport* IHIDTransport::createForPlatform(DWORD platformCode, unsigned) {
  return new CHIDExecWin(platformCode, TSimpleSingleton<CPlatformFactory, 1>::instance().isWow64());
}

}  // namespace vorn
