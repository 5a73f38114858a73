// The registry of window listeners and device ids.
#pragma once

namespace vorn {

// The process's one instance is TSimpleSingleton<CWMListeningMgr, 1>.
class CWMListeningMgr {};

}  // namespace vorn
