/*
 * Chooses the path builder for a Windows version and gives the builders their common letter
 * search. findLetter() walks the record's drive mask from A upwards and lets matchesKind() accept
 * or refuse each letter that is set.
 */
#include "transport/DevicePath.h"

#include "os/PlatformType.h"
#include "transport/DeviceRecord.h"
#include "transport/DevicePathWin2k.h"
#include "transport/DevicePathWin98.h"
#include "transport/DevicePathWinMe.h"
#include "transport/DriveKind.h"

namespace vorn {

bool CDevicePath::matchesKind(const wchar_t* drivePath, bool byDefault) const {
  return m_kind == DRIVE_KIND_OTHER ? byDefault : GetDriveKind(drivePath) == m_kind;
}

int CDevicePath::findLetter(const IDeviceRecord& record, int index) const {
  const DWORD mask = record.driveMask();
  for (int letter = 0; letter < 26; ++letter) {
    if (!(mask & DWORD{1} << letter)) continue;
    const wchar_t path[] = {static_cast<wchar_t>(L'A' + letter), L'\0'};
    // With letters E and F (mask 0x30) and the default kind, index -1 accepts E and returns 4,
    // while index 5 refuses E and returns 5 for F.
    if (matchesKind(path, index == -1 || index == letter)) return letter;
  }
  return -1;
}

CDevicePath* CDevicePath::createForPlatform(DWORD platformCode, unsigned pathType) {
  switch (platformCode) {
    case PLATFORM_WIN98:
    case PLATFORM_WIN98SE: return new CDevicePathWin98(pathType);
    case PLATFORM_WINME: return new CDevicePathWinMe(pathType);
    default: return new CDevicePathWin2k(pathType);
  }
}

}  // namespace vorn
