// One on-disk format mounted on a device: the raw entry primitives of
// FileSystem, answered from the device's sectors.
#pragma once

#include <memory>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/VolumeFileSystem.h"

namespace platform {

// Called under the owning file system's share lock; files opened here do their
// I/O later without it, so an implementation locks its own state. After
// dismount() every call, and every transfer of a file opened before, fails
// with ERROR_NOT_READY and the device is not touched again.
class FormattedVolume {
 public:
  virtual ~FormattedVolume() = default;

  virtual VolumeInformation information() const = 0;
  virtual void dismount() = 0;
  // A write to the device failed: what is kept in memory may differ from the
  // sectors, so the owner mounts the device anew.
  virtual bool damaged() const = 0;

  virtual DWORD stat(const VolumePath& path, FileEntry& entry) = 0;
  virtual DWORD list(const VolumePath& folder, std::vector<FileEntry>& entries) = 0;
  virtual DWORD openFile(const VolumePath& path, DWORD access, bool truncate, std::shared_ptr<FileObject>& file) = 0;
  virtual DWORD createFile(const VolumePath& path, DWORD access, DWORD attributes,
                           std::shared_ptr<FileObject>& file) = 0;
  virtual DWORD createDirectory(const VolumePath& path) = 0;
  virtual DWORD removeFile(const VolumePath& path) = 0;
  virtual DWORD removeDirectory(const VolumePath& path) = 0;
  virtual DWORD rename(const VolumePath& from, const VolumePath& to) = 0;
  virtual DWORD setAttributes(const VolumePath& path, DWORD attributes) = 0;
  virtual DWORD space(ULONGLONG& availableToCaller, ULONGLONG& total, ULONGLONG& free) = 0;
};

}  // namespace platform
