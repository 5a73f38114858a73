// The platform family's cookie services (service type 8).
#pragma once

#include <memory>
#include <windows.h>

#include "storage/CookieImpl.h"

namespace vorn::q5 {

inline constexpr const wchar_t* HIDDEN_AREA_LOCK_PREFIX = L"__Q5_SDK_HIDDEN_AREA_LOCK__";

// Registered under MakeServiceName(8), locked by the Q5 prefix and the
// drive's serial number; copies are of the concrete class.
template <class Self>
class TCookieImplQ5 : public CCookieImpl {
 public:
  static constexpr WORD SERVICE_ID = 8;

  explicit TCookieImplQ5(WORD version) : CCookieImpl(MakeServiceName(SERVICE_ID), version, HIDDEN_AREA_LOCK_PREFIX) {}
  std::unique_ptr<CKAVAPI> clone() const override {
    return std::make_unique<Self>(static_cast<const Self&>(*this));
  }
};

// For versions 0 and 1 of the drive's service.
class CCookieImplQ5V1 : public TCookieImplQ5<CCookieImplQ5V1> {
 public:
  using TCookieImplQ5::TCookieImplQ5;
};

// For versions 2 and 3.
class CCookieImplQ5V2 : public TCookieImplQ5<CCookieImplQ5V2> {
 public:
  using TCookieImplQ5::TCookieImplQ5;
};

}  // namespace vorn::q5
