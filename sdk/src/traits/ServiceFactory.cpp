/*
 * Runs a maker and hands its object to the device; a null maker or a null result registers
 * nothing.
 */
#include "traits/ServiceFactory.h"

#include "core/KAVAPI.h"
#include "core/UFDImpl.h"

namespace vorn {

bool RegisterMadeService(CUFDImpl& device, ServiceMaker make, WORD version) {
  if (!make) return false;
  const std::unique_ptr<CKAVAPI> service = make(device, version);
  if (!service) return false;
  device.registerService(*service);
  return true;
}

}  // namespace vorn
