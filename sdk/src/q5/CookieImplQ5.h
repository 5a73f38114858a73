// The platform family's cookie services (service type 8).
#pragma once

#include <memory>
#include <windows.h>

#include "storage/CookieImpl.h"

namespace vorn::q5 {

inline constexpr const wchar_t* HIDDEN_AREA_LOCK_PREFIX = L"__Q5_SDK_HIDDEN_AREA_LOCK__";

// Registered under MakeServiceName(8), locked by the Q5 prefix and the
// drive's serial number. Versions 0 and 1 of the drive's service.
class CCookieImplQ5V1 : public CCookieImpl {
 public:
  static constexpr WORD SERVICE_ID = 8;

  explicit CCookieImplQ5V1(WORD version)
      : CCookieImpl(MakeServiceName(SERVICE_ID), version, HIDDEN_AREA_LOCK_PREFIX) {}
  ~CCookieImplQ5V1() override;
  std::unique_ptr<CKAVAPI> clone() const override;
};

// Versions 2 and 3.
class CCookieImplQ5V2 : public CCookieImpl {
 public:
  static constexpr WORD SERVICE_ID = 8;

  explicit CCookieImplQ5V2(WORD version)
      : CCookieImpl(MakeServiceName(SERVICE_ID), version, HIDDEN_AREA_LOCK_PREFIX) {}
  ~CCookieImplQ5V2() override;
  std::unique_ptr<CKAVAPI> clone() const override;
};

}  // namespace vorn::q5
