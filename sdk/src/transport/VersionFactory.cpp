#include "transport/VersionFactory.h"

#include "core/SimpleSingleton.h"
#include "os/PlatformFactory.h"

namespace vorn {

CVersionFactory::CVersionFactory()
    : m_family(TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O) ? TRANSPORT_PASS_THROUGH
                                                                                          : TRANSPORT_HID) {}

}  // namespace vorn
