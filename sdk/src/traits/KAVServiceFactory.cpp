/*
 * Selects the service implementations of an older-family drive by its firmware version. A constant
 * table pairs maker functions with rules; selection tests each row in order and returns pointers
 * to the service parts of those that apply. No service is created during selection: that happens
 * when a caller runs a maker.
 */
#include "traits/KAVServiceFactory.h"

#include "kav/CDImpl.h"
#include "kav/ConfigImpl.h"
#include "kav/CookieImplKav.h"
#include "kav/CryptoImpl.h"
#include "kav/DepositImpl.h"
#include "kav/DirectCommunicationImpl.h"
#include "kav/TwinImpl.h"
#include "kav/UtilsImpl.h"

namespace vorn {

namespace {

// This version stands outside the thresholds: it is lower than 2.01, yet it gets deposit, twin and
// CD, which other firmware reaches only at 2.51 or 4.3.
const CVersion kTwinFirmware(L"1.11");

// The unnamed version is not used; it is there so that the function fits the maker signature of
// the table.
template <class Service>
std::unique_ptr<CKAVAPI> make(CUFDImpl& device, WORD) {
  return std::make_unique<Service>(&device);
}

// Services that learn their device when registered.
template <class Service>
std::unique_ptr<CKAVAPI> makeUnbound(CUFDImpl&, WORD) {
  return std::make_unique<Service>();
}

// Deposit, twin and CD have two rows each, whose rules exclude each other, so a drive gets each of
// them at most once. A new row for an existing name must keep that up.
constexpr KAVServiceFactoryEntry kEntries[] = {
    {KAVFirmwareRule::ALWAYS, 0, {"utilities", make<kav::CUtilsImpl>}},
    {KAVFirmwareRule::ALWAYS, 0, {"configuration", make<kav::CConfigImpl>}},
    {KAVFirmwareRule::ONLY_1_11, 0, {"twin", make<kav::CTwinImpl>}},
    {KAVFirmwareRule::ONLY_1_11, 0, {"CD", make<kav::CCDImpl>}},
    {KAVFirmwareRule::ONLY_1_11, 0, {"deposit", make<kav::CDepositImpl>}},
    {KAVFirmwareRule::NOT_1_11, 0, {"direct communication", make<kav::CDirectCommunicationImpl>}},
    {KAVFirmwareRule::NOT_1_11_FROM, 2.01, {"cookie", makeUnbound<kav::CCookieImplKav>}},
    {KAVFirmwareRule::NOT_1_11_FROM, 2.51, {"deposit", make<kav::CDepositImpl>}},
    {KAVFirmwareRule::NOT_1_11_FROM, 3.0, {"crypto", make<kav::CCryptoImpl>}},
    {KAVFirmwareRule::NOT_1_11_FROM, 3.0, {"extended deposit", make<kav::CDepositExtImpl>}},
    {KAVFirmwareRule::NOT_1_11_FROM, 4.3, {"CD", make<kav::CCDImpl>}},
    {KAVFirmwareRule::NOT_1_11_FROM, 4.3, {"twin", make<kav::CTwinImpl>}},
};

}  // namespace

bool KAVServiceFactoryEntry::appliesTo(const CVersion& firmware) const {
  const bool twinFirmware = firmware == kTwinFirmware;
  switch (rule) {
    case KAVFirmwareRule::ALWAYS: return true;
    case KAVFirmwareRule::ONLY_1_11: return twinFirmware;
    case KAVFirmwareRule::NOT_1_11: return !twinFirmware;
    // Only this rule reads `from`, which is why the other rows carry 0.
    case KAVFirmwareRule::NOT_1_11_FROM: return !twinFirmware && firmware >= CVersion(from);
  }
  return false;
}

std::span<const KAVServiceFactoryEntry> KAVServices() { return kEntries; }

// The result points into `table`, so a table passed by the caller must outlive it; the default
// table is static.
std::vector<const ServiceFactoryEntry*> KAVServicesFor(const CVersion& firmware,
                                                       std::span<const KAVServiceFactoryEntry> table) {
  std::vector<const ServiceFactoryEntry*> services;
  for (const KAVServiceFactoryEntry& entry : table)
    if (entry.appliesTo(firmware)) services.push_back(&entry.service);
  return services;
}

}  // namespace vorn
