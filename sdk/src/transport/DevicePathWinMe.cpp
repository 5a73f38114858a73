/*
 * Success here says nothing about the buffer, which still holds the caller's own content.
 */
#include "transport/DevicePathWinMe.h"

namespace vorn {

STATUS CDevicePathWinMe::getPath(const IDeviceRecord&, wchar_t*, DWORD, int) const { return STATUS_OK; }

}  // namespace vorn
