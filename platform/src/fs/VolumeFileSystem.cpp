/*
 * Serves the entry primitives of FileSystem from whatever format is found on a block device. Each
 * primitive asks mounted() for the volume, which mounts on first use and again after damage, and
 * forwards the call or returns the mount error. m_mutex guards the mounted volume and the
 * remembered failure, but is not held while the forwarded call runs.
 */
#include "platform/VolumeFileSystem.h"

#include "fs/fat/FatVolume.h"
#include "fs/iso/IsoVolume.h"
#include "win/Errors.h"

namespace platform {

VolumeFileSystem::VolumeFileSystem(std::shared_ptr<BlockDevice> device) : m_device(std::move(device)) {}

// Files opened from the volume may outlive this object; dismounting makes their later transfers
// fail instead of reaching the device.
VolumeFileSystem::~VolumeFileSystem() {
  if (m_volume) m_volume->dismount();
}

// Makes the next call examine the device afresh, even if its content was not recognized before.
// Dismounting comes before the reset because a running call or an open file may still hold the
// volume.
void VolumeFileSystem::invalidate() {
  std::lock_guard lock(m_mutex);
  if (m_volume) m_volume->dismount();
  m_volume.reset();
  m_unrecognized = false;
}

// Returns a shared pointer, so the volume stays alive for the caller even if invalidate() drops it
// meanwhile; calls on it then fail with ERROR_NOT_READY. Null comes with an error other than
// ERROR_SUCCESS, which lets the primitives return `error` as it is.
std::shared_ptr<FormattedVolume> VolumeFileSystem::mounted(DWORD& error) {
  std::lock_guard lock(m_mutex);
  if (m_volume && m_volume->damaged()) {
    m_volume->dismount();
    m_volume.reset();
  }
  error = ERROR_SUCCESS;
  if (m_volume) return m_volume;
  // Remembered so that an unknown format is not probed on each call; invalidate() clears it.
  if (m_unrecognized) {
    error = ERROR_UNRECOGNIZED_VOLUME;
    return nullptr;
  }
  std::shared_ptr<FatVolume> fat;
  error = FatVolume::mount(m_device, fat);
  if (error == ERROR_SUCCESS) return m_volume = std::move(fat);
  // Only a device that was read but holds no FAT volume goes on to the ISO attempt.
  if (error != ERROR_UNRECOGNIZED_VOLUME) return nullptr;  // a device error: try again next time
  std::shared_ptr<IsoVolume> iso;
  error = IsoVolume::mount(m_device, iso);
  if (error == ERROR_SUCCESS) return m_volume = std::move(iso);
  // Set only when both formats were ruled out. A device error leaves it false, so the next call
  // tries again.
  m_unrecognized = error == ERROR_UNRECOGNIZED_VOLUME;
  return nullptr;
}

// Leaves `info` untouched when nothing can be mounted. It does not take the share lock, so here
// m_mutex alone guards the mount state.
DWORD VolumeFileSystem::information(VolumeInformation& info) {
  DWORD error = ERROR_SUCCESS;
  if (auto volume = mounted(error)) info = volume->information();
  return error;
}

DWORD VolumeFileSystem::statEntry(const VolumePath& path, FileEntry& entry) {
  DWORD error = ERROR_SUCCESS;
  auto volume = mounted(error);
  return volume ? volume->stat(path, entry) : error;
}

DWORD VolumeFileSystem::listEntries(const VolumePath& folder, std::vector<FileEntry>& entries) {
  DWORD error = ERROR_SUCCESS;
  auto volume = mounted(error);
  return volume ? volume->list(folder, entries) : error;
}

DWORD VolumeFileSystem::openFileEntry(const VolumePath& path, DWORD access, bool truncate,
                                      std::shared_ptr<FileObject>& file) {
  DWORD error = ERROR_SUCCESS;
  auto volume = mounted(error);
  return volume ? volume->openFile(path, access, truncate, file) : error;
}

DWORD VolumeFileSystem::createFileEntry(const VolumePath& path, DWORD access, DWORD attributes,
                                        std::shared_ptr<FileObject>& file) {
  DWORD error = ERROR_SUCCESS;
  auto volume = mounted(error);
  return volume ? volume->createFile(path, access, attributes, file) : error;
}

DWORD VolumeFileSystem::createDirectoryEntry(const VolumePath& path) {
  DWORD error = ERROR_SUCCESS;
  auto volume = mounted(error);
  return volume ? volume->createDirectory(path) : error;
}

DWORD VolumeFileSystem::removeFileEntry(const VolumePath& path) {
  DWORD error = ERROR_SUCCESS;
  auto volume = mounted(error);
  return volume ? volume->removeFile(path) : error;
}

DWORD VolumeFileSystem::removeDirectoryEntry(const VolumePath& path) {
  DWORD error = ERROR_SUCCESS;
  auto volume = mounted(error);
  return volume ? volume->removeDirectory(path) : error;
}

DWORD VolumeFileSystem::renameEntry(const VolumePath& from, const VolumePath& to) {
  DWORD error = ERROR_SUCCESS;
  auto volume = mounted(error);
  return volume ? volume->rename(from, to) : error;
}

DWORD VolumeFileSystem::setEntryAttributes(const VolumePath& path, DWORD attributes) {
  DWORD error = ERROR_SUCCESS;
  auto volume = mounted(error);
  return volume ? volume->setAttributes(path, attributes) : error;
}

DWORD VolumeFileSystem::querySpace(ULONGLONG& availableToCaller, ULONGLONG& total, ULONGLONG& free) {
  DWORD error = ERROR_SUCCESS;
  auto volume = mounted(error);
  return volume ? volume->space(availableToCaller, total, free) : error;
}

}  // namespace platform
