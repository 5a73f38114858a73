// The older family's deposit ("Deposit API"): a password-protected secure
// partition that shares the drive's removable flash with a public one, and
// the marker of its extension ("Deposit Extension API").
#pragma once

#include <memory>
#include <windows.h>

#include "core/KAVAPI.h"
#include "vorn/DepositConfig.h"
#include "vorn/FormatConfig.h"
#include "vorn/ProgressCallback.h"
#include "vorn/Status.h"
#include "vorn/StatusCallback.h"

namespace vorn {

class CDeviceHandle;

namespace kav {

// The drive holds the state (deposit or none, which side shows); the
// service has none of its own. An operation that is not given a handle
// opens its own (read and write, shared) on the drive's default path and
// closes it again; one that does not open gives 200. Calls block on the
// drive's commands, reconnects and formats; the caller runs one deposit
// operation per drive at a time. Sizes are 64-bit byte counts; a count past
// the drive's 32-bit fields is 100. Passwords and hints never reach the log.
class CDepositImpl : public CKAVAPI {
 public:
  static constexpr const char* NAME = "Deposit API";
  static constexpr const char* HINT_SECTION = "KAV_SDK_DEPOSIT_API_HINT_SECTION";
  static constexpr const char* HINT_ENTRY = "KAV_SDK_DEPOSIT_API_HINT_ENTRY";
  // The hint's 8-bit bytes, without the terminator; getHint's buffer holds
  // one more character.
  static constexpr DWORD HINT_LEN = 33;

  explicit CDepositImpl(CUFDImpl* device = nullptr) : CKAVAPI(NAME, device) {}

  std::unique_ptr<CKAVAPI> clone() const override;

