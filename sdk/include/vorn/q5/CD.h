// The facade of a drive's CD image service.
#pragma once

#include <windows.h>

#include "vorn/DomainAddress.h"
#include "vorn/ProgressCallback.h"
#include "vorn/Service.h"

namespace vorn::q5 {

class CCD : public CService {
 public:
  static constexpr WORD SERVICE_TYPE = 6;

  CCD();
  explicit CCD(CUFDImpl* device);

  // Writes the image file into the CD domain at `address`.
  STATUS burnImage(CDomainAddress& address, LPCWSTR imagePath, CProgressCallback* progress) const;
};

}  // namespace vorn::q5
