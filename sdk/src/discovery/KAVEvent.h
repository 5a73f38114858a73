// The SDK's device event types.
#pragma once

#include <cstdint>

#include "vorn/WMListening.h"

namespace vorn {

class CKAVEvent {
 public:
  // Valid values are 1 to 17; 0 means nothing to announce.
  enum event_t : std::int32_t {
    NONE = 0,
    CONNECTED = 1,  // also replayed to a new listener for every drive present
    DISCONNECTED = 2,
    UPDATED = 3,
    EVENT4 = 4,  // reserved; only another process's notice carries it
    SECURE_AREA_OPENED = 5,
    SECURE_AREA_CLOSED = 6,
    WRITE_PROTECTION_OFF = 7,
    WRITE_PROTECTION_ON = 8,
    RECONNECTED_DETACH_ATTACH = 9,
    RECONNECTED_Q5 = 10,
    RECONNECTED_Q5_DETACH_ATTACH = 11,
    RECONNECTED_Q5_NON_ADMIN = 12,
    RECONNECTED_AFTER_SET_CD = 13,
    RECONNECTED_CD_EJECT = 14,
    RECONNECTED_WRITE_PROTECTION_OFF = 15,
    RECONNECTED_WRITE_PROTECTION_ON = 16,
    RECONNECTED_SWAP_TO_DISK = 17,
  };
  static constexpr event_t FIRST = CONNECTED;
  static constexpr event_t LAST = RECONNECTED_SWAP_TO_DISK;

  static constexpr bool isValid(std::int32_t type) { return type >= FIRST && type <= LAST; }

  // The update code of `type` (UFD_UPDATE_*, the lParam of WM_UFD_UPDATED);
  // UFD_UPDATE_RECORD for 3 and every type without one.
  static constexpr unsigned updateCode(std::int32_t type) {
    switch (type) {
      case SECURE_AREA_OPENED: return UFD_UPDATE_SECURE_AREA_OPENED;
      case SECURE_AREA_CLOSED: return UFD_UPDATE_SECURE_AREA_CLOSED;
      case WRITE_PROTECTION_OFF:
      case RECONNECTED_WRITE_PROTECTION_OFF: return UFD_UPDATE_WRITE_PROTECTION_OFF;
      case WRITE_PROTECTION_ON:
      case RECONNECTED_WRITE_PROTECTION_ON: return UFD_UPDATE_WRITE_PROTECTION_ON;
      case RECONNECTED_DETACH_ATTACH:
      case RECONNECTED_AFTER_SET_CD:
      case RECONNECTED_CD_EJECT:
      case RECONNECTED_SWAP_TO_DISK: return UFD_UPDATE_RECONNECTED;
      case RECONNECTED_Q5: return UFD_UPDATE_RECONNECTED_Q5;
      case RECONNECTED_Q5_DETACH_ATTACH: return UFD_UPDATE_RECONNECTED_Q5_DETACH_ATTACH;
      case RECONNECTED_Q5_NON_ADMIN: return UFD_UPDATE_RECONNECTED_Q5_NON_ADMIN;
      default: return UFD_UPDATE_RECORD;
    }
  }
};

}  // namespace vorn
