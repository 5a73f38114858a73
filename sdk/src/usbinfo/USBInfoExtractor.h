// The USB identity provider over SetupAPI and the configuration manager,
// for machines whose MountedDevices key tells nothing (Windows 2000, XP,
// Server 2003).
#pragma once

#include <string>
#include <windows.h>

#include "usbinfo/USBInfoParser.h"

namespace vorn {

// A process-wide singleton of longevity 1 (instance()). Binds kernel32's
// GetVolumeNameForVolumeMountPointW at construction; without it every
// lookup finds nothing. Thread-safe: lookups keep no state.
class CUSBInfoExtractor : public CUSBInfoParser {
 public:
  static CUSBInfoExtractor& instance();

  CUSBInfoExtractor();
  ~CUSBInfoExtractor() override;

  // A removable volume's interface path, with or without its final "\".
  void extractRemovableInfo(const std::wstring& identifier, CUSBInfo& info) override;
  std::wstring extractRemovableInfo(const std::wstring& identifier, BYTE& lun) override;
  // The ids in the interface path of the USB device above the volume of the
  // record's lowest letter.
  bool getVidPid(const CDeviceParams& record, LONG& vendorId, LONG& productId) override;

 protected:
  // A volume interface: its path and device node (0: none).
  struct Volume {
    std::wstring path;
    DEVINST node = 0;
  };

  void infoOfLetter(WCHAR letter, CUSBInfo& info) override;
  bool canNameVolumes() const { return m_pGetVolumeNameForVolumeMountPoint != nullptr; }
  // The volume of the letter's root; the path ends in "\".
  Volume volumeOfLetter(WCHAR letter) const;
  // The present volume interface of `path` (case ignored).
  static Volume volumeOfPath(const std::wstring& path);
  // The serial number as the device instance id of `node` writes it.
  static std::wstring serialOfNode(DEVINST node, const std::wstring& serial);

 private:
  using GetVolumeNameFunction = BOOL (*)(LPCWSTR, LPWSTR, DWORD);

  std::wstring volumeNameOf(const std::wstring& mountPoint) const;

  HMODULE m_hKernel = nullptr;
  GetVolumeNameFunction m_pGetVolumeNameForVolumeMountPoint = nullptr;
};

}  // namespace vorn
