/*
 * Applies Win32 rules and error codes to file operations, on top of entry primitives that a
 * derived class supplies. The public operations take the lock of m_share, and those on a path look
 * the entry up with statEntry and settle which error applies before they call a primitive that
 * changes anything. Opens are recorded in m_share under the key from keyOf, so that spellings
 * differing only in case meet. Deleting, removing or renaming an entry updates m_share after the
 * primitive has succeeded and before the lock is released.
 */
#include "platform/FileSystem.h"

#include "platform/CaseFold.h"
#include "win/Errors.h"
#include "win/Files.h"

namespace platform {
namespace {

// Bits a caller may set. Others, FILE_ATTRIBUTE_DIRECTORY among them, are masked off, so a request
// cannot make a file look like a directory.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kAllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isReadOnly(const FileEntry& entry) { return entry.attributes & FILE_ATTRIBUTE_READONLY; }

// Whether `inner` lies strictly below `outer`.
bool isBelow(const VolumePath& inner, const VolumePath& outer) {
  // A path is not below itself: with outer A\B, A\B\C passes and A\B does not.
  if (inner.size() <= outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i)
    if (!equalsIgnoreCase(inner[i], outer[i])) return false;
  return true;
}

}  // namespace

bool FileEntry::isDirectory() const { return attributes & FILE_ATTRIBUTE_DIRECTORY; }

bool isValidFileName(std::wstring_view name) {
  if (name.empty() || name.size() > 255 || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    // Where wchar_t is signed, the cast turns a negative value into a large one, so it does not
    // count as a control character.
    if (static_cast<std::uint32_t>(c) < 0x20) return false;
    switch (c) {
      case L'<': case L'>': case L':': case L'"': case L'/': case L'\\': case L'|': case L'?': case L'*':
        return false;
      default:
        break;
    }
  }
  return true;
}

FileSystem::~FileSystem() = default;

// Joins the folded components with backslashes, so Dir\A.TXT and dir\a.txt share one key; the
// root's key is empty. isValidFileName refuses a backslash, so for names that pass it the
// separator is unambiguous.
std::wstring FileSystem::keyOf(const VolumePath& path) {
  std::wstring key;
  for (const auto& component : path) {
    if (!key.empty()) key += L'\\';
    key += foldCase(component);
  }
  return key;
}

DWORD FileSystem::stat(const VolumePath& path, FileEntry& entry) {
  auto lock = m_share.lock();
  return statEntry(path, entry);
}

DWORD FileSystem::list(const VolumePath& folder, std::vector<FileEntry>& entries) {
  auto lock = m_share.lock();
  FileEntry self;
  // The folder is the path here, so a missing one is reported as a missing path, as is a file
  // given in place of a folder.
  if (const DWORD error = statEntry(folder, self))
    return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
  if (!self.isDirectory()) return ERROR_PATH_NOT_FOUND;
  return listEntries(folder, entries);
}

// Holds the lock over the whole open, so no other open comes between the sharing check and the
// reservation. `file` is assigned only on success, while `existed` is written in either case.
DWORD FileSystem::open(const VolumePath& path, const FileOpenRequest& request, std::shared_ptr<FileObject>& file,
                       bool& existed) {
  auto lock = m_share.lock();
  std::shared_ptr<FileObject> opened;
  const DWORD error = openLocked(path, request, opened, existed);
  if (error == ERROR_SUCCESS) file = std::move(opened);
  return error;
}

// Needs the share lock held. Splits into three cases, entry missing, directory and file, each of
// which leaves an object in `file` for the reservation at the end.
DWORD FileSystem::openLocked(const VolumePath& path, const FileOpenRequest& request,
                             std::shared_ptr<FileObject>& file, bool& existed) {
  existed = false;
  const DWORD disposition = request.disposition;
  const bool truncating = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  const std::wstring key = keyOf(path);
  FileEntry entry;
  const DWORD found = statEntry(path, entry);
  if (found != ERROR_SUCCESS && found != ERROR_FILE_NOT_FOUND) return found;

  if (found == ERROR_FILE_NOT_FOUND) {
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return ERROR_FILE_NOT_FOUND;
    if (request.trailingSeparator) return ERROR_INVALID_NAME;
    const DWORD attributes = (request.attributes & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    // No sharing check, unlike the two cases below: the entry did not exist, and removals drop
    // their key from m_share.
    if (const DWORD error = createFileEntry(path, request.access, attributes, file)) return error;
  } else if (entry.isDirectory()) {
    if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
    if (!request.allowDirectory || truncating) return ERROR_ACCESS_DENIED;
    if (const DWORD error = m_share.check(key, request.access, request.share)) return error;
    file = std::make_shared<FileObject>(request.access);
    // CREATE_ALWAYS was refused above for a directory, so only OPEN_ALWAYS can report that one
    // existed.
    existed = disposition == OPEN_ALWAYS;
  } else {
    if (request.trailingSeparator) return ERROR_INVALID_NAME;
    if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
    const bool writes = ShareAccess::writesData(request.access);
    // Truncating counts as writing here, so CREATE_ALWAYS with read access still fails on a
    // read-only file.
    if (isReadOnly(entry) && (writes || truncating)) return ERROR_ACCESS_DENIED;
    if (disposition == TRUNCATE_EXISTING && !writes) return ERROR_ACCESS_DENIED;
    if (const DWORD error = m_share.check(key, request.access, request.share)) return error;
    if (const DWORD error = openFileEntry(path, request.access, truncating, file)) return error;
    if (disposition == CREATE_ALWAYS) {
      const DWORD attributes = (request.attributes & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE;
      if (const DWORD error = setEntryAttributes(path, attributes)) return error;
    }
    existed = disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS;
  }
  // Reserved last, so that an open that failed on the way leaves no reservation behind.
  file->holdShare(m_share.reserve(key, request.access, request.share));
  return ERROR_SUCCESS;
}

DWORD FileSystem::createDirectory(const VolumePath& path) {
  auto lock = m_share.lock();
  if (path.empty()) return ERROR_ALREADY_EXISTS;
  FileEntry entry;
  const DWORD found = statEntry(path, entry);
  if (found == ERROR_SUCCESS) return ERROR_ALREADY_EXISTS;
  if (found != ERROR_FILE_NOT_FOUND) return found;
  return createDirectoryEntry(path);
}

DWORD FileSystem::removeDirectory(const VolumePath& path) {
  auto lock = m_share.lock();
  FileEntry entry;
  if (const DWORD error = statEntry(path, entry)) return error;
  if (!entry.isDirectory()) return ERROR_DIRECTORY;
  if (path.empty() || isReadOnly(entry)) return ERROR_ACCESS_DENIED;
  std::vector<FileEntry> children;
  if (const DWORD error = listEntries(path, children)) return error;
  if (!children.empty()) return ERROR_DIR_NOT_EMPTY;
  const std::wstring key = keyOf(path);
  // Asks for delete access while sharing everything itself, so what remains to object is an open
  // that does not share deletion.
  if (const DWORD error = m_share.check(key, ShareAccess::kDelete, kAllSharing)) return error;
  if (const DWORD error = removeDirectoryEntry(path)) return error;
  m_share.forget(key);
  return ERROR_SUCCESS;
}

DWORD FileSystem::deleteFile(const VolumePath& path) {
  auto lock = m_share.lock();
  FileEntry entry;
  if (const DWORD error = statEntry(path, entry)) return error;
  if (entry.isDirectory() || isReadOnly(entry)) return ERROR_ACCESS_DENIED;
  const std::wstring key = keyOf(path);
  if (const DWORD error = m_share.check(key, ShareAccess::kDelete, kAllSharing)) return error;
  if (const DWORD error = removeFileEntry(path)) return error;
  // Drops the key so that a later file of the same name does not inherit the sharing state of this
  // one.
  m_share.forget(key);
  return ERROR_SUCCESS;
}

DWORD FileSystem::move(const VolumePath& from, const VolumePath& to, bool replace) {
  auto lock = m_share.lock();
  FileEntry source;
  if (const DWORD error = statEntry(from, source)) return error;
  if (from.empty() || to.empty()) return ERROR_ACCESS_DENIED;
  const std::wstring fromKey = keyOf(from), toKey = keyOf(to);
  // Moving A to A\B would put a directory inside itself.
  if (isBelow(to, from)) return ERROR_SHARING_VIOLATION;
  if (const DWORD error = m_share.check(fromKey, ShareAccess::kDelete, kAllSharing)) return error;
  // Opens below the directory are recorded under keys that start with its old path, so it must not
  // move while they last.
  if (source.isDirectory() && m_share.anyOpenBelow(fromKey)) return ERROR_ACCESS_DENIED;

  if (fromKey == toKey) {
    // Same entry: only its case may change.
    if (source.name == to.back()) return ERROR_SUCCESS;
    // `replace` is not consulted, since the target found would be the source itself. The key stays
    // the same, so m_share needs no update.
    return renameEntry(from, to);
  }
  FileEntry target;
  const DWORD found = statEntry(to, target);
  if (found == ERROR_SUCCESS) {
    if (!replace) return ERROR_ALREADY_EXISTS;
    if (source.isDirectory() || target.isDirectory() || isReadOnly(target)) return ERROR_ACCESS_DENIED;
    if (const DWORD error = m_share.check(toKey, ShareAccess::kDelete, kAllSharing)) return error;
  } else if (found != ERROR_FILE_NOT_FOUND) {
    return found;
  }
  if (const DWORD error = renameEntry(from, to)) return error;
  // The replaced file's key goes first; forgetting it after the rename would hit the records just
  // moved to that key.
  m_share.forget(toKey);
  m_share.rename(fromKey, toKey);
  return ERROR_SUCCESS;
}

DWORD FileSystem::setAttributes(const VolumePath& path, DWORD attributes) {
  auto lock = m_share.lock();
  FileEntry entry;
  if (const DWORD error = statEntry(path, entry)) return error;
  // The lookup above serves to report a missing entry. Bits outside the mask are dropped without
  // an error.
  return setEntryAttributes(path, attributes & kSettableAttributes);
}

DWORD FileSystem::freeSpace(ULONGLONG& availableToCaller, ULONGLONG& total, ULONGLONG& free) {
  auto lock = m_share.lock();
  return querySpace(availableToCaller, total, free);
}

}  // namespace platform
