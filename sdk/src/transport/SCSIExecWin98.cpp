/*
 * Packs a SCSI command into the storage driver's request block and sends it by device I/O control.
 * The constructor looks up the driver's version once and stores whether it takes LUNs; Exec uses
 * that answer to refuse LUN commands before anything is sent. The request points at the caller's
 * block and data directly, and the control call is synchronous.
 */
#include "transport/SCSIExecWin98.h"

#include <array>
#include <cstddef>
#include <string>

#include <win/LegacyStorageDriver.h>

#include "logger/Log.h"
#include "transport/DriverWin98.h"

namespace vorn {
namespace {

constexpr DWORD DRIVER_CONTROL = IOCTL_LEGACY_STORAGE_REQUEST;
constexpr DWORD OPERATION_EXECUTE = LEGACY_STORAGE_EXECUTE;
constexpr DWORD OPERATION_READINESS = LEGACY_STORAGE_READINESS;
constexpr DWORD OPERATION_EXECUTE_ON_LUN = LEGACY_STORAGE_EXECUTE_ON_LUN;
constexpr DWORD READINESS_DATA_LENGTH = 6;
constexpr DWORD REQUEST_SIZE = LEGACY_STORAGE_REQUEST_SIZE;
constexpr DWORD LUN_REQUEST_SIZE = LEGACY_STORAGE_LUN_REQUEST_SIZE;
using DriverRequest = LEGACY_STORAGE_REQUEST;

// Arrays compare number by number from the left: 6.0.1900.0 qualifies because 1900 exceeds 1873,
// while 6.0.1873.0 falls short at the last number.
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

// Parses four decimal numbers separated by dots. An empty text, a missing number or one above 32
// bits answers false; text after the fourth number is ignored.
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
    // The bound on the value ends the loop as soon as it passes 32 bits, so the 64-bit
    // multiplication cannot overflow however many digits follow.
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
  // Starts nonzero, so a request whose status the driver leaves untouched counts as failed.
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
  // The LUN form is sent with its own request size, so the operation code and the size must change
  // together.
  if (!send(handle, request, onLun ? LUN_REQUEST_SIZE : REQUEST_SIZE) || status != 0) return false;
  // The request brings back no byte count, so success reports the full length asked for.
  if (transferred) *transferred = dataLength;
  return true;
}

// No status is passed here: the result of the control call is itself the answer.
bool CSCSIExecWin98::isReady(HANDLE handle) {
  DriverRequest request{};
  request.operation = OPERATION_READINESS;
  request.dataLength = READINESS_DATA_LENGTH;
  return send(handle, request, REQUEST_SIZE);
}

}  // namespace vorn
