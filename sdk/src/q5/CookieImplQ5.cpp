/*
 * Copies each of the two cookie implementations as its own concrete class, so a clone keeps its
 * version's type.
 */
#include "q5/CookieImplQ5.h"

namespace vorn::q5 {

CCookieImplQ5V1::~CCookieImplQ5V1() = default;

std::unique_ptr<CKAVAPI> CCookieImplQ5V1::clone() const { return std::make_unique<CCookieImplQ5V1>(*this); }

CCookieImplQ5V2::~CCookieImplQ5V2() = default;

std::unique_ptr<CKAVAPI> CCookieImplQ5V2::clone() const { return std::make_unique<CCookieImplQ5V2>(*this); }

}  // namespace vorn::q5
