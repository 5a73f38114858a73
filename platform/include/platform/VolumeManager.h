// The machine's mount manager: the volumes of plugged logical units, their
// volume names and drive letters, the SYSTEM\MountedDevices values that
// remember them, the devices that open them ("\\.\E:", "\\?\Volume{...}",
// the volume interface path), and the file system each letter reaches: a
// VolumeFileSystem over the whole unit, behind the volume's lock. It forgets
// what it read (VolumeFileSystem::invalidate) at FSCTL_DISMOUNT_VOLUME,
// IOCTL_DISK_UPDATE_PROPERTIES, a medium change the unit reports (a unit
// attention after the first file call) and the volume's departure, after
// which its sectors are never reached again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/OsProfile.h"
#include "platform/PluggableDevice.h"

namespace platform {

class FileNamespace;
class Registry;
class Volume;
struct RegistryValue;

using DeviceId = std::uint64_t;

struct VolumeInfo {
  std::wstring name;           // "\\?\Volume{GUID}\"
  std::wstring interfacePath;  // "\\?\STORAGE#...", empty for the system volume
  std::wstring uniqueId;       // the text of its MountedDevices values, empty for the system volume
  WCHAR letter = 0;            // 0: none
  UINT driveType = 0;          // DRIVE_REMOVABLE, DRIVE_CDROM, DRIVE_FIXED
  DeviceId device = 0;         // 0: the system volume
  std::uint8_t lun = 0;
};

// A control code that reached a volume (all but the pass-through ones).
struct VolumeControl {
  DWORD code = 0;
  WCHAR letter = 0;   // at the time
  std::wstring name;  // the volume name
  DWORD error = 0;    // the answer
};

// Thread-safe. Lock order: the manager's lock, then the registry's, the file
// namespace's, a volume's and a volume's file system's; notifications are
// raised after it is released.
//
// Rules (NT family from Windows 2000; Windows 9x has no MountedDevices,
// volume names or volume devices):
// - A volume takes the letter that MountedDevices remembers for its unique
//   id when that letter is free, else the first free letter from C; none when
//   all are taken. The letter is written as "\DosDevices\X:" (the value of
//   another unique id under that letter is replaced) and the volume name as
//   "\??\Volume{GUID}", both REG_BINARY holding the unique id's WCHAR
//   elements, which readers take as wide text. The forms of the unique id are
//   StorageNames'.
// - Arrival raises the volume interface arrival (not on Windows 98) and then
//   a volume broadcast for its letter; departure the broadcast and then the
//   interface removal. Medium changes (the CD door) flag the broadcasts with
//   DBTF_MEDIA.
class VolumeManager {
 public:
  // `profile` is the machine's, read at every call.
  VolumeManager(Registry& registry, FileNamespace& files, const OsProfile& profile);
  ~VolumeManager();
  VolumeManager(const VolumeManager&) = delete;
  VolumeManager& operator=(const VolumeManager&) = delete;

  // Lifecycle (Machine only, after the registry and the files): forgets every
  // device volume without notifications and the control record; on the NT
  // family records the system volume C: in MountedDevices.
  void reset();

  // The system volume first, then the device volumes in arrival order.
  std::vector<VolumeInfo> volumes() const;
  std::optional<VolumeInfo> volumeOf(DeviceId device, std::uint8_t lun) const;
  // Controls sent to volumes, oldest first.
  std::vector<VolumeControl> controls() const;
  void clearControls();

  // Test knob: `code` sent to the volume that has drive letter `letter`
  // answers `error` and does nothing, until set again (error 0 clears it)
  // or reset(). Pass-through codes are not affected.
  void failControl(WCHAR letter, DWORD code, DWORD error);
  // The error failControl set for (letter, code), 0 when none.
  DWORD controlFailure(WCHAR letter, DWORD code) const;

  // The mount-point calls of win/Volumes.h, with their errors.
  DWORD volumeName(std::wstring_view mountPoint, std::wstring& name) const;
  DWORD setMountPoint(std::wstring_view mountPoint, std::wstring_view volumeName);
  DWORD deleteMountPoint(std::wstring_view mountPoint);

  // Plug and play's side. arrive() makes the volume of a device's LUN
  // (`mediumChange`: a medium came back rather than a device).
  std::shared_ptr<Volume> arrive(std::shared_ptr<PluggableDevice> device, DeviceId id,
                                 const DeviceDescription& description, std::uint8_t lun, bool mediumChange);
  void depart(const std::shared_ptr<Volume>& volume, bool mediumChange);
  // A device plugged again with other units: the MountedDevices values of
  // the units of `previous` that `current` lacks (another count or kind) are
  // deleted, so their letters and volume names are not remembered.
  void forgetVanishedUnits(const DeviceDescription& previous, const DeviceDescription& current);
  // A volume handle's control, for controls().
  void record(VolumeControl control);

 private:
  struct Entry;
  struct State;
  // Lock held.
  std::wstring volumeGuid(const RegistryValue& uniqueId);
  WCHAR rememberedLetter(const RegistryValue& uniqueId) const;
  bool mountAt(Entry& entry, WCHAR letter);
  WCHAR assignLetter(Entry& entry);
  void releaseLetter(Entry& entry, bool forget);
  Entry* entryWithLetter(WCHAR letter);
  Entry* entryNamed(std::wstring_view name);
  VolumeInfo infoOf(const Entry& entry) const;

  Registry& m_registry;
  FileNamespace& m_files;
  const OsProfile& m_profile;
  std::unique_ptr<State> m_state;
};

}  // namespace platform
