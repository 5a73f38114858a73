// The older family's cookie service ("Cookie API") with its encrypted tokens.
#pragma once

#include <memory>
#include <windows.h>

#include "storage/CookieImpl.h"

namespace vorn::kav {

inline constexpr const wchar_t* COOKIE_LOCK_PREFIX = L"__KAV_SDK_COOKIE_IMPL_LOCK__";

// The hidden area's entries as CCookieImpl keeps them, locked by the KAV
// prefix and the serial number, and tokens: 63 bytes of the caller's kept
// enciphered under the serial (CEncTokenCipher) on a whole page listed with
// the token's id. The token page's own read and write are not supported,
// so a write ends 501 once a page is found (400 when none is, 200 when the
// area cannot be read) and sets no index entry, a verify finds nothing
// (401), and a delete only flushes. Threads, blocking and the other
// statuses as CCookieImpl; 100 for a null token.
class CCookieImplKav : public CCookieImpl {
 public:
  static constexpr const char* NAME = "Cookie API";
  static constexpr DWORD TOKEN_SIZE = 63;

  CCookieImplKav() : CCookieImpl(NAME, 0, COOKIE_LOCK_PREFIX) {}

  std::unique_ptr<CKAVAPI> clone() const override;

  // 501 below firmware "3.0", without a command to the drive.
  virtual STATUS writeEncToken(const BYTE* token, DWORD id);
  // 0 when `token`'s first 48 bytes are those stored under `id`, 201 when
  // they differ, 401 when no token has that id; 501 below firmware "3.0".
  virtual STATUS verifyEncToken(const BYTE* token, DWORD id);
  // Frees the token's page for reuse (listed with id 0); any firmware.
  virtual STATUS delEncToken(DWORD id);
  virtual STATUS doWriteEncToken(const BYTE* token, DWORD id);
  virtual STATUS doVerifyEncToken(const BYTE* token, DWORD id);

 private:
  bool tokensSupported() const;
};

}  // namespace vorn::kav
