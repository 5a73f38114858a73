// Q5 trusted-host commands (TH, 0xC0-0xC2): PCs that may open a removable
// domain's private area without its password, by the host id the drive gave
// them. Each private area keeps its own table.
#include <algorithm>

#include "FirmwareTables.h"
#include "Q5PrivateArea.h"

namespace sim {

namespace {

constexpr std::uint32_t kDigest = kAreaDigestLength;

// Error bits: 1 no private area, a wrong digest (0xC0), no id made (0xC1),
// an unknown pair (0xC2), or a secret refused outside the session; 2 the
// failed-attempt limit (0xC0, 0xC2).
constexpr VendorStatus kRefused = 1;
constexpr VendorStatus kAttemptLimit = 2;

PcId pcIdOf(std::span<const std::uint8_t> data) {
  PcId id{};
  std::copy_n(data.begin(), kPcIdLength, id.begin());
  return id;
}

// Data: the expanded PC id, then the password digest. A fresh host id for
// the PC (replacing its old one; beyond the limit the oldest host goes).
VendorStatus createHostId(VendorContext& context, VendorCommand& command) {
  const auto target = removableDomain(context, command);
  if (const VendorStatus status = limitOrNoArea(context, target, kAttemptLimit, kRefused)) return status;
  PrivateAreaState& area = target->domain.area;
  const PcId pcId = pcIdOf(command.data);
  area.lastPcId = pcId;
  if (const VendorStatus status =
          checkDigest(context, command, target->domain, command.data.subspan(kPcIdLength, kDigest), kRefused))
    return status;
  TrustedHost host{pcId, {}};
  drawRandom(context.firmware, host.hostId);
  std::erase_if(area.trustedHosts, [&pcId](const TrustedHost& h) { return h.pcId == pcId; });
  const std::size_t limit = context.serviceFields.privateArea.trustedHostLimit;
  if (area.trustedHosts.size() >= limit)
    area.trustedHosts.erase(area.trustedHosts.begin(),
                            area.trustedHosts.begin() + static_cast<std::ptrdiff_t>(area.trustedHosts.size() - limit + 1));
  area.trustedHosts.push_back(host);
  area.madeHostId = host.hostId;
  return 0;
}

// The host id that the domain's last 0xC0 made.
VendorStatus sendHostId(VendorContext& context, VendorCommand& command) {
  const auto target = removableDomain(context, command);
  if (!target || target->domain.privateSectors == 0 || secretRefused(context, command, target->domain) ||
      !target->domain.area.madeHostId)
    return kRefused;
  std::copy(target->domain.area.madeHostId->begin(), target->domain.area.madeHostId->end(), command.data.begin());
  return 0;
}

// Data: the expanded PC id, then its host id. Logs in as 0xA4 does.
VendorStatus openAsTrustedHost(VendorContext& context, VendorCommand& command) {
  const auto target = removableDomain(context, command);
  if (const VendorStatus status = limitOrNoArea(context, target, kAttemptLimit, kRefused)) return status;
  Domain& domain = target->domain;
  if (secretRefused(context, command, domain)) return kRefused;
  const TrustedHost offered{pcIdOf(command.data), [&command] {
                              HostId id{};
                              std::copy_n(command.data.begin() + kPcIdLength, kHostIdLength, id.begin());
                              return id;
                            }()};
  domain.area.lastPcId = offered.pcId;
  const auto& hosts = domain.area.trustedHosts;
  if (std::find(hosts.begin(), hosts.end(), offered) == hosts.end()) {
    ++domain.area.failedLogins;
    return kRefused;
  }
  domain.area.failedLogins = 0;
  if (!domain.area.open) {
    domain.area.open = true;
    showDomain(target->lun, domain, true);
  }
  return 0;
}

}  // namespace

void addQ5TrustedHostCommands(VendorTable& table) {
  table.add({0xC0, "TH__Create_Trusted_Host_ID", DataRule::out(kPcIdLength + kDigest), createHostId,
             areaGuard(0, kPcIdLength + kDigest)});
  table.add({0xC1, "TH__Get_Trusted_Host_ID", DataRule::in(kHostIdLength), sendHostId, areaGuard(0, kHostIdLength)});
  table.add({0xC2, "TH__Open_Private_Area", DataRule::out(kPcIdLength + kHostIdLength), openAsTrustedHost,
             areaGuard(0, kPcIdLength + kHostIdLength)});
}

}  // namespace sim
