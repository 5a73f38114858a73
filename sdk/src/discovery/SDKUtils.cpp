#include "vorn/SDKUtils.h"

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

}  // namespace vorn
