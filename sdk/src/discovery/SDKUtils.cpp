#include "vorn/SDKUtils.h"

#include "core/DeviceParams.h"
#include "core/SimpleSingleton.h"
#include "traits/VendorIdentifier.h"

namespace vorn {

namespace {

WCHAR toUpperLetter(WCHAR letter) {
  return (letter >= L'a' && letter <= L'z') ? static_cast<WCHAR>(letter - L'a' + L'A') : letter;
}

}  // namespace

bool CSDKUtils::getDriveLetter(LPCWSTR mountPoint, WCHAR& letter) {
  if (!mountPoint) return false;
  letter = mountPoint[0];
  return (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
}

DWORD CSDKUtils::letterToMask(LPCWSTR rootPath) {
  WCHAR letter = 0;
  if (!getDriveLetter(rootPath, letter)) return 0;
  return DWORD{1} << (toUpperLetter(letter) - L'A');
}

BYTE CSDKUtils::getDomainIndexByDriveLetter(WCHAR letter, const IDriveLetterMap& device) {
  return device.getDomainIndexByMountPoint(toUpperLetter(letter));
}

// The non-administrator reconnect that would enable them is not available.
bool CSDKUtils::enablePrivateCommands(CUFDImpl&) { return false; }

std::string CSDKUtils::driveSetText(DWORD letters) {
  std::string text(26, '-');
  for (int i = 0; i < 26; ++i)
    if (letters & (DWORD{1} << i)) text[static_cast<std::size_t>(i)] = static_cast<char>('A' + i);
  return text;
}

// The validators open the drive themselves, on the path they are given.
int CSDKUtils::validateDevice(CDeviceParams& record) {
  const LPCWSTR path = record.getPath(PATH_DEFAULT, -1);
  return TSimpleSingleton<CVendorIdentifier, 1>::instance().identify(path, record);
}

bool CSDKUtils::sendNotifyMsgUpdate(WPARAM, LPARAM) { return false; }

bool CSDKUtils::handlePrivateMessage(UINT, WPARAM, LPARAM) { return false; }

}  // namespace vorn