  // Firmware at least "2.5" / "3.0"; always 0.
  virtual STATUS isVersion25OrLater(bool& later);
  virtual STATUS isVersion30OrLater(bool& later);
  // The hint into `hint` (HINT_LEN + 1 characters): 100 for null, 104
  // without the cookie service, 106 when it does not convert, else the
  // cookie service's read.
  virtual STATUS getHint(LPWSTR hint);
  // The public side's and the deposit's bytes.
  virtual STATUS getDepositSizes(ULONGLONG& publicSize, ULONGLONG& depositSize);
  // Generation 4: one deposit unit, rounded; 5: the geometry's minimum;
  // others 921600, rounded.
  virtual STATUS getMinDepositSize(ULONGLONG& size);
  // 501 below generation 5, else the geometry's maximum.
  virtual STATUS getMaxDepositSize(ULONGLONG& size);
  virtual STATUS isLoggedIn(CDeviceHandle& handle, bool& loggedIn);
  virtual STATUS isLoggedIn(bool& loggedIn);
  virtual STATUS isConfigured(CDeviceHandle& handle, bool& configured);
  virtual STATUS isConfigured(bool& configured);
  // The size the drive would make of `size` (0 for 0): rounded to whole
  // units below generation 5, asked of the drive from it (100 above the
  // maximum).
  virtual STATUS getValidDepositSize(ULONGLONG size, ULONGLONG& valid);
  // Creates, resizes (size given) or removes (size 0) the deposit of a
  // "REMOVABLE" record, formats the secure side (with the safe-area label)
  // and the public side (with the public one), stores the hint and ends with
  // the public side showing. `status` (may be null) hears exactly one
  // completion, onDone 0 or onError with the result. 100 for another type,
  // 104 without the utilities service, 302 write protected, 202 when the
  // volumes cannot be locked, 101 logged in, 102 removing in "CD & Secure"
  // mode, 106 a password that does not convert, 200 the drive, 203 a
  // reconnect or format of the public side, 204 the hint (the deposit is
  // made), 206 the twins session, or the secure side's format status.
  virtual STATUS configure(CDepositConfig* config, CProgressCallback* progress, CStatusCallback* status, bool lock);
  // The same on a thread of its own, on copies of this service and of the
  // record (wiped when done): 0 once started, 100 without a status callback,
  // 104 when no thread starts. The caller may free the record at once.
  virtual STATUS configureAsync(CDepositConfig* config, CProgressCallback* progress, CStatusCallback* status,
                                bool lock);
  // configure with an empty record of size 0.
  virtual STATUS remove(CProgressCallback* progress, CStatusCallback* status, bool lock);
  virtual STATUS removeAsync(CProgressCallback* progress, CStatusCallback* status, bool lock);
  // Logs in to the deposit: 101 without one, 0 at once when logged in
  // already, 106, 200 (a wrong password included); on success the other SDK
  // processes hear notice 5.
  virtual STATUS enterSafePartition(LPCWSTR password, bool lock);
  // Back to the public side: 0 at once when not logged in; notice 6.
  virtual STATUS exitSafePartition(bool lock);
  // Stores the hint (at most HINT_LEN bytes in the 8-bit form) when a
  // deposit exists or `force`: 100 null or too long, 104 without the cookie
  // service or when the drive does not answer, 106, 101 no deposit, else
  // the cookie service's write.
  virtual STATUS setHint(LPCWSTR hint, bool force);
  // The drive's geometry: the deposit's maximum and minimum.
  virtual STATUS getGeometryMaxSize(ULONGLONG& size);
  virtual STATUS getGeometryMinSize(ULONGLONG& size);
  // The unit count nearest above `size` that the drive can lay out beside a
  // public side, and the unit in sectors: 100 above the drive's removable
  // flash, 200 for a unit of 0 or no layout in ten tries.
  virtual STATUS findDepositUnits(CDeviceHandle& handle, ULONGLONG size, DWORD& units, DWORD& unit);
  // Generation 5: the drive's valid size (100 above the maximum).
  virtual STATUS calcValidDepositSize(ULONGLONG size, ULONGLONG& valid);
  // Below generation 5: whole units of the deposit layout (100 when that is 0).
  virtual STATUS roundDepositSize(ULONGLONG size, ULONGLONG& rounded);
  // Some i from 1 to 63 divides count << shift with a quotient below 1023.
  virtual bool isValidGeometry(DWORD count, DWORD shift);
  // DepositConfigure with the record's units and password, in the twins
  // session where the drive wants it: 200 for a unit of 0, 100 past 32 bits,
  // 106, or ExecuteInTwinsSession's.
  virtual STATUS sendDepositConfigure(CDeviceHandle& handle, const CDepositConfig& config, CUFDImpl& device);
  // FAT formats of the public side (0 at once in "CD & Secure" mode; 203 on
  // failure) and of the secure side (104 without FAT services, else the
  // formatter's), with progress 50-100 and 0-49 (0-100 in that mode).
  virtual STATUS formatPublicArea(DWORD mask, CDeviceHandle& handle, CFormatConfigFat& config,
                                  CProgressCallback* progress);
  virtual STATUS formatSafeArea(DWORD mask, CDeviceHandle& handle, CFormatConfigFat& config,
                                CProgressCallback* progress);
  // To the deposit with the 16-byte converted password, to the public side
  // with none.
  virtual STATUS switchDeposit(CDeviceHandle& handle, const BYTE* password, CUFDImpl& device);
  // configure; a null record: onError 100, 100.
  virtual STATUS configureGuarded(CDepositConfig* config, CProgressCallback* progress, CStatusCallback* status,
                                  bool lock);

 protected:
  std::unique_ptr<CDeviceHandle> ownHandle() const;

 private:
  STATUS switchSide(LPCWSTR password, bool lock, bool enter);
};

// Marks that the drive has the deposit's extension; nothing else.
class CDepositExtImpl : public CKAVAPI {
 public:
  static constexpr const char* NAME = "Deposit Extension API";

  explicit CDepositExtImpl(CUFDImpl* device = nullptr) : CKAVAPI(NAME, device) {}

  std::unique_ptr<CKAVAPI> clone() const override;
};

}  // namespace kav
}  // namespace vorn
