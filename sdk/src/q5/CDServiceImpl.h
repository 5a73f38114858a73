// The platform family's CD image service (service id 6).
#pragma once

#include <istream>
#include <memory>
#include <windows.h>

#include "core/ServiceImpl.h"
#include "vorn/DomainAddress.h"
#include "vorn/DomainsContainer.h"
#include "vorn/ProgressCallback.h"

namespace vorn {
class CDeviceHandle;
}

namespace vorn::q5 {

// The service's CD record: the first 12 service-specific bytes of service 6,
// field by field (16-bit values little-endian). Their meaning is the drive's.
struct CQ5CDInfo {
  WORD value1 = 0;
  WORD value2 = 0;
  WORD value3 = 0;
  BYTE byte1 = 0;
  BYTE byte2 = 0;
  BYTE bytes[4] = {};
};

// Writes ISO images into the drive's CD domain, one 2048-byte block per
// command, locks and unlocks the CD domain with an owner's public key and
// reports its size. A locked CD domain takes its commands only inside the
// CD-owners secure session, which the caller opens through the
// secure-session service; this service never opens one.
//
// Stateless apart from the blocks per command (1); any thread may call, and
// each call opens its own handle. Calls block on the drive's commands; the
// image write runs on the caller's thread and reports progress there.
// Statuses: 100 empty path, unreadable or empty image, a memory image not a
// multiple of 2048 bytes, a last chunk shorter than 2048 bytes (the blocks
// before it stay written), a CD domain smaller than the image, a missing key
// part; 101 lock of a locked or unlock of an unlocked CD domain; 104 no
// service-discovery or configuration service (getCDInfo, getCDDomains,
// getCDDomainSize); 105 no configuration service (burnImage, isCDLocked);
// 107, 108 the address is not a CD domain of the drive; 200 handle, command
// or flag read failed; 208 a locked CD domain without the CD-owners session;
// 210 a CD record that is not 12 bytes; 502 no privilege O (burnImage).
class CCDServiceImpl : public CServiceImpl {
 public:
  static constexpr WORD SERVICE_ID = 6;
  static constexpr DWORD CD_RECORD_LENGTH = 12;
  static constexpr DWORD KEY_PART_LENGTH = 64;

  explicit CCDServiceImpl(WORD version, CUFDImpl* device = nullptr);

  std::unique_ptr<CKAVAPI> clone() const override;

  virtual STATUS getCDInfo(CQ5CDInfo& info);
  // The CD domains with their mount points.
  virtual STATUS getCDDomains(CDomainsContainer& domains);
  // Locks the CD domain to the owner key (KEY_PART_LENGTH bytes each, least
  // significant first); sent plainly.
  virtual STATUS lockCD(CDomainAddress& address, const BYTE* modulus, const BYTE* exponent);
  // Runs in the CD-owners session (208 without it).
  virtual STATUS unlockCD(CDomainAddress& address);
  // The CD domain's size in bytes (0 on failure).
  virtual STATUS getCDDomainSize(CDomainAddress& address, ULONGLONG& size);
  // Writes the whole of `image` (read from its start wherever it stands)
  // into the CD domain from block 0; progress is the share written,
  // 100 after the last block. Nothing is read back.
  virtual STATUS burnImage(CDomainAddress& address, std::istream& image, CProgressCallback* progress);
  virtual STATUS burnImage(CDomainAddress& address, LPCWSTR imagePath, CProgressCallback* progress);
  // Copies the caller's bytes once.
  virtual STATUS burnImage(CDomainAddress& address, const BYTE* image, DWORD length, CProgressCallback* progress);

  // Bit 3 of the domain's flags, on an own handle.
  STATUS isCDLocked(CDomainAddress& address, bool& locked);

 private:
  STATUS writeImage(CDomainAddress& address, BYTE index, CDeviceHandle& handle, std::istream& image, bool locked,
                    ULONGLONG size, CProgressCallback* progress);

  DWORD m_blocksPerCommand = 1;
};

}  // namespace vorn::q5
