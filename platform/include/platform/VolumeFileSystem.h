// The file system on a volume's sectors, as Windows mounts one: FAT12, FAT16
// or FAT32 (read-write; on a superfloppy or in the first partition of an MBR
// disk), else ISO 9660 with Joliet names where present (read-only), else
// none, and then every call fails with ERROR_UNRECOGNIZED_VOLUME as on an
// unformatted volume. Mount it at a drive letter with FileNamespace::mount.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/BlockDevice.h"
#include "platform/FileSystem.h"

namespace platform {

class FormattedVolume;

struct VolumeInformation {
  std::wstring fileSystem;  // "FAT", "FAT32" or "CDFS"
  std::wstring label;       // without trailing spaces
  DWORD serialNumber = 0;
};

// The device is probed at the first call, and again at the first call after
// invalidate() or after a write to it failed. What was read from it (the
// layout, the FAT, the volume descriptors) is kept until then, so raw writes
// to the sectors are not seen before a dismount, as on Windows. Changes go
// through to the device before a call returns (both FAT copies and FAT32's
// FSInfo kept in step). A write-protected device refuses them with
// ERROR_WRITE_PROTECT; an ISO 9660 volume with ERROR_ACCESS_DENIED. Corrupt
// structures fail the call that meets them with ERROR_FILE_CORRUPT; nothing
// outside the volume is read or written, and chains that loop are refused.
// Times are kept as UTC (the machine's local time).
//
// Thread-safe, as FileSystem; calls block on the device. Lock order: the
// share lock, then this object's, then the mounted format's; a file's
// transfers take the format's lock inside the file object's.
class VolumeFileSystem final : public FileSystem {
 public:
  explicit VolumeFileSystem(std::shared_ptr<BlockDevice> device);
  ~VolumeFileSystem() override;

  // Drops everything read from the device, as a dismount or a re-enumeration
  // does. Files opened before then fail with ERROR_NOT_READY.
  void invalidate();
  // ERROR_UNRECOGNIZED_VOLUME without a file system, or the device's error.
  DWORD information(VolumeInformation& info);

 protected:
  DWORD statEntry(const VolumePath& path, FileEntry& entry) override;
  DWORD listEntries(const VolumePath& folder, std::vector<FileEntry>& entries) override;
  DWORD openFileEntry(const VolumePath& path, DWORD access, bool truncate,
                      std::shared_ptr<FileObject>& file) override;
  DWORD createFileEntry(const VolumePath& path, DWORD access, DWORD attributes,
                        std::shared_ptr<FileObject>& file) override;
  DWORD createDirectoryEntry(const VolumePath& path) override;
  DWORD removeFileEntry(const VolumePath& path) override;
  DWORD removeDirectoryEntry(const VolumePath& path) override;
  DWORD renameEntry(const VolumePath& from, const VolumePath& to) override;
  DWORD setEntryAttributes(const VolumePath& path, DWORD attributes) override;
  DWORD querySpace(ULONGLONG& availableToCaller, ULONGLONG& total, ULONGLONG& free) override;

 private:
  // The mounted format, probing when needed; null with the error otherwise.
  std::shared_ptr<FormattedVolume> mounted(DWORD& error);

  const std::shared_ptr<BlockDevice> m_device;
  std::mutex m_mutex;
  std::shared_ptr<FormattedVolume> m_volume;
  bool m_unrecognized = false;  // probed, and nothing was found
};

}  // namespace platform
