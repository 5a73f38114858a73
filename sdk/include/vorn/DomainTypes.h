// Domain types and the flags of layout and format operations.
#pragma once

#include <windows.h>

namespace vorn {

// What a domain of a drive is. DT_ALL selects every type where a filter is taken.
enum DOMAIN_TYPE : LONG {
  DT_INVALID = 0,
  DT_HIDDEN = 1,
  DT_REMOVABLE = 2,
  DT_CD = 3,
  DT_MTP = 4,
  DT_ALL = 5,
};

// Flags of q5::CConfigService::setDomains and the q5::CUtils operations.
enum CONFIG_FLAGS : WORD {
  DISABLE_DEVICE_LOCK = 0x01,
  DISABLE_FORMAT = 0x02,
  ENABLE_FORCE = 0x08,
};

// Bits a drive reports in a domain's own flags word.
enum DOMAIN_FLAGS : WORD {
  DOMAIN_WRITE_PROTECTED = 0x01,
  DOMAIN_CD_LOCKED = 0x08,
};

// Domain index and LUN of a domain that is not resolved or not assigned.
inline constexpr BYTE INVALID_DOMAIN_INDEX = 255;
inline constexpr WORD INVALID_LUN = 255;
// Capacity of a mount-point field, terminator included.
inline constexpr DWORD MOUNT_POINT_LEN = 256;

}  // namespace vorn
