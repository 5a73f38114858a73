// A drive opened on one of its paths.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <windows.h>

namespace vorn {

class IDeviceRecord;

// A device record and one operating-system handle. On Windows Me the handle
// value is the drive's ASPI address instead: (SCSI target << 8) | host
// adapter. Not copyable (clone() opens a handle of its own), not
// thread-safe; blocking only as long as CreateFileW.
class CDeviceHandle {
 public:
  // Closed, domain type 0. `record` outlives the handle. `access` and `share`
  // are passed to CreateFileW.
  CDeviceHandle(IDeviceRecord* record, bool ownsHandle, DWORD access, DWORD share);
  // Closes the handle when it owns it.
  ~CDeviceHandle();
  CDeviceHandle(const CDeviceHandle&) = delete;
  CDeviceHandle& operator=(const CDeviceHandle&) = delete;

  // Stores `domainType` (0: the kind of the path's drive letter) and `path`
  // and opens it; a handle still open is closed first. A path that does not
  // open is logged and leaves the handle closed. Returns the handle.
  HANDLE open(const wchar_t* path, DWORD domainType);
  // Closes the handle and opens the path of the last open() again, with its
  // domain type (closed when there was none).
  HANDLE reopen();
  // The open handle, or the record's path of `domainType` and `index` (-1 its
  // default) opened.
  HANDLE openByType(DWORD domainType, int index);
  // For a path whose first character is one of the record's drive letters:
  // the open handle, or one opened on that letter. Any other path closes the
  // handle and answers INVALID_HANDLE_VALUE.
  HANDLE openByLetter(const wchar_t* path);
  void close();

  bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
  // The path of the last open, empty before any.
  const std::wstring& path() const { return m_path; }
  HANDLE handle() const { return m_handle; }
  IDeviceRecord* params() const { return m_pRecord; }
  DWORD getDomainType() const { return m_domainType; }
  DWORD getAccess() const { return m_access; }
  DWORD getShare() const { return m_share; }
  bool ownsHandle() const { return m_ownsHandle; }
  // The domain that sector access over the HID disk interface addresses
  // through this handle: the one set here, else the record's.
  BYTE sectorDomainIndex() const;
  void setSectorDomainIndex(BYTE index) { m_sectorDomain = index; }

  // A new closed handle on the same record with the same access, share and
  // ownership; opened on the record's default path when this one is open.
  std::unique_ptr<CDeviceHandle> clone() const;

 private:
  IDeviceRecord* m_pRecord;
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  DWORD m_access;
  DWORD m_share;
  bool m_ownsHandle;
  DWORD m_domainType = 0;
  std::wstring m_path;
  std::optional<BYTE> m_sectorDomain;
};

}  // namespace vorn
