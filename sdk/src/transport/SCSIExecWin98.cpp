#include "transport/SCSIExecWin98.h"

#include <array>
#include <cstddef>
#include <string>

#include <win/IoControl.h>

#include "logger/Log.h"
#include "transport/DriverWin98.h"

namespace vorn {
namespace {

// The driver's control code and request block (its x86_64 form: the
// pointers make it longer than the 32-bit one).
constexpr DWORD DRIVER_CONTROL = CTL_CODE(FILE_DEVICE_UNKNOWN, 0, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD OPERATION_EXECUTE = 0;
constexpr DWORD OPERATION_READINESS = 1;
constexpr DWORD OPERATION_EXECUTE_ON_LUN = 2;
constexpr DWORD READINESS_DATA_LENGTH = 6;

struct DriverRequest {
  DWORD operation;
  const BYTE* cdb;
  DWORD cdbLength;
  BYTE* data;
  DWORD dataLength;
  DWORD readFlag;  // 1: device to host
  DWORD* status;   // 0 = success
  DWORD reserved;
  DWORD lun;  // OPERATION_EXECUTE_ON_LUN only
};
constexpr DWORD REQUEST_SIZE = offsetof(DriverRequest, lun);
constexpr DWORD LUN_REQUEST_SIZE = sizeof(DriverRequest);

constexpr std::array<DWORD, 4> FIRST_LUN_VERSION = {6, 0, 1873, 1};

bool send(HANDLE handle, DriverRequest& request, DWORD size) {
  DWORD returned = 0;
  return DeviceIoControl(handle, DRIVER_CONTROL, &request, size, &request, size, &returned, nullptr) != FALSE;
}

}  // namespace

CSCSIExecWin98::CSCSIExecWin98(DWORD driverVendorId)
    : m_supportsLun(versionSupportsLun(CDriverWin98(driverVendorId).getDriverVersion())) {
  const bool fResult = m_supportsLun;
  kav_assert(fResult);
}

bool CSCSIExecWin98::versionSupportsLun(const std::wstring& version) {
  std::array<DWORD, 4> numbers{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) {
      if (pos >= version.size() || version[pos] != L'.') return false;
      ++pos;
    }
    const std::size_t start = pos;
    ULONGLONG value = 0;
    for (; pos < version.size() && version[pos] >= L'0' && version[pos] <= L'9' && value <= 0xFFFFFFFFull; ++pos) {
      value = value * 10 + static_cast<ULONGLONG>(version[pos] - L'0');
    }
    if (pos == start || value > 0xFFFFFFFFull) return false;
    numbers[i] = static_cast<DWORD>(value);
  }
  return numbers >= FIRST_LUN_VERSION;
}

bool CSCSIExecWin98::Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength, BYTE*,
                          BYTE direction, BYTE lun, DWORD, DWORD* transferred) {
  if (transferred) *transferred = 0;
  const bool onLun = lun != 0xFF;
  if (onLun && !m_supportsLun) return false;
  DWORD status = 1;
  DriverRequest request{};
  request.operation = onLun ? OPERATION_EXECUTE_ON_LUN : OPERATION_EXECUTE;
  request.cdb = cdb;
  request.cdbLength = cdbLength;
  request.data = data;
  request.dataLength = dataLength;
  request.readFlag = direction == 1 ? 1 : 0;
  request.status = &status;
  request.lun = lun;
  if (!send(handle, request, onLun ? LUN_REQUEST_SIZE : REQUEST_SIZE) || status != 0) return false;
  if (transferred) *transferred = dataLength;
  return true;
}

bool CSCSIExecWin98::isReady(HANDLE handle) {
  DriverRequest request{};
  request.operation = OPERATION_READINESS;
  request.dataLength = READINESS_DATA_LENGTH;
  return send(handle, request, REQUEST_SIZE);
}

}  // namespace vorn
