/*
 * Answers the utilities these drives lack with fixed failures that send nothing to the drive. The
 * exception is pulse, which hands a disable-and-enable strategy to the shared reconnections
 * manager.
 */
#include "any/UtilsImpl.h"

#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "reconnect/KAVReconnectStrategies.h"
#include "reconnect/TransparentReconnectionsManager.h"
#include "transport/DeviceHandle.h"

namespace vorn::any {

namespace {
constexpr LONG DISABLE_ENABLE_TIMEOUT_S = 40;
}  // namespace

std::unique_ptr<CKAVAPI> CUtilsImpl::clone() const { return std::make_unique<CUtilsImpl>(*this); }

STATUS CUtilsImpl::isWriteProtected(bool& isProtected) {
  // Set although the call fails, so the caller does not read an uninitialised flag.
  isProtected = false;
  return STATUS_NOT_SUPPORTED;
}

bool CUtilsImpl::reconnect(bool, bool, CStatusCallback*) { return false; }

// RegisterDisableEnableReconnect.
bool CUtilsImpl::pulse(CDeviceHandle& handle) {
  // An open handle can make Windows refuse to disable a device node, so it is closed before the
  // strategy is registered.
  handle.close();
  auto strategy = std::make_unique<CTransparentReconnectDisableEnableAnyDevice>(
      nullptr, *getDevice(), DISABLE_ENABLE_TIMEOUT_S, false, true, nullptr, nullptr);
  return TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().Register(std::move(strategy),
                                                                                   getDevice()->serialNumber(), true);
}

STATUS CUtilsImpl::getDeviceInfoGated(CKAVDeviceInfo&) { return STATUS_NOT_SUPPORTED; }

STATUS CUtilsImpl::getHwConfigGated(DWORD&) { return STATUS_NOT_SUPPORTED; }

STATUS CUtilsImpl::unsupported(DWORD, DWORD, DWORD, DWORD) { return STATUS_NOT_SUPPORTED; }

}  // namespace vorn::any
