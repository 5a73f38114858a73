/*
 * Keeps the table of plugged volumes beside the fixed system volume C, gives each a GUID and, if
 * one is free, a drive letter, and remembers both under MountedDevices where there is a mount
 * manager. reset() comes first, as it sets the feature flags and the system GUID the other calls
 * read. arrive() mounts a volume, publishes its device names and then announces it; depart() takes
 * these back but leaves the registry values for the next arrival. One mutex guards the table, the
 * planned failures and the control log; the private helpers expect it held, and it is taken before
 * a volume's own.
 */
#include "platform/VolumeManager.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "storage/MountedVolume.h"
#include "storage/Volume.h"
#include "storage/VolumeHandle.h"
#include "platform/CaseFold.h"
#include "platform/DeviceNotifier.h"
#include "platform/FileNamespace.h"
#include "platform/Registry.h"
#include "platform/StorageNames.h"
#include "win/DeviceNotify.h"
#include "win/Errors.h"
#include "win/Files.h"
#include "win/IoControl.h"

namespace platform {
namespace {

constexpr std::wstring_view kMountedDevices = L"SYSTEM\\MountedDevices";
constexpr std::wstring_view kDosDevices = L"\\DosDevices\\";
constexpr std::wstring_view kVolumeValue = L"\\??\\Volume";
constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
constexpr std::wstring_view kVolumePrefix = L"\\\\?\\Volume{";

// The system disk's MountedDevices data: its MBR signature and the byte
// offset of its first partition (one track of 63 sectors).
constexpr DWORD kSystemDiskSignature = 0x5D8E3C1A;
constexpr ULONGLONG kSystemPartitionOffset = 63 * 512;

constexpr DWORD kPlatformNt = 2;
constexpr DWORD kPlatform9x = 1;

bool startsWith(std::wstring_view s, std::wstring_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
// Expects a letter, as isLetter() accepts it: anything from 'a' upward is lowered by 0x20 without
// a further check.
WCHAR upper(wchar_t c) { return static_cast<WCHAR>(c >= L'a' ? c - 0x20 : c); }

// The letter of a drive root "X:\", 0 for anything else.
WCHAR rootLetter(std::wstring_view path) {
  return path.size() == 3 && isLetter(path[0]) && path[1] == L':' && path[2] == L'\\' ? upper(path[0]) : 0;
}

std::wstring dosDevicesName(WCHAR letter) { return std::wstring(kDosDevices) + letter + L":"; }
std::wstring letterDevice(WCHAR letter) { return std::wstring(1, letter) + L":"; }
// The unit mask of volume events, bit 0 for A: 'E' gives 1 << 4 = 0x10. The letter must be upper
// case and not 0.
DWORD letterBit(WCHAR letter) { return 1u << (letter - L'A'); }

RegistryValue uniqueIdValue(const std::wstring& uniqueId) {
  // The raw characters without a terminating null, two bytes each: an id of 40 characters gives 80
  // bytes. Values are matched by comparing these bytes, so each lookup has to build its data here.
  return RegistryValue::binary({reinterpret_cast<const BYTE*>(uniqueId.data()), uniqueId.size() * sizeof(WCHAR)});
}

RegistryValue systemVolumeValue() {
  // Twelve bytes: the signature at 0 and the offset, 63 * 512 = 32256, at 4. Copying the parts one
  // by one avoids the padding a struct would put between them.
  BYTE data[sizeof(DWORD) + sizeof(ULONGLONG)];
  std::memcpy(data, &kSystemDiskSignature, sizeof(DWORD));
  std::memcpy(data + sizeof(DWORD), &kSystemPartitionOffset, sizeof(ULONGLONG));
  return RegistryValue::binary(data);
}

}  // namespace

// A volume with the file system mounted at its letter. Both pointers are shared, so handles and
// open files can outlive the entry.
struct VolumeManager::Entry {
  std::shared_ptr<Volume> volume;
  std::shared_ptr<MountedVolume> fileSystem;
};

struct VolumeManager::State {
  mutable std::mutex mutex;
  // Volume devices ("\\.\E:") exist on the NT family; volume names,
  // MountedDevices and the mount-point calls from Windows 2000.
  bool volumeDevices = true;
  bool mountManager = true;
  bool vista = false;
  bool interfaceEvents = true;
  std::wstring systemGuid;
  std::vector<Entry> entries;
  std::vector<VolumeControl> controls;
  std::map<std::pair<WCHAR, DWORD>, DWORD> failedControls;
};

VolumeManager::VolumeManager(Registry& registry, FileNamespace& files, const OsProfile& profile)
    : m_registry(registry), m_files(files), m_profile(profile), m_state(std::make_unique<State>()) {}

VolumeManager::~VolumeManager() = default;

void VolumeManager::reset() {
  std::lock_guard lock(m_state->mutex);
  // Handles may still hold these volumes; remove() makes them answer as gone once the table has
  // dropped them.
  for (auto& entry : m_state->entries) entry.volume->remove();
  m_state->entries.clear();
  m_state->controls.clear();
  m_state->failedControls.clear();
  const bool nt = m_profile.platformId == kPlatformNt;
  // Minor versions below 90 on the 9x platform are Windows 98 and older (4.10, for example), while
  // Windows Me is 4.90. They get volume events but no interface events.
  const bool windows98 = m_profile.platformId == kPlatform9x && m_profile.minorVersion < 90;
  m_state->volumeDevices = nt;
  m_state->mountManager = nt && m_profile.majorVersion >= 5;
  m_state->vista = nt && m_profile.majorVersion >= 6;
  m_state->interfaceEvents = !windows98;
  const RegistryValue system = systemVolumeValue();
  // With a mount manager the GUID is looked up or created in the registry, so it survives a
  // reset() as long as the registry keeps its values. Otherwise it comes from a fixed seed and
  // nothing is written.
  m_state->systemGuid = m_state->mountManager ? volumeGuid(system) : StorageNames::volumeGuid(L"C:", 0);
  if (m_state->mountManager) m_registry.put(RegistryRoot::LocalMachine, kMountedDevices, dosDevicesName(L'C'), system);
}

VolumeInfo VolumeManager::infoOf(const Entry& entry) const {
  const Volume& volume = *entry.volume;
  const auto& identity = volume.identity();
  return {volume.name(),      identity.interfacePath, identity.uniqueId, volume.letter(),
          volume.driveType(), identity.device,        identity.lun};
}

std::vector<VolumeInfo> VolumeManager::volumes() const {
  std::lock_guard lock(m_state->mutex);
  std::vector<VolumeInfo> all;
  // The system volume has no entry in the table, so it is made up here, always first, with device
  // 0 and no interface path or unique id.
  all.push_back(
      {std::wstring(kExtendedPrefix) + L"Volume" + m_state->systemGuid + L"\\", {}, {}, L'C', DRIVE_FIXED, 0, 0});
  for (const auto& entry : m_state->entries) all.push_back(infoOf(entry));
  return all;
}

std::optional<VolumeInfo> VolumeManager::volumeOf(DeviceId device, std::uint8_t lun) const {
  std::lock_guard lock(m_state->mutex);
  for (const auto& entry : m_state->entries) {
    const auto& identity = entry.volume->identity();
    if (identity.device == device && identity.lun == lun) return infoOf(entry);
  }
  return std::nullopt;
}

std::vector<VolumeControl> VolumeManager::controls() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->controls;
}

void VolumeManager::clearControls() {
  std::lock_guard lock(m_state->mutex);
  m_state->controls.clear();
}

void VolumeManager::failControl(WCHAR letter, DWORD code, DWORD error) {
  std::lock_guard lock(m_state->mutex);
  // Success is not stored but removes the planned failure. A stored one stays in force for every
  // later control until it is cleared here or by reset(). Mounted letters are upper case, and the
  // key is compared exactly.
  if (error == ERROR_SUCCESS) {
    m_state->failedControls.erase({letter, code});
  } else {
    m_state->failedControls[{letter, code}] = error;
  }
}

DWORD VolumeManager::controlFailure(WCHAR letter, DWORD code) const {
  std::lock_guard lock(m_state->mutex);
  const auto found = m_state->failedControls.find({letter, code});
  return found == m_state->failedControls.end() ? ERROR_SUCCESS : found->second;
}

void VolumeManager::record(VolumeControl control) {
  std::lock_guard lock(m_state->mutex);
  m_state->controls.push_back(std::move(control));
}

// ---------------------------------------------------------------------------
// MountedDevices

std::wstring VolumeManager::volumeGuid(const RegistryValue& data) {
  std::wstring name;
  RegistryValue value;
  for (DWORD i = 0; m_registry.enumValue(RegistryRoot::LocalMachine, kMountedDevices, i, name, value) == ERROR_SUCCESS;
       ++i) {
    if (startsWith(name, kVolumeValue) && value.data == data.data) return name.substr(kVolumeValue.size());
  }
  const std::wstring seed(reinterpret_cast<const wchar_t*>(data.data.data()), data.data.size() / sizeof(WCHAR));
  // The GUID is derived from the data, so the same unit gets the same one even in an empty
  // registry. A name already taken here belongs to other data, as the search above found no match;
  // the next attempt number then gives another candidate.
  for (unsigned attempt = 0;; ++attempt) {
    const std::wstring guid = StorageNames::volumeGuid(seed, attempt);
    const std::wstring valueName = std::wstring(kVolumeValue) + guid;
    if (!m_registry.value(RegistryRoot::LocalMachine, kMountedDevices, valueName)) {
      m_registry.put(RegistryRoot::LocalMachine, kMountedDevices, valueName, data);
      return guid;
    }
  }
}

WCHAR VolumeManager::rememberedLetter(const RegistryValue& data) const {
  std::wstring name;
  RegistryValue value;
  for (DWORD i = 0; m_registry.enumValue(RegistryRoot::LocalMachine, kMountedDevices, i, name, value) == ERROR_SUCCESS;
       ++i) {
    if (startsWith(name, kDosDevices) && name.size() == kDosDevices.size() + 2 && name.back() == L':' &&
        isLetter(name[kDosDevices.size()]) && value.data == data.data)
      return upper(name[kDosDevices.size()]);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Letters

bool VolumeManager::mountAt(Entry& entry, WCHAR letter) {
  // Mounting comes first because it can be refused; on false the volume, the device names and the
  // registry are unchanged, and the caller may try another letter.
  if (!m_files.mount(letter, entry.fileSystem, entry.volume->driveType())) return false;
  entry.volume->setLetter(letter);
  if (m_state->volumeDevices) m_files.devices().add(letterDevice(letter), VolumeHandle::opener(entry.volume));
  if (!m_state->mountManager) return true;
  const RegistryValue data = uniqueIdValue(entry.volume->identity().uniqueId);
  m_registry.put(RegistryRoot::LocalMachine, kMountedDevices, dosDevicesName(letter), data);
  // A unique id keeps one letter.
  for (WCHAR other = L'A'; other <= L'Z'; ++other) {
    // Values left from earlier letters would make rememberedLetter() ambiguous. If a unit
    // remembered at F: finds it taken and is mounted at E:, "\DosDevices\E:" is written and a
    // "\DosDevices\F:" still carrying its id is deleted.
    if (other == letter) continue;
    const auto value = m_registry.value(RegistryRoot::LocalMachine, kMountedDevices, dosDevicesName(other));
    if (value && value->data == data.data)
      m_registry.deleteValue(RegistryRoot::LocalMachine, kMountedDevices, dosDevicesName(other));
  }
  return true;
}

WCHAR VolumeManager::assignLetter(Entry& entry) {
  if (m_state->mountManager) {
    const WCHAR remembered = rememberedLetter(uniqueIdValue(entry.volume->identity().uniqueId));
    // A remembered letter that is taken is no failure; the search below then looks for the first
    // one that can be mounted.
    if (remembered && mountAt(entry, remembered)) return remembered;
  }
  for (WCHAR letter = L'C'; letter <= L'Z'; ++letter) {
    if (mountAt(entry, letter)) return letter;
  }
  // The volume stays without a letter. It still gets its entry and, with a mount manager, its
  // volume name, through which setMountPoint() can mount it later.
  return 0;
}

void VolumeManager::releaseLetter(Entry& entry, bool forget) {
  const WCHAR letter = entry.volume->letter();
  if (!letter) return;
  m_files.unmount(letter);
  m_files.devices().remove(letterDevice(letter));
  entry.volume->setLetter(0);
  if (forget && m_state->mountManager)
    m_registry.deleteValue(RegistryRoot::LocalMachine, kMountedDevices, dosDevicesName(letter));
}

VolumeManager::Entry* VolumeManager::entryWithLetter(WCHAR letter) {
  // The letter must not be 0, which would match a volume that has none. The pointer holds only
  // while the mutex is held and the table is unchanged.
  for (auto& entry : m_state->entries)
    if (entry.volume->letter() == letter) return &entry;
  return nullptr;
}

VolumeManager::Entry* VolumeManager::entryNamed(std::wstring_view name) {
  for (auto& entry : m_state->entries)
    if (equalsIgnoreCase(entry.volume->name(), name)) return &entry;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Arrival and departure

std::shared_ptr<Volume> VolumeManager::arrive(std::shared_ptr<PluggableDevice> device, DeviceId id,
                                              const DeviceDescription& description, std::uint8_t lun,
                                              bool mediumChange) {
  std::shared_ptr<Volume> volume;
  WCHAR letter = 0;
  bool interfaceEvents = false;
  {
    std::lock_guard lock(m_state->mutex);
    const StorageNames names(description, lun, m_state->vista);
    Volume::Identity identity{id, lun, description.luns[lun], {}, names.volumeInterfacePath(), names.uniqueId()};
    identity.guid = m_state->mountManager ? volumeGuid(uniqueIdValue(identity.uniqueId))
                                          : StorageNames::volumeGuid(identity.uniqueId, 0);
    volume = std::make_shared<Volume>(std::move(identity), std::move(device));
    Entry entry{volume, std::make_shared<MountedVolume>(volume)};
    letter = assignLetter(entry);
    if (m_state->mountManager) {
      m_files.devices().add(L"Volume" + volume->identity().guid, VolumeHandle::opener(volume));
      // Device names are registered without the leading "\\?\", four characters, and depart() has
      // to cut the path the same way to remove them.
      m_files.devices().add(volume->identity().interfacePath.substr(kExtendedPrefix.size()),
                            VolumeHandle::opener(volume));
    }
    m_state->entries.push_back(std::move(entry));
    interfaceEvents = m_state->interfaceEvents;
  }
  // Events are raised after the mutex is released. It is not recursive, so a listener that asked
  // for volumes() on this thread would otherwise deadlock.
  auto& notifier = DeviceNotifier::instance();
  if (interfaceEvents)
    notifier.raiseInterfaceEvent(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_VOLUME, volume->identity().interfacePath);
  // Without a letter there is no unit mask to send, so only the interface event goes out.
  // DBTF_MEDIA tells a medium change from the arrival of a drive.
  if (letter) notifier.raiseVolumeEvent(DBT_DEVICEARRIVAL, letterBit(letter), mediumChange ? DBTF_MEDIA : 0);
  return volume;
}

void VolumeManager::depart(const std::shared_ptr<Volume>& volume, bool mediumChange) {
  WCHAR letter = 0;
  bool interfaceEvents = false;
  {
    std::lock_guard lock(m_state->mutex);
    auto& entries = m_state->entries;
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.volume == volume; });
    // A volume already gone raises nothing, so a second depart() is harmless.
    if (it == entries.end()) return;
    // Read before releaseLetter() sets it to 0, as the removal event below needs it.
    letter = volume->letter();
    releaseLetter(*it, false);
    if (m_state->mountManager) {
      m_files.devices().remove(L"Volume" + volume->identity().guid);
      m_files.devices().remove(volume->identity().interfacePath.substr(kExtendedPrefix.size()));
    }
    volume->remove();
    entries.erase(it);
    interfaceEvents = m_state->interfaceEvents;
  }
  auto& notifier = DeviceNotifier::instance();
  // The reverse of arrive(): the letter's event goes first, then the interface's.
  if (letter) notifier.raiseVolumeEvent(DBT_DEVICEREMOVECOMPLETE, letterBit(letter), mediumChange ? DBTF_MEDIA : 0);
  if (interfaceEvents)
    notifier.raiseInterfaceEvent(DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_VOLUME, volume->identity().interfacePath);
}

void VolumeManager::forgetVanishedUnits(const DeviceDescription& previous, const DeviceDescription& current) {
  std::lock_guard lock(m_state->mutex);
  if (!m_state->mountManager) return;
  // Units are compared by unique id rather than by LUN number, so one that only moved to another
  // LUN keeps its values if its id is the same. If two units become one, only ids missing from the
  // new description are forgotten.
  std::vector<std::wstring> kept;
  for (std::uint8_t lun = 0; lun < current.luns.size(); ++lun)
    kept.push_back(StorageNames(current, lun, m_state->vista).uniqueId());
  for (std::uint8_t lun = 0; lun < previous.luns.size(); ++lun) {
    const std::wstring uniqueId = StorageNames(previous, lun, m_state->vista).uniqueId();
    if (std::find(kept.begin(), kept.end(), uniqueId) != kept.end()) continue;
    const RegistryValue data = uniqueIdValue(uniqueId);
    // Names are collected first and deleted afterwards, because a deletion during the enumeration
    // would shift the indexes and skip values. Matching by data alone catches both the letter and
    // the volume name of the unit.
    std::vector<std::wstring> names;
    std::wstring name;
    RegistryValue value;
    for (DWORD i = 0;
         m_registry.enumValue(RegistryRoot::LocalMachine, kMountedDevices, i, name, value) == ERROR_SUCCESS; ++i)
      if (value.data == data.data) names.push_back(name);
    for (const auto& vanished : names) m_registry.deleteValue(RegistryRoot::LocalMachine, kMountedDevices, vanished);
  }
}

// ---------------------------------------------------------------------------
// Mount points

DWORD VolumeManager::volumeName(std::wstring_view mountPoint, std::wstring& name) const {
  // Mount points end in a backslash: "E:\" is accepted, "E:" is an invalid parameter.
  if (mountPoint.empty() || mountPoint.back() != L'\\') return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(m_state->mutex);
  const std::wstring system = std::wstring(kExtendedPrefix) + L"Volume" + m_state->systemGuid + L"\\";
  if (const WCHAR letter = rootLetter(mountPoint)) {
    if (letter == L'C') {
      name = system;
      return ERROR_SUCCESS;
    }
    for (const auto& entry : m_state->entries) {
      if (entry.volume->letter() == letter) {
        name = entry.volume->name();
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  }
  // Folder paths such as "E:\data\" end here; only drive roots and "\\?\" names are resolved.
  if (!startsWith(mountPoint, kExtendedPrefix)) return ERROR_FILE_NOT_FOUND;
  if (equalsIgnoreCase(mountPoint, system)) {
    name = system;
    return ERROR_SUCCESS;
  }
  // Volume names are stored with their final backslash and interface paths without it, so each is
  // compared in its own form. The answer is the stored name, whatever the case of the input.
  const std::wstring_view path = mountPoint.substr(0, mountPoint.size() - 1);
  for (const auto& entry : m_state->entries) {
    if (equalsIgnoreCase(entry.volume->name(), mountPoint) ||
        equalsIgnoreCase(entry.volume->identity().interfacePath, path)) {
      name = entry.volume->name();
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

DWORD VolumeManager::setMountPoint(std::wstring_view mountPoint, std::wstring_view volumeName) {
  if (!m_profile.administrator) return ERROR_ACCESS_DENIED;
  const WCHAR letter = rootLetter(mountPoint);
  // The prefix test comes before back(), so an empty name is refused without reading its last
  // character.
  if (!letter || !startsWith(volumeName, kVolumePrefix) || volumeName.back() != L'\\') return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(m_state->mutex);
  if (equalsIgnoreCase(volumeName, std::wstring(kExtendedPrefix) + L"Volume" + m_state->systemGuid + L"\\"))
    return ERROR_INVALID_PARAMETER;
  Entry* entry = entryNamed(volumeName);
  if (!entry) return ERROR_FILE_NOT_FOUND;
  // A volume has one letter at most; the old one has to be deleted before another is set.
  if (entry->volume->letter()) return ERROR_INVALID_PARAMETER;
  // A refused mount is reported as a mount point that is already occupied.
  return mountAt(*entry, letter) ? ERROR_SUCCESS : ERROR_DIR_NOT_EMPTY;
}

DWORD VolumeManager::deleteMountPoint(std::wstring_view mountPoint) {
  if (!m_profile.administrator) return ERROR_ACCESS_DENIED;
  const WCHAR letter = rootLetter(mountPoint);
  if (!letter) return ERROR_INVALID_PARAMETER;
  if (letter == L'C') return ERROR_ACCESS_DENIED;
  std::lock_guard lock(m_state->mutex);
  Entry* entry = entryWithLetter(letter);
  if (!entry) return ERROR_FILE_NOT_FOUND;
  // The volume stays in the table and reachable by its name. As its letter is forgotten, the next
  // arrival takes the first one that can be mounted, from C on.
  releaseLetter(*entry, true);
  return ERROR_SUCCESS;
}

}  // namespace platform
