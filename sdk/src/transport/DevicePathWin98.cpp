/*
 * Turns a drive letter into a driver device path by following the registry from key to key.
 * findSymbolicName() goes through the configuration manager's nodes to a hardware key, and from
 * there to the Enum entry holding the current drive letter. Two fixed pieces of the matching
 * hardware key then form the key under which symbolicName() looks up the name that getPath() puts
 * behind the device prefix.
 */
#include "transport/DevicePathWin98.h"

#include <algorithm>
#include <cwctype>
#include <string>

#include "transport/DeviceRecord.h"
#include "transport/RegistryValues.h"

namespace vorn {
namespace {

constexpr DWORD MIN_PATH_SIZE = 128;
constexpr const wchar_t* CONFIG_MANAGER_ENUM = L"Config Manager\\Enum";
constexpr DWORD MAX_TEXT = 255;
// The two names inside a storage device's hardware key.
constexpr std::size_t FIRST_NAME_OFFSET = 57;
// The first name covers characters 57 to 73 of the key; character 74, between the two names, is
// skipped.
constexpr std::size_t FIRST_NAME_LENGTH = 17;
constexpr std::size_t SECOND_NAME_OFFSET = 75;
constexpr std::size_t SECOND_NAME_LENGTH = 16;

std::optional<std::wstring> symbolicName(const std::wstring& first, const std::wstring& second) {
  // The roots are tried in this order, and the second is read only when the first has no such
  // value.
  for (const wchar_t* root : {L"Enum\\USB\\", L"Software\\Halvane\\"}) {
    const std::wstring key = root + first + L"\\" + second;
    if (auto name = ReadRegistryText(HKEY_LOCAL_MACHINE, key.c_str(), L"SymbolicName", MAX_TEXT)) return name;
  }
  return std::nullopt;
}

// The symbolic name of the storage device that has drive letter `letter`.
std::optional<std::wstring> findSymbolicName(wchar_t letter) {
  for (const std::wstring& node : ListRegistrySubkeys(HKEY_DYN_DATA, CONFIG_MANAGER_ENUM, MAX_TEXT)) {
    const std::wstring nodeKey = std::wstring(CONFIG_MANAGER_ENUM) + L"\\" + node;
    const auto hardwareKey = ReadRegistryText(HKEY_DYN_DATA, nodeKey.c_str(), L"HardWareKey", MAX_TEXT);
    if (!hardwareKey || (hardwareKey->find(L"ESDI\\") == std::wstring::npos &&
                         hardwareKey->find(L"SCSI\\") == std::wstring::npos)) {
      continue;
    }
    const std::wstring enumKey = L"Enum\\" + *hardwareKey;
    const auto letters = ReadRegistryText(HKEY_LOCAL_MACHINE, enumKey.c_str(), L"CurrentDriveLetterAssignment", MAX_TEXT);
    // The empty test guards the access to the first character, which is the only one compared. It
    // is upper-cased because getPath() passes a capital letter.
    if (!letters || letters->empty() || static_cast<wchar_t>(std::towupper(static_cast<wint_t>((*letters)[0]))) != letter) continue;
    // Both names fit only in a key of at least 75 + 16 = 91 characters. A shorter key ends the
    // search instead of moving on to the next node.
    if (hardwareKey->size() < SECOND_NAME_OFFSET + SECOND_NAME_LENGTH) return std::nullopt;
    return symbolicName(hardwareKey->substr(FIRST_NAME_OFFSET, FIRST_NAME_LENGTH),
                        hardwareKey->substr(SECOND_NAME_OFFSET, SECOND_NAME_LENGTH));
  }
  return std::nullopt;
}

}  // namespace

STATUS CDevicePathWin98::getPath(const IDeviceRecord& record, wchar_t* buffer, DWORD size, int index) const {
  if (record.driveMask() == 0) return STATUS_PATH_ERROR;
  if (!buffer) return STATUS_WRONG_PARAMETERS;
  if (size < MIN_PATH_SIZE) return STATUS_BUFFER_TOO_SMALL;
  const int letter = findLetter(record, index);
  if (letter < 0) return STATUS_PATH_ERROR;
  const auto name = findSymbolicName(static_cast<wchar_t>(L'A' + letter));
  if (!name) return STATUS_PATH_ERROR;
  const std::wstring path = L"\\\\.\\" + *name;
  // Equality is refused too, since the terminator needs a place: 128 characters hold a path of at
  // most 127.
  if (path.size() >= size) return STATUS_BUFFER_TOO_SMALL;
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = L'\0';
  return STATUS_OK;
}

}  // namespace vorn
