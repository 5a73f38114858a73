// What a volume's file system is: a host folder now, FAT and ISO 9660 on
// simulated LUNs later. The public calls implement the Windows rules once
// (dispositions, read-only files, share modes, what may be removed or
// replaced); a file system implements only the raw entry primitives below.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileObject.h"
#include "platform/ShareAccess.h"
#include "win/Types.h"

namespace platform {

// Components under the volume's root, each a valid name; empty is the root.
using VolumePath = std::vector<std::wstring>;

// One entry of a folder.
struct FileEntry {
  std::wstring name;  // as stored (its case); empty for the root
  DWORD attributes = 0;
  ULONGLONG size = 0;
  FILETIME creationTime{};
  FILETIME lastAccessTime{};
  FILETIME lastWriteTime{};

  bool isDirectory() const;
};

// What CreateFileW asks of a file on a volume.
struct FileOpenRequest {
  DWORD access = 0;
  DWORD share = 0;
  DWORD disposition = 0;       // CREATE_NEW ... TRUNCATE_EXISTING
  DWORD attributes = 0;        // FILE_ATTRIBUTE_* for a new file
  bool allowDirectory = false;  // FILE_FLAG_BACKUP_SEMANTICS
  bool trailingSeparator = false;
};

// A name Windows accepts: 1 to 255 units, no <>:"/\|?* and no control
// characters, not "." or "..".
bool isValidFileName(std::wstring_view name);

// Thread-safe: every public call holds the volume's share lock, so calls of
// one process never interleave halfway. Lock order: that lock may be taken
// while nothing else is held, or inside itself; a file object's own lock is
// never held while it is taken. Errors are Win32 codes: a missing
// folder on the way ERROR_PATH_NOT_FOUND, a missing last component
// ERROR_FILE_NOT_FOUND.
class FileSystem {
 public:
  virtual ~FileSystem();

  // Folded key of a path, as the share table names files.
  static std::wstring keyOf(const VolumePath& path);

  DWORD stat(const VolumePath& path, FileEntry& entry);
  // The folder's entries in no particular order, without "." and "..".
  DWORD list(const VolumePath& folder, std::vector<FileEntry>& entries);
  // Opens or creates by the request's disposition. `existed` tells whether
  // the file was there before (the ERROR_ALREADY_EXISTS cases); `file` is
  // set only on success.
  DWORD open(const VolumePath& path, const FileOpenRequest& request, std::shared_ptr<FileObject>& file,
             bool& existed);
  DWORD createDirectory(const VolumePath& path);
  DWORD removeDirectory(const VolumePath& path);
  DWORD deleteFile(const VolumePath& path);
  // Within this volume. A target that differs only in case renames.
  DWORD move(const VolumePath& from, const VolumePath& to, bool replace);
  DWORD setAttributes(const VolumePath& path, DWORD attributes);
  DWORD freeSpace(ULONGLONG& availableToCaller, ULONGLONG& total, ULONGLONG& free);

 protected:
  // Raw primitives, called with the share lock held and paths already checked
  // against the Windows rules. Attributes exclude FILE_ATTRIBUTE_DIRECTORY on
  // input; statEntry reports it.
  virtual DWORD statEntry(const VolumePath& path, FileEntry& entry) = 0;
  virtual DWORD listEntries(const VolumePath& folder, std::vector<FileEntry>& entries) = 0;
  // Opens the existing file, emptied when `truncate`.
  virtual DWORD openFileEntry(const VolumePath& path, DWORD access, bool truncate,
                              std::shared_ptr<FileObject>& file) = 0;
  // Creates a new file with the name in the given case (ERROR_FILE_EXISTS when taken).
  virtual DWORD createFileEntry(const VolumePath& path, DWORD access, DWORD attributes,
                                std::shared_ptr<FileObject>& file) = 0;
  virtual DWORD createDirectoryEntry(const VolumePath& path) = 0;
  virtual DWORD removeFileEntry(const VolumePath& path) = 0;
  virtual DWORD removeDirectoryEntry(const VolumePath& path) = 0;
  // Replaces an existing file `to`; `to` may name `from` in another case.
  virtual DWORD renameEntry(const VolumePath& from, const VolumePath& to) = 0;
  virtual DWORD setEntryAttributes(const VolumePath& path, DWORD attributes) = 0;
  virtual DWORD querySpace(ULONGLONG& availableToCaller, ULONGLONG& total, ULONGLONG& free) = 0;

 private:
  DWORD openLocked(const VolumePath& path, const FileOpenRequest& request, std::shared_ptr<FileObject>& file,
                   bool& existed);

  ShareAccess m_share;
};

}  // namespace platform
