// The older family's CD service ("CD API"): the configuration mode and CD
// size, CD images, and the vendor key that guards them.
#pragma once

#include <istream>
#include <memory>
#include <windows.h>

#include "core/KAVAPI.h"
#include "vorn/Status.h"
#include "vorn/StatusCallback.h"

namespace vorn {

class CDeviceHandle;
class CKAVGetConfigurationCommand;
class CSCSIWriteBufferCommand;

namespace kav {

// Key 1 and key 2 are the caller's vendor key pair: key 1 the 64-byte host
// modulus (least significant byte first; SetVendorKey stores it on the
// drive), key 2 the 160-byte CRT private key (p, q, u, dp, dq, 32 bytes
// each). Once the drive has a vendor key, reconfiguring and writing the CD
// run inside a vendor secure session opened with them. The session key of
// burnImage, prepareBlock and encryptBlockWithK2 is such a session's secret
// (its first 16 bytes key AES-128).
//
// No state of its own: operations open their own handle (read and write,
// shared) on the drive's default path unless given one. Calls block on the
// drive's commands and the reconnect; the caller runs one operation per
// drive at a time. Sizes are 64-bit byte counts; a sector count past the
// drive's 32-bit fields is 100. Keys are copied by the asynchronous forms
// and wiped after use; they never reach the log.
class CCDImpl : public CKAVAPI {
 public:
  static constexpr const char* NAME = "CD API";
  static constexpr DWORD VENDOR_KEY_SIZE = 64;
  static constexpr DWORD PRIVATE_KEY_SIZE = 160;
  static constexpr DWORD CD_BLOCK = 2048;
  static constexpr DWORD TRACK_SECTOR = 2352;

  explicit CCDImpl(CUFDImpl* device = nullptr) : CKAVAPI(NAME, device) {}

  std::unique_ptr<CKAVAPI> clone() const override;

