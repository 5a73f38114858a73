// What a volume's drive letter reaches: the volume's file system behind its
// lock. File calls are refused while the volume is locked or gone, and the
// files they open are counted against FSCTL_LOCK_VOLUME; the rest is the
// volume's file system, called through its public calls.
#pragma once

#include <memory>

#include "storage/Volume.h"
#include "platform/FileSystem.h"

namespace platform {

class MountedVolume final : public FileSystem {
 public:
  explicit MountedVolume(std::shared_ptr<Volume> volume) : m_volume(std::move(volume)) {}

 protected:
  DWORD statEntry(const VolumePath& path, FileEntry& entry) override;
  DWORD listEntries(const VolumePath& folder, std::vector<FileEntry>& entries) override;
  DWORD openFileEntry(const VolumePath& path, DWORD access, bool truncate, std::shared_ptr<FileObject>& file) override;
  DWORD createFileEntry(const VolumePath& path, DWORD access, DWORD attributes,
                        std::shared_ptr<FileObject>& file) override;
  DWORD createDirectoryEntry(const VolumePath& path) override;
  DWORD removeFileEntry(const VolumePath& path) override;
  DWORD removeDirectoryEntry(const VolumePath& path) override;
  DWORD renameEntry(const VolumePath& from, const VolumePath& to) override;
  DWORD setEntryAttributes(const VolumePath& path, DWORD attributes) override;
  DWORD querySpace(ULONGLONG& availableToCaller, ULONGLONG& total, ULONGLONG& free) override;

 private:
  // Runs `call` on the volume's file system within one file-system call.
  template <class Call>
  DWORD within(Call call);
  DWORD openWithin(const VolumePath& path, const FileOpenRequest& request, std::shared_ptr<FileObject>& file);

  const std::shared_ptr<Volume> m_volume;
};

}  // namespace platform
