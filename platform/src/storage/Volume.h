// One volume of a plugged logical unit: who has it open and locked, and the
// file system on its sectors (platform/VolumeFileSystem.h). Shared by the
// mount manager, the volume's handles and its letter's file system; it
// outlives its departure while any of them holds it, answering as a volume
// that is gone.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PluggableDevice.h"
#include "platform/ShareAccess.h"
#include "platform/VolumeFileSystem.h"
#include "platform/VolumeManager.h"

namespace platform {

class LunBlockDevice;

// Thread-safe. The volume's lock is never held while its file system runs.
class Volume {
 public:
  struct Identity {
    DeviceId device = 0;
    std::uint8_t lun = 0;
    StorageLun media;
    std::wstring guid;           // "{...}"
    std::wstring interfacePath;  // "\\?\..."
    std::wstring uniqueId;
  };

  Volume(Identity identity, std::shared_ptr<PluggableDevice> device);
  ~Volume();

  const Identity& identity() const { return m_identity; }
  // "\\?\Volume{...}\"
  std::wstring name() const { return L"\\\\?\\Volume" + m_identity.guid + L"\\"; }
  ScsiTarget& target() { return m_device->scsi(); }
  UINT driveType() const;
  WCHAR letter() const;
  void setLetter(WCHAR letter);

  // The volume went away: every later call fails, and its file system no
  // longer reaches the unit.
  void remove();
  bool present() const;

  // Opens of the volume device. ERROR_ACCESS_DENIED for data access while it
  // is locked, share-mode conflicts ERROR_SHARING_VIOLATION.
  DWORD open(DWORD access, DWORD share, ShareAccess::Reservation& reservation);
  // A handle closed; its lock, if any, ends.
  void close(DWORD access, const void* handle);
  // The volume controls (win/IoControl.h). `handle` names the caller's open,
  // which has data access; `currentDrive` is the process's current drive.
  DWORD lock(const void* handle, WCHAR currentDrive);
  DWORD unlock(const void* handle);
  void dismount();
  void mediumChanged();

  // A file-system call: enter() answers the file system to call
  // (ERROR_ACCESS_DENIED while locked, ERROR_NOT_READY once gone). It asks
  // the unit first, as the file systems of removable media do: after a
  // medium change the volume reads the unit's capacity and protection again
  // and its file system forgets what it read (files of the old medium fail
  // with ERROR_NOT_READY); without a medium the calls fail with
  // ERROR_NOT_READY. leave() ends the call and
  // keeps the file it opened, if any, for lock().
  DWORD enter(VolumeFileSystem*& fileSystem);
  void leave(const std::shared_ptr<FileObject>& opened = nullptr);

  // Locked, or files on it are open: plug and play vetoes its removal.
  bool inUse();

 private:
  bool anyFileOpenLocked();

  const Identity m_identity;
  const std::shared_ptr<PluggableDevice> m_device;
  const std::shared_ptr<std::atomic<bool>> m_mediumChanged;
  const std::shared_ptr<LunBlockDevice> m_blocks;
  VolumeFileSystem m_fileSystem;

  mutable std::mutex m_mutex;
  bool m_present = true;
  WCHAR m_letter = 0;
  ShareAccess m_share;
  unsigned m_dataHandles = 0;
  const void* m_locker = nullptr;
  unsigned m_calls = 0;
  std::vector<std::weak_ptr<FileObject>> m_files;
};

}  // namespace platform
