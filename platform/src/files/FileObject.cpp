/*
 * Holds what open files have in common: the access checks, the file position and the lock, while
 * the storage work goes to readAt, writeAt, querySize, resize and flushData. The I/O calls run
 * those hooks with m_mutex held, so that choosing an offset, transferring and moving the position
 * form one step. The hook bodies at the end are fallbacks.
 */
#include "platform/FileObject.h"

#include <limits>

#include "win/Errors.h"
#include "win/Files.h"

namespace platform {

FileObject::FileObject(DWORD access) : m_access(access) {}

FileObject::~FileObject() = default;

// An explicit offset moves the shared position too: 10 bytes read at offset 100 leave it at 110. A
// failed read leaves it alone.
DWORD FileObject::read(void* buffer, DWORD length, const ULONGLONG* offset, DWORD& done) {
  done = 0;
  if (!ShareAccess::readsData(m_access)) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(m_mutex);
  const ULONGLONG at = offset ? *offset : m_position;
  const DWORD error = length ? readAt(at, buffer, length, done) : ERROR_SUCCESS;
  if (error == ERROR_SUCCESS) m_position = at + done;
  return error;
}

DWORD FileObject::write(const void* buffer, DWORD length, const ULONGLONG* offset, DWORD& done) {
  done = 0;
  const DWORD rights = ShareAccess::rights(m_access);
  if (!(rights & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(m_mutex);
  ULONGLONG at = offset ? *offset : m_position;
  // With append access only, the caller's offset and the position are both replaced by the current
  // end. querySize is called directly because size() would lock m_mutex again.
  if (!(rights & FILE_WRITE_DATA)) {
    if (const DWORD error = querySize(at)) return error;
  }
  // Keeps at + length from wrapping past 64 bits.
  if (length && at > std::numeric_limits<ULONGLONG>::max() - length) return ERROR_INVALID_PARAMETER;
  const DWORD error = length ? writeAt(at, buffer, length, done) : ERROR_SUCCESS;
  // A write that fails midway still advances past the bytes it stored.
  if (error == ERROR_SUCCESS || done) m_position = at + done;
  return error;
}

// Every check comes before m_position is assigned, so a refused seek changes nothing. Targets
// beyond the end of the file are accepted; the file does not grow here.
DWORD FileObject::seek(LONGLONG distance, DWORD method, ULONGLONG& position, ULONGLONG limit) {
  std::lock_guard lock(m_mutex);
  LONGLONG base = 0;
  switch (method) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT:
      base = static_cast<LONGLONG>(m_position);
      break;
    case FILE_END: {
      ULONGLONG bytes = 0;
      if (const DWORD error = querySize(bytes)) return error;
      base = static_cast<LONGLONG>(bytes);
      break;
    }
    default:
      return ERROR_INVALID_PARAMETER;
  }
  LONGLONG target = 0;
  if (__builtin_add_overflow(base, distance, &target)) return ERROR_INVALID_PARAMETER;
  // From position 10, a distance of -20 gives -10 and ends here.
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  if (static_cast<ULONGLONG>(target) > limit) return ERROR_INVALID_PARAMETER;
  m_position = static_cast<ULONGLONG>(target);
  position = m_position;
  return ERROR_SUCCESS;
}

DWORD FileObject::setEndOfFile() {
  if (!ShareAccess::writesData(m_access)) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(m_mutex);
  return resize(m_position);
}

DWORD FileObject::size(ULONGLONG& bytes) {
  std::lock_guard lock(m_mutex);
  return querySize(bytes);
}

DWORD FileObject::flush() {
  if (!ShareAccess::writesData(m_access)) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(m_mutex);
  return flushData();
}

// The reservation now lives until this object dies or another one is moved in.
void FileObject::holdShare(ShareAccess::Reservation reservation) { m_share = std::move(reservation); }

DWORD FileObject::readAt(ULONGLONG, void*, DWORD, DWORD&) { return ERROR_INVALID_FUNCTION; }
DWORD FileObject::writeAt(ULONGLONG, const void*, DWORD, DWORD&) { return ERROR_INVALID_FUNCTION; }
DWORD FileObject::querySize(ULONGLONG&) { return ERROR_INVALID_FUNCTION; }
DWORD FileObject::resize(ULONGLONG) { return ERROR_INVALID_FUNCTION; }
DWORD FileObject::flushData() { return ERROR_SUCCESS; }

}  // namespace platform
