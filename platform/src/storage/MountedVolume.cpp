/*
 * Forwards each file-system operation to the file system of one volume, bracketed by the volume's
 * enter and leave. Enter either yields the file system or an error that goes straight back to the
 * caller, so a refused volume never sees the operation. Plain operations run through one shared
 * helper, while opens use a second one that also hands the opened file to the volume when leaving.
 */
#include "storage/MountedVolume.h"

#include "win/Files.h"

namespace platform {
namespace {

constexpr DWORD kAllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// Leave is called only after a successful enter, and only once the call's result is held in a
// local. The lambdas below take the file system as a plain FileSystem, so they reach it through
// that interface.
template <class Call>
DWORD MountedVolume::within(Call call) {
  VolumeFileSystem* fileSystem = nullptr;
  if (const DWORD error = m_volume->enter(fileSystem)) return error;
  const DWORD error = call(*fileSystem);
  m_volume->leave();
  return error;
}

// Like within, but leave receives the new file, which is how the volume learns of it. On an error
// it receives null, so whatever the failed open left in `file` is not passed on. Whether the file
// existed before is dropped, because the disposition already settles that.
DWORD MountedVolume::openWithin(const VolumePath& path, const FileOpenRequest& request,
                                std::shared_ptr<FileObject>& file) {
  VolumeFileSystem* fileSystem = nullptr;
  if (const DWORD error = m_volume->enter(fileSystem)) return error;
  bool existed = false;
  const DWORD error = fileSystem->open(path, request, file, existed);
  m_volume->leave(error ? nullptr : file);
  return error;
}

DWORD MountedVolume::statEntry(const VolumePath& path, FileEntry& entry) {
  return within([&](FileSystem& fs) { return fs.stat(path, entry); });
}

DWORD MountedVolume::listEntries(const VolumePath& folder, std::vector<FileEntry>& entries) {
  return within([&](FileSystem& fs) { return fs.list(folder, entries); });
}

// The checks were made here; the file system's own open only has to find the
// file, sharing everything.
DWORD MountedVolume::openFileEntry(const VolumePath& path, DWORD access, bool truncate,
                                   std::shared_ptr<FileObject>& file) {
  // A truncating open with write access uses TRUNCATE_EXISTING, and one without it falls back to
  // CREATE_ALWAYS. A plain open never creates a file.
  FileOpenRequest request;
  request.access = access;
  request.share = kAllSharing;
  // TRUNCATE_EXISTING keeps the attributes (the caller sets its own); it needs write access.
  request.disposition = !truncate ? OPEN_EXISTING : ShareAccess::writesData(access) ? TRUNCATE_EXISTING : CREATE_ALWAYS;
  return openWithin(path, request, file);
}

DWORD MountedVolume::createFileEntry(const VolumePath& path, DWORD access, DWORD attributes,
                                     std::shared_ptr<FileObject>& file) {
  FileOpenRequest request;
  request.access = access;
  request.share = kAllSharing;
  // CREATE_NEW fails if the name already exists, so a file that appeared in the meantime is not
  // overwritten.
  request.disposition = CREATE_NEW;
  request.attributes = attributes;
  return openWithin(path, request, file);
}

DWORD MountedVolume::createDirectoryEntry(const VolumePath& path) {
  return within([&](FileSystem& fs) { return fs.createDirectory(path); });
}

DWORD MountedVolume::removeFileEntry(const VolumePath& path) {
  return within([&](FileSystem& fs) { return fs.deleteFile(path); });
}

DWORD MountedVolume::removeDirectoryEntry(const VolumePath& path) {
  return within([&](FileSystem& fs) { return fs.removeDirectory(path); });
}

DWORD MountedVolume::renameEntry(const VolumePath& from, const VolumePath& to) {
  return within([&](FileSystem& fs) { return fs.move(from, to, true); });
}

DWORD MountedVolume::setEntryAttributes(const VolumePath& path, DWORD attributes) {
  return within([&](FileSystem& fs) { return fs.setAttributes(path, attributes); });
}

DWORD MountedVolume::querySpace(ULONGLONG& availableToCaller, ULONGLONG& total, ULONGLONG& free) {
  return within([&](FileSystem& fs) { return fs.freeSpace(availableToCaller, total, free); });
}

}  // namespace platform
