// Looking up a drive's service implementation by its class.
#pragma once

#include "core/ServiceImpl.h"
#include "core/UFDImpl.h"

namespace vorn {

// The implementation of `Service` (by its SERVICE_ID) registered on
// `device`, or null (also without a device).
template <class Service>
Service* ServiceOf(CUFDImpl* device) {
  if (!device) return nullptr;
  return dynamic_cast<Service*>(device->queryService(MakeServiceName(Service::SERVICE_ID)));
}

}  // namespace vorn
