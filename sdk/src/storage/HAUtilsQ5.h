// Access to the platform family's hidden-area pages.
#pragma once

#include <array>
#include <memory>
#include <windows.h>

#include "storage/HAUtils.h"
#include "vorn/Service.h"

namespace vorn {

// A 7-byte page password, wiped when it goes.
class CHAPagePassword {
 public:
  static constexpr std::size_t SIZE = 7;

  explicit CHAPagePassword(const char (&text)[SIZE + 1]);
  ~CHAPagePassword();
  CHAPagePassword(const CHAPagePassword& other) = default;
  CHAPagePassword& operator=(const CHAPagePassword&) = delete;

  const BYTE* data() const { return m_bytes.data(); }

 private:
  std::array<BYTE, SIZE> m_bytes{};
};

// Q5 drives: plain pages (0x60, 0x61), protected pages (0x62, 0x63) under
// the SDK's two page passwords, and the page count and format version from
// the drive's hidden-area service (type 8).
class CHAUtilsQ5 : public CHAUtils {
 public:
  static constexpr DWORD Q5_DATA_PAGE_TYPE = 0;

  // The facade of the drive's hidden-area service, used for its version and
  // its record's fields.
  class CHASrv : public CService {
   public:
    static constexpr WORD SERVICE_TYPE = 8;
    explicit CHASrv(CUFDImpl& device) : CService(SERVICE_TYPE, &device) {}
  };

  CHAUtilsQ5();
  ~CHAUtilsQ5() override;

  // The passwords of protected pages: the SDK's settings "HAWritePassword"
  // and "HAReadPassword" (7 printable ASCII characters), else the built-in
  // values. Both are also what a version-3 area is given as its passwords.
  static CHAPagePassword writePassword();
  static CHAPagePassword readPassword();

  DWORD getDataPageType() const override;
  bool writePage(CDeviceHandle& handle, BYTE* page, WORD number) override;
  bool readPage(CDeviceHandle& handle, BYTE* page, DWORD type, WORD number) override;
  bool writeProtectedPage(CDeviceHandle& handle, BYTE* page, WORD number) override;
  // The type is not sent; `page` is only written on success.
  bool readProtectedPage(CDeviceHandle& handle, BYTE* page, DWORD type, WORD number) override;
  // The service record's 16-bit count less one (the SDK leaves the last
  // page alone); 0 when the service cannot be asked or counts 0 or 1 pages.
  // Asks the drive at every call.
  DWORD getPageCount(CUFDImpl& device) override;
  // Service versions 0 to 2 give 2 (as does a service that cannot be asked,
  // read as version 0), 3 gives 3, later versions 0.
  int getFormatVersion(CUFDImpl& device) override;

 private:
  CHASrv& service(CUFDImpl& device);

  std::unique_ptr<CHASrv> m_pService;
  BYTE m_spare = 0;  // the record's third byte, kept and not used
  WORD m_serviceVersion = 0;
};

}  // namespace vorn
