/*
 * Passes a file object's reads to its IsoVolume together with the record found at opening, and
 * answers the size from that record without touching the device. Writing and resizing always fail
 * with ERROR_ACCESS_DENIED.
 */
#include "fs/iso/IsoFile.h"

#include "fs/iso/IsoVolume.h"
#include "win/Errors.h"

namespace platform {

IsoFile::IsoFile(DWORD access, std::shared_ptr<IsoVolume> volume, IsoRecord record)
    : FileObject(access), m_volume(std::move(volume)), m_record(std::move(record)) {}

DWORD IsoFile::readAt(ULONGLONG offset, void* buffer, DWORD length, DWORD& done) {
  return m_volume->read(m_record, offset, buffer, length, done);
}

DWORD IsoFile::writeAt(ULONGLONG, const void*, DWORD, DWORD&) { return ERROR_ACCESS_DENIED; }

DWORD IsoFile::querySize(ULONGLONG& bytes) {
  bytes = m_record.size;
  return ERROR_SUCCESS;
}

DWORD IsoFile::resize(ULONGLONG) { return ERROR_ACCESS_DENIED; }

}  // namespace platform
