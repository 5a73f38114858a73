// A volume kept in a folder of the host: each Windows file is a host file of
// the same name in UTF-8. Names are found without case (the stored case wins,
// new names keep the case given); host entries that Windows could not name
// (invalid UTF-8, reserved characters, over 255 units) are not shown.
// Attributes other than the folder bit live in the extended attribute
// "user.qb.attributes"; without one a file is FILE_ATTRIBUTE_ARCHIVE.
#pragma once

#include <filesystem>

#include "platform/FileSystem.h"

namespace platform {

class HostFolderFileSystem : public FileSystem {
 public:
  // `root` is an existing host folder.
  explicit HostFolderFileSystem(std::filesystem::path root);

  // The host path of `path`: existing components in their stored case, the
  // rest as given.
  std::filesystem::path hostPath(const VolumePath& path) const;
  // A new host descriptor (the caller closes it) of a file this kind of
  // volume opened, for C streams; -1 for any other file object.
  static int duplicateDescriptor(const FileObject& file);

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
  // The host path of `path`: ERROR_SUCCESS when it exists; ERROR_FILE_NOT_FOUND
  // when only the last component is missing (`host` is then its folder plus
  // the name as given); ERROR_PATH_NOT_FOUND when a folder on the way is.
  DWORD locate(const VolumePath& path, std::filesystem::path& host) const;

  std::filesystem::path m_root;
};

}  // namespace platform
