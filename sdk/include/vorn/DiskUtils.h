// Taking a drive's volumes away from Windows while a service rewrites them:
// each volume locked and dismounted, its locked handle kept for the caller,
// and the process's current directory moved off the drive meanwhile.
#pragma once

#include <memory>
#include <windows.h>

namespace vorn {

class CDeviceHandle;
class CDiskUtilsImpl;
class IDeviceRecord;

// Lives for one operation of one thread; not thread-safe. The locks it takes
// are the system's volume locks: they end when the handle holding them is
// closed. Destruction closes the handles it still owns and moves the current
// directory back where a lock moved it from. Calls block on the drive
// (REQUEST SENSE) and the volume controls.
class CDiskUtils {
 public:
  // `keepOwnership`: the handles handed out stay this object's; otherwise
  // each handed-out handle becomes the caller's (to delete, which ends its
  // lock) and leaves this object.
  explicit CDiskUtils(bool keepOwnership);
  ~CDiskUtils();
  CDiskUtils(const CDiskUtils&) = delete;
  CDiskUtils& operator=(const CDiskUtils&) = delete;

  // Locks and dismounts every volume of the record's drive letters, A to Z;
  // with `removableOnly` CD-ROM letters are skipped. With `unlock` each
  // volume locked here is unlocked again after its dismount. False at the
  // first volume that fails (the walk stops there); true when all succeeded
  // or the drive has no letters. `record` outlives this object.
  bool umountDisk(IDeviceRecord& record, bool unlock, bool removableOnly);
  // The open handle of the first letter A..Z, of domain type `domainType`
  // (0: any); null when there is none.
  CDeviceHandle* getLockedVolumeHandle(DWORD domainType);
  // The open handle of the letter that `path` starts with ("e:" as "E:");
  // null for a null or empty path, a path not starting with a letter, or a
  // letter without an open handle.
  CDeviceHandle* getLockedVolumeHandleByLetter(LPCWSTR path);

 private:
  // Null only when it could not be made; every call then fails.
  std::unique_ptr<CDiskUtilsImpl> m_pImpl;
};

// The type of the drive of a root path as text: "REMOVABLE" (GetDriveTypeW
// DRIVE_REMOVABLE), "CDROM" (DRIVE_CDROM) or "UNKNOWN" (anything else, a
// null path included).
LPCWSTR GetDriveTypeName(LPCWSTR rootPath);
// The same for drive index `index` (0 = A, "%c:\"); "UNKNOWN" beyond Z.
LPCWSTR GetDriveTypeNameByIndex(int index);

}  // namespace vorn
