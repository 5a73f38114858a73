/*
 * Replaces the drive's domain table and rebuilds its LUNs to match. The old LUNs are first moved
 * into optional slots, then unchanged domains take theirs back, and the remaining LUN domains get
 * a reused or new store. CD owner keys and the session are carried over by comparing old and new
 * indexes. The new LUNs and table are installed last, because the earlier steps still read the old
 * table.
 */
#include "Q5DomainLayout.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "DriveDescriptionFile.h"
#include "sim/FileStore.h"
#include "sim/Lun.h"
#include "sim/MemoryStore.h"

namespace sim {

namespace {

constexpr std::uint64_t kSectorSize = 512;

LunKind kindOf(std::uint8_t type) { return type == kDomainCd ? LunKind::Cd : LunKind::Removable; }

// Except for Keep, the store is cut to nothing before it grows, so no old bytes survive. Zeros
// writes nothing itself and relies on the grown store reading as zeros. The pattern goes only at
// the start, cut short for a smaller domain.
bool fillNewDomain(LunStore& store, std::uint64_t bytes, DomainFill fill) {
  if (fill == DomainFill::Keep) return store.resize(bytes);
  if (!store.resize(0) || !store.resize(bytes)) return false;
  if (fill == DomainFill::Zeros) return true;
  static const std::vector<std::uint8_t> pattern = domainFillPattern();
  return store.write(0, {pattern.data(), static_cast<std::size_t>(std::min<std::uint64_t>(bytes, pattern.size()))});
}

// A store for LUN `index` beside `first`: "lunN.img" from N = index on, the
// first name no other store of the drive uses (a leftover file is replaced).
std::unique_ptr<LunStore> fileStoreBeside(const std::filesystem::path& first, std::size_t index,
                                          const std::set<std::filesystem::path>& used) {
  std::filesystem::path path;
  for (std::size_t n = index;; ++n) {
    path = first.parent_path() / lunFileName(n);
    if (!used.count(path)) break;
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return std::make_unique<FileStore>(path, 0);
}

}  // namespace

// A domain whose start shifts counts as new even when its type and size are the same. Its index
// may change, though: if two 10-sector domains before a CD become one of 20, the CD is kept and
// moves from index 2 to 1.
std::vector<std::optional<std::size_t>> keptDomains(const DomainTable& old, const DomainTable& next) {
  const auto oldStarts = domainStarts(old);
  const auto nextStarts = domainStarts(next);
  std::vector<std::optional<std::size_t>> kept(next.size());
  for (std::size_t j = 0; j < next.size(); ++j) {
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (old[i].type == next[j].type && old[i].sectors == next[j].sectors && oldStarts[i] == nextStarts[j]) kept[j] = i;
    }
  }
  return kept;
}

bool applyDomainLayout(VendorContext& context, DomainTable next, std::optional<std::size_t> keepBytes) {
  FirmwareState& firmware = context.firmware;
  const DomainTable& old = firmware.domains;
  const auto kept = keptDomains(old, next);
  // Must be read before the LUNs are moved out below.
  const std::optional<std::filesystem::path> firstFile =
      context.luns.empty() ? std::nullopt : context.luns.front().store().file();

  std::vector<std::optional<Lun>> oldLuns;
  for (Lun& lun : context.luns) oldLuns.emplace_back(std::move(lun));
  std::vector<std::optional<Lun>> nextLuns;
  for (std::size_t j = 0; j < next.size(); ++j) {
    Domain& domain = next[j];
    // The lock bit in the caller's table is ignored; it can only come from the kept old domain.
    domain.flags &= static_cast<std::uint16_t>(~kDomainCdLocked);
    if (kept[j]) {
      domain.flags |= old[*kept[j]].flags & kDomainCdLocked;
      domain.privateSectors = old[*kept[j]].privateSectors;
      domain.area = old[*kept[j]].area;
    }
    // LUN domains come first in the table, so nextLuns[j] belongs to next[j]. A LUN domain after
    // one without a LUN would break this pairing.
    if (!hasLun(domain.type)) continue;
    nextLuns.emplace_back();
    // The exchange empties the old slot, so a kept LUN's store cannot be taken again by the domain
    // now at that index.
    if (kept[j] && *kept[j] < oldLuns.size() && oldLuns[*kept[j]]) nextLuns[j] = std::exchange(oldLuns[*kept[j]], {});
  }

  // Old LUNs still waiting in their slots count too, since fileStoreBeside deletes any file at the
  // path it picks.
  std::set<std::filesystem::path> used;
  for (const auto* luns : {&oldLuns, &nextLuns})
    for (const auto& lun : *luns)
      if (lun && lun->store().file()) used.insert(*lun->store().file());
  bool stored = true;
  for (std::size_t j = 0; j < nextLuns.size(); ++j) {
    const Domain& domain = next[j];
    if (!nextLuns[j]) {
      const LunKind kind = kindOf(domain.type);
      const std::uint64_t bytes = std::uint64_t{domain.sectors} * kSectorSize;
      std::unique_ptr<LunStore> store;
      if (j < oldLuns.size() && oldLuns[j]) {
        store = oldLuns[j]->releaseStore();
        oldLuns[j].reset();
      } else if (firstFile) {
        store = fileStoreBeside(*firstFile, j, used);
        used.insert(*store->file());
      } else {
        store = std::make_unique<MemoryStore>(0);
      }
      // When keepBytes is empty it equals no index, so the drive's fill applies.
      const DomainFill fill = keepBytes == j ? DomainFill::Keep : context.serviceFields.domains.fill;
      // The fill is called before the && so that a failure on one LUN does not skip the others.
      stored = fillNewDomain(*store, bytes, fill) && stored;
      nextLuns[j].emplace(kind, bytes / blockSizeOf(kind), std::move(store), false);
    }
    nextLuns[j]->setWriteProtected((domain.flags & kDomainWriteProtected) != 0);
  }

  // Owner keys are stored by domain index, so they are filed again under the new one; those of
  // dropped domains vanish.
  std::map<std::uint8_t, RsaPublicKey> owners;
  for (std::size_t j = 0; j < nextLuns.size(); ++j) {
    if (!kept[j]) continue;
    const auto owner = firmware.cdOwnerKeys.find(static_cast<std::uint8_t>(*kept[j]));
    if (owner != firmware.cdOwnerKeys.end()) owners.emplace(static_cast<std::uint8_t>(j), owner->second);
  }
  firmware.cdOwnerKeys = std::move(owners);
  const std::uint8_t sessionLun = firmware.session.lun;
  // A session names its LUN by index, so it survives only if the same domain is still at that
  // index. 0xFF is exempt from the check.
  if (sessionLun != 0xFF && (sessionLun >= kept.size() || kept[sessionLun] != sessionLun)) firmware.session.end();

  context.luns.clear();
  for (auto& lun : nextLuns) context.luns.push_back(std::move(*lun));
  // `old` refers to this table, so nothing may read it as the old layout after this line.
  firmware.domains = std::move(next);
  return stored;
}

}  // namespace sim
