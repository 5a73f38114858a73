#include "traits/Q5ServiceFactory.h"

#include <algorithm>

#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "q5/CookieImplQ5.h"
#include "q5/DirectCommunicationImpl.h"
#include "q5/SecureSessionServiceImpl.h"

namespace vorn {

namespace {

constexpr WORD ANY_VERSION = 0xFFFF;

template <class Cookie>
std::unique_ptr<CKAVAPI> makeCookie(CUFDImpl&, WORD version) {
  return std::make_unique<Cookie>(version);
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
    {4, 0, ANY_VERSION, {"configuration", nullptr}},
    {6, 0, ANY_VERSION, {"CD", nullptr}},
    {8, 0, 1, {"cookie V1", makeCookie<q5::CCookieImplQ5V1>}},
    {8, 2, 3, {"cookie V2", makeCookie<q5::CCookieImplQ5V2>}},
    {10, 0, ANY_VERSION, {"secure session", make<q5::CSecureSessionServiceImpl>}},
    {12, 0, ANY_VERSION, {"private area", nullptr}},
    {14, 0, ANY_VERSION, {"trusted host", nullptr}},
    {19, 1, 1, {"crypto S1", nullptr}},
    {19, 0, ANY_VERSION, {"crypto", nullptr}},
    {20, 0, ANY_VERSION, {"utilities", nullptr}},
    {26, 0, ANY_VERSION, {"FIPS", nullptr}},
    {50, 0, ANY_VERSION, {"direct communication", make<q5::CDirectCommunicationImpl>}},
};

const Q5ServiceFactory kFactory{kEntries, {"user service", nullptr}};

bool listed(const Q5ServiceList& services, WORD type) {
  return std::any_of(services.begin(), services.end(), [type](const Q5ServiceRecord& s) { return s.type == type; });
}

void registerService(CUFDImpl& device, const Q5ServiceFactory& factory, WORD type, WORD version) {
  if (const ServiceFactoryEntry* entry = factory.find(type, version)) RegisterMadeService(device, entry->make, version);
}

}  // namespace

const ServiceFactoryEntry* Q5ServiceFactory::find(WORD type, WORD version) const {
  bool known = false;
  for (const Q5ServiceFactoryEntry& entry : entries) {
    if (entry.type != type) continue;
    known = true;
    if (version >= entry.minVersion && version <= entry.maxVersion) return &entry.service;
  }
  return known ? nullptr : &userService;
}

const Q5ServiceFactory& Q5Services() { return kFactory; }

STATUS DiscoverQ5Services(CUFDImpl&, Q5ServiceList& services) {
  services.clear();
  VORN_LOG(LOG_ERROR, "DiscoverQ5Services - no service discovery implementation");
  return STATUS_NOT_SUPPORTED;
}

void RegisterQ5Services(CUFDImpl& device, const Q5ServiceList& discovered, const Q5ServiceFactory& factory) {
  for (const Q5ServiceRecord& record : discovered) registerService(device, factory, record.type, record.version);
  if (!listed(discovered, Q5_SERVICE_UTILITIES)) registerService(device, factory, Q5_SERVICE_UTILITIES, 1);
  if (!listed(discovered, Q5_SERVICE_DIRECT_COMMUNICATION))
    registerService(device, factory, Q5_SERVICE_DIRECT_COMMUNICATION, 0);
}

}  // namespace vorn
