/*
 * Passes the private-area queries on to the CPrivateAreaImpl that impl yields; when there is none,
 * the caller gets STATUS_NOT_SUPPORTED and its output argument stays as it was, so neither query
 * ever goes through a null pointer.
 */
#include "vorn/q5/PrivateArea.h"

#include "q5/PrivateAreaImpl.h"

namespace vorn::q5 {

CPrivateArea::CPrivateArea() : CService(SERVICE_TYPE) {}

CPrivateArea::CPrivateArea(CUFDImpl* device) : CService(SERVICE_TYPE, device) {}

STATUS CPrivateArea::getPrivateAreaConfiguration(CDomainAddress& address,
                                                 CPrivateAreaConfiguration& configuration) const {
  CPrivateAreaImpl* area = impl<CPrivateAreaImpl>();
  return area ? area->getPrivateAreaConfiguration(address, configuration) : STATUS_NOT_SUPPORTED;
}

STATUS CPrivateArea::isConfigured(CDomainAddress& address, bool& configured) const {
  CPrivateAreaImpl* area = impl<CPrivateAreaImpl>();
  return area ? area->isConfigured(address, configured) : STATUS_NOT_SUPPORTED;
}

}  // namespace vorn::q5
