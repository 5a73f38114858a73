// The device manager's log line for an SDK call's status.
#pragma once

#include "logging/HlvnLogging.h"
#include "vorn/Status.h"

// Logs "SDK function:..." with the status under the manager's name; returns it.
inline vorn::STATUS LogSdkStatus(const wchar_t* function, vorn::STATUS status) {
  QB_LOG(L"CQ5DeviceManager", L"SDK function:\"%s\" return with status %s[%d]", function, vorn::StatusToString(status),
         static_cast<int>(status));
  return status;
}
