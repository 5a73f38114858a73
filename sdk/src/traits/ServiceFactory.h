// How the traits create the service implementations of a drive: each
// family has a table of makers, one per implementation.
#pragma once

#include <memory>
#include <windows.h>

namespace vorn {

class CKAVAPI;
class CUFDImpl;

// Makes one implementation for `device` with the version its drive reported
// (0 where the family has no versions).
using ServiceMaker = std::unique_ptr<CKAVAPI> (*)(CUFDImpl& device, WORD version);

// A table entry: the service's name in logs and its maker. A null maker is
// an implementation that is not part of the SDK yet: it creates nothing.
struct ServiceFactoryEntry {
  const char* name;
  ServiceMaker make;
};

// Registers what `make` makes in `device` (the device keeps a clone) and
// frees the made object, also when the name was taken already. False when
// nothing was made.
bool RegisterMadeService(CUFDImpl& device, ServiceMaker make, WORD version);

}  // namespace vorn
