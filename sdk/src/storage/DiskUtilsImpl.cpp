/*
 * Dismounts a drive's volumes letter by letter and keeps the locked handles for later callers. The
 * disk-wide call walks the record's drive mask; for each letter, an empty slot is locked first,
 * the dismount is sent, and the lock may then be undone. The slots carry this state between calls,
 * so the getters find a handle only after a lock has filled a slot. The process's current
 * directory is shared state too: locking and unlocking both may change it.
 */
#include "storage/DiskUtilsImpl.h"

#include <cwctype>
#include <new>

#include "commands/SCSICommands.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceRecord.h"
#include "transport/SCSIExec.h"

namespace vorn {
namespace {

// The first read of the current directory; a longer one is read again whole.
constexpr DWORD DIRECTORY_BUFFER = 512;

CPlatformFactory& platform() { return TSimpleSingleton<CPlatformFactory, 1>::instance(); }

// A volume control without buffers; done without sending off the NT family.
bool volumeControl(HANDLE handle, DWORD code) {
  if (!platform().isNTFamily()) return true;
  DWORD returned = 0;
  return DeviceIoControl(handle, code, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
}

std::wstring currentDirectory() {
  std::wstring directory(DIRECTORY_BUFFER, L'\0');
  // A call that fits answers the length without the terminator; one that doesn't answers the size
  // needed with it. A directory of 600 characters first answers 601, then 600 in the buffer of
  // 601, which ends the loop. A failed call answers 0 and gives an empty string.
  DWORD length = GetCurrentDirectoryW(DIRECTORY_BUFFER, directory.data());
  // The directory may change between the calls; ask until it fits.
  while (length >= directory.size()) {
    directory.assign(length, L'\0');
    length = GetCurrentDirectoryW(length, directory.data());
  }
  directory.resize(length);
  return directory;
}

std::wstring windowsDirectory() {
  WCHAR directory[MAX_PATH + 1] = {};
  const DWORD length = GetWindowsDirectoryW(directory, MAX_PATH + 1);
  // A larger number is the size needed, not a length, and the buffer then holds no usable path.
  return length <= MAX_PATH ? std::wstring(directory, length) : std::wstring();
}

std::wstring rootOf(DWORD nIndex) { return {static_cast<WCHAR>(L'A' + nIndex), L':', L'\\'}; }

// The slot of a path's drive letter, or LENGTH.
DWORD letterIndex(LPCWSTR path) {
  if (!path || !*path) return CDiskUtilsImpl::LENGTH;
  // Only the first character counts: "d:\x" gives 3, while a network path starting with a
  // backslash gives LENGTH.
  const wint_t letter = std::towupper(static_cast<wint_t>(path[0]));
  return letter >= L'A' && letter <= L'Z' ? static_cast<DWORD>(letter - L'A') : CDiskUtilsImpl::LENGTH;
}

}  // namespace

CDiskUtilsImpl::CDiskUtilsImpl(bool keepOwnership) : m_keepOwnership(keepOwnership) {}

CDiskUtilsImpl::~CDiskUtilsImpl() {
  // The locks end with the handles; only then can the directories be entered.
  for (Slot& slot : m_slots) slot.handle.reset();
  for (Slot& slot : m_slots) {
    if (!slot.savedDirectory.empty()) SetCurrentDirectoryW(slot.savedDirectory.c_str());
  }
}

CDeviceHandle* CDiskUtilsImpl::lockVolume(STATUS& status, DWORD nIndex, IDeviceRecord& record, DWORD domainType) {
  status = STATUS_WRONG_PARAMETERS;
  kav_assert(nIndex < CDiskUtilsImpl::LENGTH);
  if (nIndex >= LENGTH) return nullptr;
  const std::wstring root = rootOf(nIndex);
  VORN_LOG(LOG_DEBUG, "CDiskUtilsImpl::lockVolume --- attempt to lock the %s drive", root.c_str());
  status = STATUS_OK;
  Slot& slot = m_slots[nIndex];

  const std::wstring directory = currentDirectory();
  // A process's current directory keeps a handle open on its volume, which would make the system
  // refuse the lock, so it has to move before the lock is tried.
  const bool movesDirectory = letterIndex(directory.c_str()) == nIndex;
  if (movesDirectory) {
    slot.savedDirectory = directory;
    SetCurrentDirectoryW(windowsDirectory().c_str());
  }

  if (!slot.handle) {
    try {
      slot.handle = std::make_unique<CDeviceHandle>(&record, true, GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE);
      slot.locked = false;
    } catch (const std::bad_alloc&) {
      status = STATUS_ERROR;
    }
  }
  // A slot that is still locked skips this whole step. One that was unlocked and reopened skips
  // only the open and is locked again.
  if (status == STATUS_OK && !slot.locked) {
    if (!slot.handle->isOpen()) slot.handle->openByType(domainType, static_cast<int>(nIndex));
    if (!slot.handle->isOpen() || !lockHandle(slot)) {
      status = STATUS_DEVICE_LOCK_FAILURE;
      // An emptied slot makes the next attempt start with a new handle, and keeps the getters from
      // finding this one.
      slot.handle.reset();
      slot.locked = false;
    }
  }
  // Only a directory moved by this call is put back.
  if (status != STATUS_OK && movesDirectory) {
    SetCurrentDirectoryW(directory.c_str());
    slot.savedDirectory.clear();
  }
  VORN_LOG(LOG_DEBUG, "CDiskUtilsImpl::lockVolume --- ended (%d: %s)", static_cast<int>(status),
           StatusToString(status));
  return status == STATUS_OK ? slot.handle.get() : nullptr;
}

bool CDiskUtilsImpl::lockHandle(Slot& slot) {
  slot.locked = volumeControl(slot.handle->handle(), FSCTL_LOCK_VOLUME);
  return slot.locked;
}

bool CDiskUtilsImpl::unlockVolume(DWORD nIndex) {
  kav_assert(nIndex < CDiskUtilsImpl::LENGTH);
  if (nIndex >= LENGTH) return false;
  Slot& slot = m_slots[nIndex];
  if (!slot.handle) return false;
  bool unlocked = false;
  if (slot.locked && slot.handle->isOpen() && volumeControl(slot.handle->handle(), FSCTL_UNLOCK_VOLUME)) {
    slot.locked = false;
    // Reopening leaves a usable, unlocked handle in the slot, so a later lock needs no new one.
    slot.handle->close();
    slot.handle->openByType(0, static_cast<int>(nIndex));
    unlocked = true;
  }
  if (!slot.savedDirectory.empty()) {
    SetCurrentDirectoryW(slot.savedDirectory.c_str());
    slot.savedDirectory.clear();
  }
  return unlocked;
}

bool CDiskUtilsImpl::umountVolume(DWORD nIndex, IDeviceRecord& record, bool unlock) {
  if (nIndex >= LENGTH) {
    KavAssertFailed("nIndex<CDiskUtilsImpl::LENGTH", __FILE__, __LINE__);
    return false;
  }
  CDeviceHandle* handle = m_slots[nIndex].handle.get();
  // Tells a lock taken by this call from a handle the slot already had; only the former may be
  // released below.
  bool lockedHere = false;
  if (!handle) {
    STATUS status = STATUS_OK;
    handle = lockVolume(status, nIndex, record, 0);
    lockedHere = handle && status == STATUS_OK;
  }
  const bool isCdrom = handle && handle->getDomainType() == PATH_CDROM;
  const bool askUnlock = unlock || (isCdrom && platform().getPlatformCode() < PLATFORM_WINXP);
  const std::wstring path = handle ? record.getPath(PATH_DEFAULT, static_cast<int>(nIndex)) : std::wstring();
  VORN_LOG(LOG_DEBUG, "CDiskUtilsImpl::umountVolume --- volume: %s, unlock: %s", path.empty() ? L"none" : path.c_str(),
           askUnlock ? L"yes" : L"no");

  // This value stands when the drive isn't ready: true if the lock was taken here, false if the
  // slot was already filled or the lock failed.
  bool dismounted = lockedHere;
  if (isCdrom) {
    dismounted = volumeControl(handle->handle(), FSCTL_DISMOUNT_VOLUME);
  } else if (handle) {
    // The dismount is sent only if the command gets through and the drive reports ready; a CD-ROM
    // volume skips this question.
    CSCSIGetReadyCommand ready;
    if (SCSIExecutor().executeCommand(handle->handle(), ready) && ready.isReady())
      dismounted = volumeControl(handle->handle(), FSCTL_DISMOUNT_VOLUME);
  }
  if (askUnlock && lockedHere && dismounted) unlockVolume(nIndex);
  return dismounted;
}

bool CDiskUtilsImpl::umountDisk(IDeviceRecord& record, bool unlock, bool removableOnly) {
  const DWORD letters = record.driveMask();
  for (DWORD n = 0; n < LENGTH; ++n) {
    // Bit n stands for letter n: a mask of 0x18 has bits 3 and 4 set, so D and E are handled.
    if (!(letters & DWORD{1} << n)) continue;
    const std::wstring root = rootOf(n);
    if (removableOnly && GetDriveTypeW(root.c_str()) == DRIVE_CDROM) {
      VORN_LOG(LOG_DEBUG, "CDiskUtilsImpl::umountDisk - umounting removable drives only - ignoring drive (%s)",
               root.c_str());
      continue;
    }
    // The first failure ends the walk; volumes dismounted before it stay so.
    if (!umountVolume(n, record, unlock)) return false;
  }
  return true;
}

CDeviceHandle* CDiskUtilsImpl::getLockedVolumeHandle(DWORD domainType) {
  // With several matches the lowest letter wins.
  for (Slot& slot : m_slots) {
    if (slot.handle && slot.handle->isOpen() && (domainType == 0 || slot.handle->getDomainType() == domainType))
      return handOut(slot);
  }
  return nullptr;
}

CDeviceHandle* CDiskUtilsImpl::getLockedVolumeHandleByLetter(LPCWSTR path) {
  const DWORD nIndex = letterIndex(path);
  if (nIndex >= LENGTH) return nullptr;
  Slot& slot = m_slots[nIndex];
  return slot.handle && slot.handle->isOpen() ? handOut(slot) : nullptr;
}

CDeviceHandle* CDiskUtilsImpl::handOut(Slot& slot) {
  if (m_keepOwnership) return slot.handle.get();
  // The caller now owns the handle and must delete it. The lock leaves with it, so the flag is
  // cleared and a later lock of this letter starts from an empty slot.
  slot.locked = false;
  return slot.handle.release();
}

}  // namespace vorn
