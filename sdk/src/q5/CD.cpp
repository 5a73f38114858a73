/*
 * Public CD service: passes an image path on to the device's CCDServiceImpl, or returns
 * STATUS_NOT_SUPPORTED when there is none.
 */
#include "vorn/q5/CD.h"

#include "q5/CDServiceImpl.h"

namespace vorn::q5 {

CCD::CCD() : CService(SERVICE_TYPE) {}

CCD::CCD(CUFDImpl* device) : CService(SERVICE_TYPE, device) {}

STATUS CCD::burnImage(CDomainAddress& address, LPCWSTR imagePath, CProgressCallback* progress) const {
  CCDServiceImpl* cd = impl<CCDServiceImpl>();
  return cd ? cd->burnImage(address, imagePath, progress) : STATUS_NOT_SUPPORTED;
}

}  // namespace vorn::q5
