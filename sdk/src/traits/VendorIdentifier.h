// Tells which drive family a newly found drive belongs to.
#pragma once

namespace vorn {

// The process's one instance is TSimpleSingleton<CVendorIdentifier, 1>.
class CVendorIdentifier {};

}  // namespace vorn
