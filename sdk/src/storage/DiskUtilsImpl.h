// The volume slots behind CDiskUtils: one per drive letter, each a locked
// volume handle and the current directory its lock moved away.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <windows.h>

#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;
class IDeviceRecord;

// Not thread-safe (CDiskUtils's contract). Slot indexes are drive-letter
// numbers, 0 for A; an index of LENGTH or more fails the consistency check
// and is refused. Volume controls go to the system on the NT family only;
// elsewhere each counts as done.
class CDiskUtilsImpl {
 public:
  static constexpr DWORD LENGTH = 26;

  // `keepOwnership`: see CDiskUtils.
  explicit CDiskUtilsImpl(bool keepOwnership);
  // Closes the handles in the slots, then moves the current directory back
  // to any a lock moved away from.
  ~CDiskUtilsImpl();
  CDiskUtilsImpl(const CDiskUtilsImpl&) = delete;
  CDiskUtilsImpl& operator=(const CDiskUtilsImpl&) = delete;

  // Locks drive letter `nIndex` of `record` and answers its handle, opened
  // for `domainType` (0: the letter's kind). A current directory on that
  // letter moves to the Windows directory first. A slot locked already
  // answers its handle; one unlocked since is locked again. `status`: 0;
  // 104 no handle could be made; 202 the volume did not open or lock (the
  // slot is emptied, the current directory moved back; null is answered).
  CDeviceHandle* lockVolume(STATUS& status, DWORD nIndex, IDeviceRecord& record, DWORD domainType);
  // Unlocks slot `nIndex` and reopens its handle unlocked (true), then moves
  // the current directory back where this slot's lock took it from. False
  // for an empty or unlocked slot, or when the system refuses the unlock.
  bool unlockVolume(DWORD nIndex);
  // Dismounts letter `nIndex`, locking it first when its slot is empty. A
  // removable volume is dismounted only when the drive answers ready. With
  // `unlock` (and always for a CD-ROM volume before Windows XP) a lock taken
  // here is released after a successful dismount.
  bool umountVolume(DWORD nIndex, IDeviceRecord& record, bool unlock);
  // CDiskUtils::umountDisk.
  bool umountDisk(IDeviceRecord& record, bool unlock, bool removableOnly);

  // CDiskUtils's getters.
  CDeviceHandle* getLockedVolumeHandle(DWORD domainType);
  CDeviceHandle* getLockedVolumeHandleByLetter(LPCWSTR path);

 private:
  struct Slot {
    std::unique_ptr<CDeviceHandle> handle;
    bool locked = false;
    // Where a lock moved the current directory from; empty for none.
    std::wstring savedDirectory;
  };

  // The slot's handle, or, without the keep flag, the handle taken out of it.
  CDeviceHandle* handOut(Slot& slot);
  // Locks the slot's open handle: true when it is locked afterwards.
  static bool lockHandle(Slot& slot);

  const bool m_keepOwnership;
  std::array<Slot, LENGTH> m_slots;
};

}  // namespace vorn
