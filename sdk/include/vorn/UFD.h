// The public handle of one drive.
#pragma once

#include <windows.h>

#include "vorn/PathInfoVector.h"
#include "vorn/Status.h"

namespace vorn {

class CUFDImpl;

// A copyable value around the SDK's device object, which the SDK owns and
// keeps until the last SDK::fini; a handle of a drive that left answers from
// the drive's last record, and what needs the drive then fails. An empty
// handle answers STATUS_DEVICE_NOT_CONNECTED from every method but
// getVendorType. Methods that reach the drive block for the commands they
// send.
class CUFD {
 public:
  CUFD() = default;
  explicit CUFD(CUFDImpl* impl) : m_pImpl(impl) {}

  // The drive's capacity in bytes; 200 when it cannot be read.
  STATUS getCapacity(ULONGLONG& capacity) const;
  // The serial number into `buffer` of `length` characters; `length`
  // receives the needed length (text + 1). 100 for no buffer or length 0
  // (length unchanged), 500 when it is short.
  STATUS getSerialNumber(LPWSTR buffer, DWORD& length) const;
  // The firmware version's text, with the same buffer rules (105 when the
  // version has no text).
  STATUS getVersion(LPWSTR buffer, DWORD& length) const;
  // The drive roots, each followed by a zero, and a final zero ("E:\", 0,
  // "F:\", 0, 0); `length` receives the needed length, 4 per letter + 1. 500
  // when `length` is short (also for a null buffer), 100 for a null buffer,
  // 103 for a drive without letters.
  STATUS getPathStrings(LPWSTR buffer, DWORD& length) const;
  // Appends each drive root with its drive type (1 removable, 2 CD-ROM, 0 other).
  STATUS getPathInfo(CPathInfoVector& info) const;
  // -1 while unknown.
  STATUS getVendorID(LONG& id) const;
  STATUS getProductID(LONG& id) const;
  // "Q5", "KAV" or "ANY Device"; null for an empty handle or an unknown family.
  LPCWSTR getVendorType() const;
  // 1 full speed, 2 high speed, 0 other; 200 when the USB tree cannot be walked.
  STATUS getUSBSpeed(DWORD& speed) const;

  // The device object, null for an empty handle.
  CUFDImpl* getImpl() const { return m_pImpl; }

  // The same device object (two empty handles are equal).
  friend bool operator==(const CUFD& a, const CUFD& b) { return a.m_pImpl == b.m_pImpl; }

 private:
  CUFDImpl* m_pImpl = nullptr;
};

}  // namespace vorn
