// The data behind a message's lParam that travels with the message when it
// is posted or sent to another thread, as Windows marshals it.
#pragma once

#include "user/MessageQueue.h"

namespace platform {

// At most this many bytes travel with one message.
inline constexpr DWORD kMaxMessageData = 64 * 1024;

// WM_DEVICECHANGE events (wParam 0x8000 and up) with a DEV_BROADCAST_HDR:
// copies its dbch_size bytes. False with ERROR_INVALID_PARAMETER when that
// size is below the header's or above kMaxMessageData. `data` stays null for
// every other message.
bool copyMessageData(UINT message, WPARAM wParam, LPARAM lParam, MessageData& data);

// lParam for a copy: the copy's address, or the original value without one.
inline LPARAM dataParam(const MessageData& data, LPARAM lParam) {
  return data ? reinterpret_cast<LPARAM>(data->data()) : lParam;
}

}  // namespace platform
