/*
 * Copies the device event structure behind lParam into a shared buffer, so that it no longer
 * depends on the sender's memory.
 */
#include "user/WindowMessageData.h"

#include <cstring>

#include "win/DeviceNotify.h"
#include "win/Errors.h"

namespace platform {

bool copyMessageData(UINT message, WPARAM wParam, LPARAM lParam, MessageData& data) {
  data.reset();
  if (message != WM_DEVICECHANGE || !(wParam & 0x8000) || lParam == 0) return true;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
  const DWORD size = header->dbch_size;
  // The size is the structure's own claim, so both bounds are checked before allocating.
  if (size < sizeof(DEV_BROADCAST_HDR) || size > kMaxMessageData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  data = std::make_shared<std::vector<BYTE>>(size);
  std::memcpy(data->data(), header, size);
  return true;
}

}  // namespace platform
