/*
 * Forwards the public utilities calls to the CUtilsImpl behind the service and answers
 * STATUS_NOT_SUPPORTED when there is none. The caller's flag word is turned into separate booleans
 * here, so the implementation does not see it.
 */
#include "vorn/q5/Utils.h"

#include "q5/UtilsImpl.h"
#include "vorn/DomainTypes.h"

namespace vorn::q5 {
namespace {

constexpr WORD REMOVABLE_ONLY = 0x10;

// Locking is the default: flags of 0 ask for a lock, and DISABLE_DEVICE_LOCK turns it off.
bool lockOf(WORD flags) { return (flags & DISABLE_DEVICE_LOCK) == 0; }

}  // namespace

CUtils::CUtils() : CService(SERVICE_TYPE) {}

CUtils::CUtils(CUFDImpl* device) : CService(SERVICE_TYPE, device) {}

STATUS CUtils::isWriteProtected(CDomainAddress& address, bool& isProtected) const {
  CUtilsImpl* utils = impl<CUtilsImpl>();
  return utils ? utils->isWriteProtected(address, isProtected) : STATUS_NOT_SUPPORTED;
}

STATUS CUtils::configureWriteProtection(CDomainAddress& address, bool enable, WORD flags) const {
  CUtilsImpl* utils = impl<CUtilsImpl>();
  return utils ? utils->configureWriteProtection(address, enable, lockOf(flags)) : STATUS_NOT_SUPPORTED;
}

STATUS CUtils::reconnect() const {
  CUtilsImpl* utils = impl<CUtilsImpl>();
  return utils ? utils->reconnect(true, true, nullptr) : STATUS_NOT_SUPPORTED;
}

STATUS CUtils::format(CDomainAddress& address, CFormatConfig& config, CProgressCallback* progress,
                      WORD flags) const {
  CUtilsImpl* utils = impl<CUtilsImpl>();
  // Formatting also needs privilege O; its absence gives the same status as a missing
  // implementation.
  if (!utils || !utils->isAdminMode()) return STATUS_NOT_SUPPORTED;
  return utils->format(address, config, progress, lockOf(flags), (flags & REMOVABLE_ONLY) != 0);
}

}  // namespace vorn::q5
