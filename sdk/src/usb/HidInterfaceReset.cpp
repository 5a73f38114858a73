/*
 * Holds the drive's mutex, when the manager returns one, around a tree walk whose visitor sends
 * the reset. The walk's result is dropped, so callers learn of no failure.
 */
#include "usb/HidInterfaceReset.h"

#include <memory>
#include <optional>

#include "core/NamedMutexLock.h"
#include "core/SimpleSingleton.h"
#include "transport/HIDHandleMgr.h"
#include "usb/Q5ValidationVisitor.h"

namespace vorn::usb {

void ResetQ5HidInterface(const std::wstring& serialNumber) {
  const std::shared_ptr<CNamedMutex> mutex =
      TSimpleSingleton<CHIDHandleMgr, 1>::instance().getHIDMutex(serialNumber.c_str());
  std::optional<CNamedMutexLock> lock;
  if (mutex) lock.emplace(*mutex);
  CQ5HidResetCommandVisitor visitor(serialNumber);
  CDeviceTreeVisit().Visit(visitor);
}

}  // namespace vorn::usb
