// The kernel object behind a file handle: files, folders and devices opened
// with CreateFileW. ReadFile, WriteFile, SetFilePointer(Ex), SetEndOfFile,
// GetFileSize(Ex) and FlushFileBuffers work on any of them through the data
// hooks, which a file system's files and a device's objects override.
#pragma once

#include <mutex>

#include "platform/KernelObject.h"
#include "platform/ShareAccess.h"
#include "win/Types.h"

namespace platform {

// The base is a handle without data (a folder, or a volume opened for
// control only): the data hooks fail with ERROR_INVALID_FUNCTION and a flush
// succeeds. Thread-safe: transfers through one object are serialised, each
// with its file pointer. Errors are Win32 codes (ERROR_SUCCESS on success).
class FileObject : public KernelObject {
 public:
  explicit FileObject(DWORD access);
  ~FileObject() override;

  DWORD access() const { return m_access; }

  // At `*offset` when given, else at the file pointer; either way the pointer
  // ends after the bytes moved. ERROR_ACCESS_DENIED without read access.
  DWORD read(void* buffer, DWORD length, const ULONGLONG* offset, DWORD& done);
  // ERROR_ACCESS_DENIED without write access. Append-only access writes at the end.
  DWORD write(const void* buffer, DWORD length, const ULONGLONG* offset, DWORD& done);
  // `method` is FILE_BEGIN, FILE_CURRENT or FILE_END; a position before 0
  // fails with ERROR_NEGATIVE_SEEK, one beyond `limit` with
  // ERROR_INVALID_PARAMETER, and both leave the pointer. Positions past the
  // end are allowed.
  DWORD seek(LONGLONG distance, DWORD method, ULONGLONG& position, ULONGLONG limit = ~0ull);
  // Cuts or extends the data to the file pointer. Needs write access.
  DWORD setEndOfFile();
  DWORD size(ULONGLONG& bytes);
  // Needs write access.
  DWORD flush();

  // Keeps the share-mode reservation of this open until the object ends.
  void holdShare(ShareAccess::Reservation reservation);

 protected:
  // Data hooks, called with the object's lock held.
  virtual DWORD readAt(ULONGLONG offset, void* buffer, DWORD length, DWORD& done);
  virtual DWORD writeAt(ULONGLONG offset, const void* buffer, DWORD length, DWORD& done);
  virtual DWORD querySize(ULONGLONG& bytes);
  virtual DWORD resize(ULONGLONG bytes);
  virtual DWORD flushData();

 private:
  const DWORD m_access;
  std::mutex m_mutex;
  ULONGLONG m_position = 0;
  ShareAccess::Reservation m_share;
};

}  // namespace platform
