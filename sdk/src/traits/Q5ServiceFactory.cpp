/*
 * Asks a Q5 drive which services it has and registers implementations for them. Discovery must
 * come first: it registers the discovery service, fetches the registered object back from the
 * device and has it fill the list. Registration then walks that list and lets the factory choose
 * by type and version, with a user service for types the table does not know. Utilities and direct
 * communication are added when the drive does not list them.
 */
#include "traits/Q5ServiceFactory.h"

#include <algorithm>

#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "q5/CDServiceImpl.h"
#include "q5/ConfigServiceImpl.h"
#include "q5/CookieImplQ5.h"
#include "q5/CryptoImpl.h"
#include "q5/DirectCommunicationImpl.h"
#include "q5/FipsImpl.h"
#include "q5/PrivateAreaImpl.h"
#include "q5/SecureSessionServiceImpl.h"
#include "q5/ServiceDiscoveryImpl.h"
#include "q5/TrustedImpl.h"
#include "q5/UserServiceImpl.h"
#include "q5/UtilsImpl.h"

namespace vorn {

namespace {

// The largest WORD value, so a range that ends here has no upper limit.
constexpr WORD ANY_VERSION = 0xFFFF;

// Services that learn their device when registered.
template <class Service>
std::unique_ptr<CKAVAPI> makeUnbound(CUFDImpl&, WORD version) {
  return std::make_unique<Service>(version);
}

// Services that keep their device from the start.
template <class Service>
std::unique_ptr<CKAVAPI> make(CUFDImpl& device, WORD version) {
  return std::make_unique<Service>(version, &device);
}

// Types 3 (the discovery service itself) and 16 create nothing; a cookie
// service above version 3 is not supported.
constexpr Q5ServiceFactoryEntry kEntries[] = {
    {3, 0, ANY_VERSION, {"service discovery", nullptr}},
    {16, 0, ANY_VERSION, {"reserved", nullptr}},
    {4, 0, ANY_VERSION, {"configuration", make<q5::CConfigServiceImpl>}},
    {6, 0, ANY_VERSION, {"CD", make<q5::CCDServiceImpl>}},
    {8, 0, 1, {"cookie V1", makeUnbound<q5::CCookieImplQ5V1>}},
    {8, 2, 3, {"cookie V2", makeUnbound<q5::CCookieImplQ5V2>}},
    {10, 0, ANY_VERSION, {"secure session", make<q5::CSecureSessionServiceImpl>}},
    {12, 0, ANY_VERSION, {"private area", make<q5::CPrivateAreaImpl>}},
    {14, 0, ANY_VERSION, {"trusted host", make<q5::CTrustedImpl>}},
    {19, 1, 1, {"crypto S1", make<q5::CCryptoImplS1>}},
    {19, 0, ANY_VERSION, {"crypto", make<q5::CCryptoImpl>}},
    {20, 0, ANY_VERSION, {"utilities", make<q5::CUtilsImpl>}},
    {26, 0, ANY_VERSION, {"FIPS", makeUnbound<q5::CFipsImpl>}},
    {50, 0, ANY_VERSION, {"direct communication", make<q5::CDirectCommunicationImpl>}},
};

std::unique_ptr<CKAVAPI> makeUserService(CUFDImpl& device, WORD type, WORD version) {
  return std::make_unique<q5::CUserServiceImpl>(type, version, &device);
}

const Q5ServiceFactory kFactory{kEntries, {"user service", makeUserService}};

bool listed(const Q5ServiceList& services, WORD type) {
  return std::any_of(services.begin(), services.end(), [type](const Q5ServiceRecord& s) { return s.type == type; });
}

void registerService(CUFDImpl& device, const Q5ServiceFactory& factory, WORD type, WORD version) {
  // The object is destroyed when this statement ends, so the device cannot go on using this
  // instance after registration. A null from the factory means that nothing is registered for the
  // type.
  if (const std::unique_ptr<CKAVAPI> service = factory.make(device, type, version)) device.registerService(*service);
}

}  // namespace

bool Q5ServiceFactory::knows(WORD type) const {
  return std::any_of(entries.begin(), entries.end(), [type](const Q5ServiceFactoryEntry& e) { return e.type == type; });
}

// The first matching row wins, so a narrow range must stand before a wide one of the same type:
// type 19 in version 1 gets crypto S1, while version 2 passes that row and gets crypto.
const ServiceFactoryEntry* Q5ServiceFactory::find(WORD type, WORD version) const {
  for (const Q5ServiceFactoryEntry& entry : entries) {
    if (entry.type == type && version >= entry.minVersion && version <= entry.maxVersion) return &entry.service;
  }
  return nullptr;
}

std::unique_ptr<CKAVAPI> Q5ServiceFactory::make(CUFDImpl& device, WORD type, WORD version) const {
  // The type alone decides here. Type 8 in version 4 is known but fits no row, so it gives null
  // and does not become a user service; type 30 is in no row and goes to the user-service maker.
  if (!knows(type)) return userService.make ? userService.make(device, type, version) : nullptr;
  const ServiceFactoryEntry* entry = find(type, version);
  // Rows with a null maker also end as null, which keeps a listed type 3 from creating a second
  // discovery service beside the one registered during discovery.
  return entry && entry->make ? entry->make(device, version) : nullptr;
}

const Q5ServiceFactory& Q5Services() { return kFactory; }

STATUS DiscoverQ5Services(CUFDImpl& device, Q5ServiceList& services) {
  // Cleared before anything can fail, so the early returns leave an empty list and not the entries
  // of a previous call.
  services.clear();
  WORD version = 0;
  const STATUS status = q5::CServiceDiscoveryImpl::getServiceDiscoveryVersion(version, device);
  if (status != STATUS_OK) return status;
  device.registerService(q5::CServiceDiscoveryImpl(version));
  // The temporary registered above no longer exists, so the object to work with is looked up by
  // name. The cast gives null both when nothing is found and when the object has another class.
  auto* discovery =
      dynamic_cast<q5::CServiceDiscoveryImpl*>(device.queryService(MakeServiceName(Q5_SERVICE_DISCOVERY)));
  if (!discovery) {
    VORN_LOG(LOG_ERROR, "DiscoverQ5Services - no service discovery implementation");
    return STATUS_NOT_SUPPORTED;
  }
  const STATUS discovered = discovery->performServiceDiscovery();
  if (discovered != STATUS_OK) return discovered;
  return discovery->copyServices(services);
}

void RegisterQ5Services(CUFDImpl& device, const Q5ServiceList& discovered, const Q5ServiceFactory& factory) {
  for (const Q5ServiceRecord& record : discovered) registerService(device, factory, record.type, record.version);
  // The test looks at the drive's list, not at what was created: a listed service was already
  // handled in the loop with its own version, and the fixed version 1 serves only an unlisted one.
  if (!listed(discovered, Q5_SERVICE_UTILITIES)) registerService(device, factory, Q5_SERVICE_UTILITIES, 1);
  if (!listed(discovered, Q5_SERVICE_DIRECT_COMMUNICATION))
    registerService(device, factory, Q5_SERVICE_DIRECT_COMMUNICATION, 0);
}

}  // namespace vorn
