// Access to a drive's hidden-area pages, the older family's way, and the
// base of every family's access object.
#pragma once

#include <windows.h>

namespace vorn {

class CDeviceHandle;
class CUFDImpl;

inline constexpr DWORD HA_PAGE_SIZE = 512;
inline constexpr DWORD HA_DATA_AREA_SIZE = 508;
inline constexpr DWORD HA_INDEX_PAGE_TYPE = 3;

// How one family moves 512-byte pages (the 4-byte type word, then the data
// area) and what it expects of its area. Each page operation sends one
// command on the given open handle and blocks for it; true on success. Not
// thread-safe: the cookie service's named mutex serialises its use. The two
// cached fields belong to the page manager, which fills them on first need;
// the access object never does.
class CHAUtils {
 public:
  static constexpr DWORD KAV_DATA_PAGE_TYPE = 2;

  CHAUtils() = default;
  virtual ~CHAUtils();
  CHAUtils(const CHAUtils&) = delete;
  CHAUtils& operator=(const CHAUtils&) = delete;

  // The type word of this family's data pages.
  virtual DWORD getDataPageType() const;
  virtual bool writePage(CDeviceHandle& handle, BYTE* page, WORD number);
  // `type` travels with the read.
  virtual bool readPage(CDeviceHandle& handle, BYTE* page, DWORD type, WORD number);
  // Pages that only this SDK may touch; the older family has no other kind.
  virtual bool writeProtectedPage(CDeviceHandle& handle, BYTE* page, WORD number);
  virtual bool readProtectedPage(CDeviceHandle& handle, BYTE* page, DWORD type, WORD number);
  // Pages of the area, index page included: by the firmware version, 15
  // below 3.0, 31 below 4.3, else 250.
  virtual DWORD getPageCount(CUFDImpl& device);
  // The format version the area must have: 2.
  virtual int getFormatVersion(CUFDImpl& device);

  DWORD cachedPageCount = 0;    // 0: not determined yet
  int cachedFormatVersion = -1;  // -1: not determined yet
};

}  // namespace vorn
