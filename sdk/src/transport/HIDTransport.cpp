#include "transport/HIDTransport.h"

namespace vorn {

// The HID report protocol plugs in here.
IHIDTransport* IHIDTransport::createForPlatform(DWORD, unsigned) { return nullptr; }

}  // namespace vorn
