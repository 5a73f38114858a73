/*
 * Keeps the open, lock and presence state of one volume and admits file-system calls to it. Opens
 * are counted from open() to close(), and calls from a successful enter() to its leave(); lock()
 * refuses on either count. m_mutex guards these counts, the letter and the presence, and is
 * released before the block device or the file system is reached. After remove() nothing sets
 * m_present again, so a returning unit needs a new Volume.
 */
#include "storage/Volume.h"

#include <algorithm>
#include <utility>

#include "io/LunBlockDevice.h"
#include "win/Errors.h"
#include "win/Files.h"

namespace platform {

Volume::Volume(Identity identity, std::shared_ptr<PluggableDevice> device)
    : m_identity(std::move(identity)),
      m_device(std::move(device)),
      m_mediumChanged(std::make_shared<std::atomic<bool>>(false)),
      m_blocks(std::make_shared<LunBlockDevice>(m_device, m_identity.lun, m_identity.media, m_mediumChanged)),
      m_fileSystem(m_blocks) {}

Volume::~Volume() = default;

UINT Volume::driveType() const { return m_identity.media.kind == StorageKind::Cd ? DRIVE_CDROM : DRIVE_REMOVABLE; }

WCHAR Volume::letter() const {
  std::lock_guard lock(m_mutex);
  return m_letter;
}

void Volume::setLetter(WCHAR letter) {
  std::lock_guard lock(m_mutex);
  m_letter = letter;
}

void Volume::remove() {
  {
    std::lock_guard lock(m_mutex);
    m_present = false;
    m_letter = 0;
  }
  m_blocks->retire();
  m_fileSystem.invalidate();
}

bool Volume::present() const {
  std::lock_guard lock(m_mutex);
  return m_present;
}

DWORD Volume::open(DWORD access, DWORD share, ShareAccess::Reservation& reservation) {
  const bool data = ShareAccess::readsData(access) || ShareAccess::writesData(access);
  std::lock_guard lock(m_mutex);
  if (!m_present) return ERROR_DEVICE_NOT_CONNECTED;
  // A lock shuts out data access only; an open with neither read nor write access goes on to the
  // share check.
  if (data && m_locker) return ERROR_ACCESS_DENIED;
  auto shareLock = m_share.lock();
  if (const DWORD error = m_share.check(L"", access, share)) return error;
  reservation = m_share.reserve(L"", access, share);
  if (data) ++m_dataHandles;
  return ERROR_SUCCESS;
}

void Volume::close(DWORD access, const void* handle) {
  std::lock_guard lock(m_mutex);
  if (m_locker == handle) m_locker = nullptr;
  if (ShareAccess::readsData(access) || ShareAccess::writesData(access)) --m_dataHandles;
}

bool Volume::anyFileOpenLocked() {
  // The weak pointers do not keep files open, so closed ones are dropped here before the test. The
  // caller holds m_mutex.
  std::erase_if(m_files, [](const auto& file) { return file.expired(); });
  return !m_files.empty();
}

bool Volume::inUse() {
  std::lock_guard lock(m_mutex);
  return m_present && (m_locker || anyFileOpenLocked());
}

DWORD Volume::lock(const void* handle, WCHAR currentDrive) {
  std::lock_guard lock(m_mutex);
  if (!m_present) return ERROR_DEVICE_NOT_CONNECTED;
  // Clearing 0x20 upper-cases the drive: 'e' (0x65) becomes 'E' (0x45). Testing m_letter first
  // keeps a volume without a letter from matching a current drive of 0.
  const bool holdsCurrentDirectory = m_letter && (currentDrive & ~0x20) == m_letter;
  // One data handle is allowed for: the caller's own.
  if (m_locker || m_dataHandles > 1 || m_calls > 0 || anyFileOpenLocked() || holdsCurrentDirectory)
    return ERROR_ACCESS_DENIED;
  m_locker = handle;
  return ERROR_SUCCESS;
}

DWORD Volume::unlock(const void* handle) {
  std::lock_guard lock(m_mutex);
  if (m_locker != handle) return ERROR_NOT_LOCKED;
  m_locker = nullptr;
  return ERROR_SUCCESS;
}

void Volume::dismount() { m_fileSystem.invalidate(); }

void Volume::mediumChanged() { m_mediumChanged->store(true); }

DWORD Volume::enter(VolumeFileSystem*& fileSystem) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_present) return ERROR_NOT_READY;
    if (m_locker) return ERROR_ACCESS_DENIED;
    // Counted before the mutex is released, so lock() cannot succeed during the medium check or
    // the call that follows.
    ++m_calls;
  }
  if (m_blocks->checkMedium()) m_fileSystem.invalidate();
  if (!m_blocks->hasMedium()) {
    // A refused call takes its own count back; leave() belongs to successful ones only.
    std::lock_guard lock(m_mutex);
    --m_calls;
    return ERROR_NOT_READY;
  }
  fileSystem = &m_fileSystem;
  return ERROR_SUCCESS;
}

void Volume::leave(const std::shared_ptr<FileObject>& opened) {
  std::lock_guard lock(m_mutex);
  --m_calls;
  if (opened) m_files.push_back(opened);
}

}  // namespace platform