  // A mode other than removable only; 200 when the drive does not answer.
  virtual STATUS isCDConfigured(bool& configured);
  // The CD sectors for an image of `size` bytes sized as the public side of
  // a deposit layout on the drive's capacity: 100 when it does not fit
  // (`sectors` all ones, or 0), 200 for a rounding shift above 31 or a
  // failed query.
  virtual STATUS calcCDSectorsLegacy(CDeviceHandle& handle, const CKAVGetConfigurationCommand& reply,
                                     ULONGLONG size, ULONGLONG& sectors);
  // The CD size the drive takes for an image of `size` bytes: by the legacy
  // layout below generation 5, asked of the drive from it.
  virtual STATUS getValidCDSize(ULONGLONG size, ULONGLONG& valid);
  // Sets the mode (with a deposit: 1, else 2; removable only for 0 sectors)
  // and the CD size. `status` (may be null) hears exactly one completion:
  // onDone 1 when the drive has them already (return 1), onDone 0 after the
  // change and its reconnect, else onError. 100 past 32 bits, 200 the drive
  // or the vendor session, 302 write protected, 102 not permitted, 300 when
  // the drive does not come back. The old image is wiped once the change is
  // allowed (a failed wipe is logged only).
  virtual STATUS configure(CDeviceHandle& handle, ULONGLONG sectors, bool withDeposit, bool cdProtected,
                           const BYTE* key1, const BYTE* key2, CStatusCallback* status);
  // configure on an own handle for `size` bytes; 100 for a protected CD
  // without both keys, 200 when the configuration cannot be read.
  virtual STATUS configureCD(ULONGLONG size, bool withDeposit, const BYTE* key1, const BYTE* key2,
                             CStatusCallback* status);
  // The asynchronous forms: on a thread of their own, on copies of this
  // service and of the keys, password and hint; 0 once started, 100 without
  // a status callback, 104 when no thread starts.
  virtual STATUS configureCDAsync(ULONGLONG size, bool withDeposit, const BYTE* key1, const BYTE* key2,
                                  CStatusCallback* status);
  // Mode 1 with a deposit of `password` and `hint` spanning the removable
  // flash; size 0 removes the CD. 104 without the deposit or utilities
  // service, else configureCD's or the deposit's result.
  virtual STATUS configureCDWithDeposit(ULONGLONG size, const BYTE* key1, const BYTE* key2, CStatusCallback* status,
                                        LPCWSTR password, LPCWSTR hint);
  virtual STATUS configureCDWithDepositAsync(ULONGLONG size, const BYTE* key1, const BYTE* key2,
                                             CStatusCallback* status, LPCWSTR password, LPCWSTR hint);
  // configureCD with size 0 and no deposit.
  virtual STATUS removeCD(const BYTE* key1, const BYTE* key2, CStatusCallback* status);
  virtual STATUS removeCDAsync(const BYTE* key1, const BYTE* key2, CStatusCallback* status);
  // Stores the 64-byte vendor key: 100 null, 101 no CD or a key set already,
  // 200 the drive.
  virtual STATUS setVendorKey(const BYTE* key);
  // Clears it inside the vendor session: 100 a null key, 101 none set, 200
  // the drive or a session that does not open.
  virtual STATUS clearVendorKey(const BYTE* key1, const BYTE* key2);
  // The root ("F:\") of the drive's first CD-ROM letter: 103 without one,
  // 500 with the needed length for a short buffer.
  virtual STATUS getCDPath(LPWSTR path, DWORD& length);
  // The CD's bytes; 101 (with the size) in removable-only mode.
  virtual STATUS getCDSize(ULONGLONG& size);
  // The geometry's CD minimum and maximum; 501 below generation 5.
  virtual STATUS getCDGeometryWord3(ULONGLONG& size);
  virtual STATUS getCDGeometryWord4(ULONGLONG& size);
  // One raw 2352-byte CD sector (its header holds its address) from the
  // stream (500 when shorter) or memory (100 for null); every sector of a
  // file (100 for an empty or unopened path or a partial last sector, 500
  // for a file shorter than one): 0 or 200.
  virtual STATUS writeCDTrack(std::istream& stream);
  virtual STATUS writeCDTrackFile(LPCWSTR path);
  virtual STATUS writeCDTrackBuffer(const BYTE* data);
  // Writes the stream in 2048-byte blocks from block 0, each prepared with
  // `key` (none: plain); 100 for a final partial block (nothing of it
  // written), 200 the drive.
  virtual STATUS burnImage(CDeviceHandle& handle, std::istream& stream, const BYTE* key);
  // burnImage on an own handle, inside the vendor session on a protected CD
  // (100 without both keys, 200 when it does not open).
  virtual STATUS burnImageVendor(std::istream& stream, const BYTE* key1, const BYTE* key2);
  virtual STATUS burnImageFile(LPCWSTR path, const BYTE* key1, const BYTE* key2);
  // 100 for null or a length that is not whole blocks.
  virtual STATUS burnImageBuffer(const BYTE* data, DWORD length, const BYTE* key1, const BYTE* key2);
  virtual STATUS readCDGeometryWord3(ULONGLONG& size);
  virtual STATUS readCDGeometryWord4(ULONGLONG& size);
  // No key: nothing. Below generation 5 the block is enciphered under the
  // key, from it by encryptBlockWithK2.
  virtual STATUS prepareBlock(CDeviceHandle& handle, const BYTE* key, CSCSIWriteBufferCommand& command);
  virtual STATUS isCdProtected(CDeviceHandle& handle, bool& cdProtected);
  // The drive's rounding of the image's sectors: 100 (size 0) when the
  // request does not fit its geometry.
  virtual STATUS findRoundCDSizeByFW(ULONGLONG size, ULONGLONG& rounded);
  virtual STATUS calcCDSizeLegacy(ULONGLONG size, ULONGLONG& rounded);
  // K2 (the drive's, deciphered under `key`) enciphers the block, `key`
  // then deciphers it: D_key(E_K2(block)).
  virtual STATUS encryptBlockWithK2(CDeviceHandle& handle, CSCSIWriteBufferCommand& command, const BYTE* key);
  // configureCD; a null status callback is reported by the consistency check.
  virtual STATUS configureCDGuarded(ULONGLONG size, bool withDeposit, const BYTE* key1, const BYTE* key2,
                                    CStatusCallback* status);

 protected:
  std::unique_ptr<CDeviceHandle> ownHandle() const;
  // The drive's reconnect after a mode change, 60 s, blocking; true when it came back.
  bool RegisterSetCDReconnect();
};

}  // namespace kav
}  // namespace vorn
