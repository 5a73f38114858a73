/*
 * Translates between drive letters and device names on the NT family. getPath() goes from the
 * record's letters to a volume path without touching the registry, while getDriveRoot() goes the
 * other way, scanning the mounted devices for the first drive whose data contains the device name.
 */
#include "transport/DevicePathWin2k.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <vector>

#include "transport/DeviceRecord.h"

namespace vorn {
namespace {

constexpr DWORD VOLUME_PATH_SIZE = 7;  // "\\.\E:" and its terminator
constexpr std::wstring_view DEVICE_PREFIX = L"\\??\\";
constexpr std::wstring_view MOUNT_POINT_PREFIX = L"\\DosDevices\\";
constexpr const wchar_t* MOUNTED_DEVICES_KEY = L"SYSTEM\\MountedDevices";
// Mount-point names and data longer than these are skipped.
constexpr DWORD MAX_VALUE_NAME = 255;
constexpr DWORD MAX_VALUE_DATA = 4096;

}  // namespace

STATUS CDevicePathWin2k::getPath(const IDeviceRecord& record, wchar_t* buffer, DWORD size, int index) const {
  if (record.driveMask() == 0) return STATUS_PATH_ERROR;
  if (!buffer) return STATUS_WRONG_PARAMETERS;
  // The size is checked before the letter search, so a short buffer is reported even if no letter
  // would have suited.
  if (size < VOLUME_PATH_SIZE) return STATUS_BUFFER_TOO_SMALL;
  const int letter = findLetter(record, index);
  if (letter < 0) return STATUS_PATH_ERROR;
  const wchar_t path[VOLUME_PATH_SIZE] = {L'\\', L'\\', L'.', L'\\', static_cast<wchar_t>(L'A' + letter), L':', 0};
  std::copy_n(path, VOLUME_PATH_SIZE, buffer);
  return STATUS_OK;
}

STATUS CDevicePathWin2k::getDriveRoot(const wchar_t* deviceName, wchar_t* root, DWORD rootSize) const {
  if (!root) return STATUS_WRONG_PARAMETERS;
  std::wstring_view name = deviceName ? std::wstring_view(deviceName) : std::wstring_view();
  if (name.starts_with(DEVICE_PREFIX)) name.remove_prefix(DEVICE_PREFIX.size());
  // An empty name has to be refused here: the search below finds an empty string in any text and
  // would return the first drive.
  if (name.empty()) return STATUS_ERROR;

  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, MOUNTED_DEVICES_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return STATUS_ERROR;
  STATUS status = STATUS_ERROR;
  WCHAR valueName[MAX_VALUE_NAME + 1];
  std::vector<BYTE> data(MAX_VALUE_DATA);
  for (DWORD index = 0;; ++index) {
    // Both lengths are reset each round because RegEnumValueW overwrites them with the sizes it
    // found.
    DWORD nameLength = MAX_VALUE_NAME + 1;
    DWORD dataLength = MAX_VALUE_DATA;
    const LSTATUS result =
        RegEnumValueW(key, index, valueName, &nameLength, nullptr, nullptr, data.data(), &dataLength);
    // An oversized value only costs its own turn; any other failure, the end of the list included,
    // ends the search with STATUS_ERROR.
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) break;
    const std::wstring_view mountPoint(valueName, std::min(nameLength, MAX_VALUE_NAME));
    if (mountPoint.size() <= MOUNT_POINT_PREFIX.size() ||
        _wcsnicmp(mountPoint.data(), MOUNT_POINT_PREFIX.data(), MOUNT_POINT_PREFIX.size()) != 0) {
      continue;
    }
    // The data as wide text, without relying on a terminator.
    std::wstring text(std::min<DWORD>(dataLength, MAX_VALUE_DATA) / sizeof(WCHAR), L'\0');
    // The division drops an odd last byte: 12 bytes of binary data become 6 characters, 13 bytes
    // do as well.
    std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
    if (text.find(name) == std::wstring::npos) continue;
    const std::wstring_view drive = mountPoint.substr(MOUNT_POINT_PREFIX.size());
    // The 2 stands for the backslash and the terminator, so "E:" needs room for 4 characters.
    if (drive.size() + 2 > rootSize) {
      status = STATUS_BUFFER_TOO_SMALL;
      break;
    }
    std::copy(drive.begin(), drive.end(), root);
    root[drive.size()] = L'\\';
    root[drive.size() + 1] = L'\0';
    status = STATUS_OK;
    break;
  }
  RegCloseKey(key);
  return status;
}

}  // namespace vorn
