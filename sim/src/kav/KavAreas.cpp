/*
 * Divides one flash among the stores of the public area, the deposit and the CD. The stores are
 * shared between FirmwareState and the LUNs: a LUN owns only a thin view, so changing what LUN 0
 * shows moves no data. setUpKavAreas has to run first; while publicArea is null, the layout, save
 * and load functions return early. Saving finds the shown areas by comparing store pointers, and
 * loading restores them by name.
 */
#include "KavAreas.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "sim/FileStore.h"
#include "sim/MemoryStore.h"
#include "sim/StateError.h"

namespace sim {

namespace {

constexpr std::uint64_t kSectorSize = 512;

// A LUN's view of an area store that the firmware keeps while no LUN shows it.
class AreaStore final : public LunStore {
 public:
  // Shared ownership keeps the area alive when the LUN holding this view is replaced.
  explicit AreaStore(std::shared_ptr<LunStore> area) : m_area(std::move(area)) {}

  std::uint64_t size() const override { return m_area->size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override { return m_area->read(offset, out); }
  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override { return m_area->write(offset, in); }
  bool resize(std::uint64_t size) override { return m_area->resize(size); }
  bool saveTo(const std::filesystem::path& file) const override { return m_area->saveTo(file); }
  std::optional<std::filesystem::path> file() const override { return m_area->file(); }
  const std::shared_ptr<LunStore>& area() const { return m_area; }

 private:
  std::shared_ptr<LunStore> m_area;
};

// A store for a new area beside LUN 0's file ("lun0.img" gives
// "lun0.deposit.img"), else in memory.
std::shared_ptr<LunStore> newArea(const std::optional<std::filesystem::path>& beside, const char* name) {
  if (!beside) return std::make_shared<MemoryStore>(0);
  std::filesystem::path path = *beside;
  path.replace_extension(std::string(".") + name + ".img");
  std::error_code ec;
  // Clears away a leftover file so that the new area does not start with its contents; a missing
  // file is no error.
  std::filesystem::remove(path, ec);
  return std::make_shared<FileStore>(path, 0);
}

// Shrinking goes through size 0 so that no old bytes remain: from 100 to 60 sectors the store is
// emptied, then grown to 60. An unchanged size returns at once and keeps the contents.
bool resizeArea(LunStore& store, std::uint64_t bytes) {
  if (store.size() == bytes) return true;
  if (bytes < store.size() && !store.resize(0)) return false;
  return store.resize(bytes);
}

Lun lunOver(LunKind kind, const std::shared_ptr<LunStore>& area, bool writeProtected) {
  return Lun(kind, area->size() / blockSizeOf(kind), std::make_unique<AreaStore>(area), writeProtected);
}

// The name serves both in the saved LUN list and in the file name, so renaming an entry cuts off
// states already saved.
struct NamedArea {
  const char* name;
  std::shared_ptr<LunStore> KavAreaStores::*area;
};
constexpr NamedArea kAreas[] = {
    {"public", &KavAreaStores::publicArea}, {"deposit", &KavAreaStores::deposit}, {"cd", &KavAreaStores::cd}};

std::filesystem::path areaFile(const std::filesystem::path& folder, const char* name) {
  return folder / (std::string("kav-") + name + ".img");
}

// Null when the LUN's store is not an AreaStore or its area is none of the current three.
const NamedArea* shownBy(const Lun& lun, const KavAreaStores& areas) {
  const auto* view = dynamic_cast<const AreaStore*>(&lun.store());
  for (const NamedArea& named : kAreas)
    if (view && view->area() == areas.*named.area) return &named;
  return nullptr;
}

}  // namespace

bool saveKavAreas(const std::vector<Lun>& luns, const FirmwareState& firmware, const std::filesystem::path& folder,
                  std::string& lunAreas) {
  const KavAreaStores& areas = firmware.kavAreas;
  lunAreas.clear();
  if (!areas.publicArea) return true;
  std::vector<const NamedArea*> shown;
  for (const Lun& lun : luns) {
    const NamedArea* named = shownBy(lun, areas);
    if (!lunAreas.empty()) lunAreas += ' ';
    // One word per LUN, in LUN order, such as "deposit cd" for a logged-in drive with a CD.
    lunAreas += named ? named->name : "none";
    shown.push_back(named);
  }
  for (const NamedArea& named : kAreas) {
    // The entries are compared by address, which works because shownBy returns pointers into
    // kAreas. With the deposit shown, the public area is one of those written to a file.
    if (std::find(shown.begin(), shown.end(), &named) != shown.end()) continue;
    if (!(areas.*named.area)->saveTo(areaFile(folder, named.name))) return false;
  }
  return true;
}

// The mode and the login are read from `firmware`, so they must be restored before this call.
void loadKavAreas(std::vector<Lun>& luns, FirmwareState& firmware, const std::filesystem::path& folder,
                  const std::string& lunAreas) {
  KavAreaStores& areas = firmware.kavAreas;
  if (!areas.publicArea) return;
  const bool inFiles = luns[0].store().file().has_value();
  // The set-up took LUN 0 for the public area and the CD LUN for the CD.
  std::vector<const NamedArea*> shown;
  std::istringstream names(lunAreas);
  std::size_t index = 0;
  for (std::string name; names >> name; ++index) {
    const auto* named = std::find_if(std::begin(kAreas), std::end(kAreas),
                                     [&](const NamedArea& a) { return name == a.name; });
    // More names than LUNs is refused as well as an unknown name; fewer names pass.
    if (named == std::end(kAreas) || index >= luns.size()) throw StateError("bad value for firmware.kav.lunAreas: " + lunAreas);
    shown.push_back(named);
  }
  const bool depositShown = !shown.empty() && std::string(shown[0]->name) == "deposit";
  // LUN 0's view still holds the store that set-up called public, but its contents are the
  // deposit's. Swapping the pointers makes the state agree with the LUN without touching the view;
  // the loop below then loads the public area as a hidden one.
  if (depositShown) std::swap(areas.publicArea, areas.deposit);
  // "CD & Secure" before a login: the deposit stays locked.
  if (depositShown && kavMode(firmware) == kKavModeCdAndDeposit && firmware.kavConfiguration.loggedIn == 0) {
    luns[0].setView(0, 0);
    luns[0].setNotReady();
    luns[0].setSecured(true);
  }
  for (const NamedArea& named : kAreas) {
    if (std::find(shown.begin(), shown.end(), &named) != shown.end()) continue;
    const std::filesystem::path file = areaFile(folder, named.name);
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(file, ec);
    // Without a file the area keeps the store it got at set-up.
    if (ec) continue;
    if (inFiles) {
      areas.*named.area = std::make_shared<FileStore>(file, size);
    } else if (auto store = MemoryStore::loadFrom(file, size)) {
      areas.*named.area = std::move(store);
    } else {
      throw StateError("cannot read " + file.string());
    }
  }
}

std::uint32_t kavMode(const FirmwareState& firmware) {
  if (firmware.kavConfiguration.mode != 0) return firmware.kavConfiguration.mode;
  return firmware.kavLayout.cdSectors != 0 ? kKavModeCd : kKavModeRemovable;
}

bool kavHasCd(const FirmwareState& firmware) {
  const std::uint32_t mode = kavMode(firmware);
  return mode == kKavModeCdAndDeposit || mode == kKavModeCd;
}

std::uint32_t kavRemovableSectors(const FirmwareState& firmware, std::uint32_t flash) {
  const std::uint32_t cd = kavHasCd(firmware) ? firmware.kavLayout.cdSectors : 0;
  // The comparison keeps the unsigned subtraction from wrapping: flash 1000 with a CD of 200
  // leaves 800, and a CD of 1000 or more leaves 0.
  return cd < flash ? flash - cd : 0;
}

// A fixed limit in kavSizing wins. Otherwise one deposit unit is held back and the rest is rounded
// down to whole CD units. The unit is at least 4, so a cdUnit of 0 cannot divide by zero: flash
// 1003 with depositUnit 100 and cdUnit 0 gives room 903 and a result of 900.
std::uint32_t kavLargestCd(const FirmwareState& firmware, std::uint32_t flash) {
  if (firmware.kavSizing.largestCd) return *firmware.kavSizing.largestCd;
  const std::uint32_t unit = std::max<std::uint32_t>(firmware.kavSizing.cdUnit, kKavSectorsPerCdBlock);
  const std::uint32_t room = flash > firmware.depositUnit ? flash - firmware.depositUnit : 0;
  return room / unit * unit;
}

void setUpKavAreas(std::vector<Lun>& luns, FirmwareState& firmware) {
  if (luns.empty() || luns[0].kind() != LunKind::Removable) return;
  KavAreaStores& areas = firmware.kavAreas;
  // The file path and the protection are read first, because releaseStore takes the store away
  // from the LUN.
  const std::optional<std::filesystem::path> first = luns[0].store().file();
  const bool protectedLun = luns[0].writeProtected();
  areas.publicArea = std::shared_ptr<LunStore>(luns[0].releaseStore());
  luns[0] = lunOver(LunKind::Removable, areas.publicArea, protectedLun);
  areas.deposit = newArea(first, "deposit");
  for (Lun& lun : luns) {
    if (lun.kind() != LunKind::Cd) continue;
    const bool cdProtected = lun.writeProtected();
    areas.cd = std::shared_ptr<LunStore>(lun.releaseStore());
    firmware.kavLayout.cdSectors = static_cast<std::uint32_t>(areas.cd->size() / kSectorSize);
    lun = lunOver(LunKind::Cd, areas.cd, cdProtected);
    break;
  }
  // A drive without a CD LUN still gets an empty CD store, so the code that walks all three areas
  // finds no null pointer and a later layout can grow it.
  if (!areas.cd) areas.cd = newArea(first, "cd");
}

// Works in sectors: with flash 1000, a CD of 200 and a deposit of 300, mode 2 gives the public
// area 500. In mode 1 the deposit takes all 800 and the public area shrinks to 0.
bool applyKavLayout(std::vector<Lun>& luns, FirmwareState& firmware, std::uint32_t flash, bool lunSet) {
  KavAreaStores& areas = firmware.kavAreas;
  if (!areas.publicArea || luns.empty()) return true;
  KavLayout& layout = firmware.kavLayout;
  const std::uint32_t mode = kavMode(firmware);
  const std::uint32_t removable = kavRemovableSectors(firmware, flash);
  if (mode == kKavModeCdAndDeposit) {
    layout.depositSectors = removable;
  } else if (layout.depositSectors >= removable) {
    layout.depositSectors = 0;
    layout.depositRecord.fill(0);
  }
  // Without a deposit there is nothing to be logged in to, and LUN 0 must not be pointed at the
  // empty store below.
  if (layout.depositSectors == 0) firmware.kavConfiguration.loggedIn = 0;
  bool stored = resizeArea(*areas.publicArea, std::uint64_t{removable - layout.depositSectors} * kSectorSize);
  // The call stands before `&& stored` so that the deposit is resized even when the public area
  // failed.
  stored = resizeArea(*areas.deposit, std::uint64_t{layout.depositSectors} * kSectorSize) && stored;

  const bool loggedIn = firmware.kavConfiguration.loggedIn != 0;
  const bool protectedLun = luns[0].writeProtected();
  // Rebuilt even if the area is the same, because lunOver takes the block count from the store's
  // size at this moment.
  luns[0] = lunOver(LunKind::Removable, loggedIn ? areas.deposit : areas.publicArea, protectedLun);
  if (mode == kKavModeCdAndDeposit && !loggedIn) {
    luns[0].setView(0, 0);
    luns[0].setNotReady();
    luns[0].setSecured(true);
  } else {
    luns[0].raiseUnitAttention();
  }
  if (!lunSet) return stored;

  const std::uint64_t cdBytes = kavHasCd(firmware) ? std::uint64_t{layout.cdSectors} * kSectorSize : 0;
  stored = resizeArea(*areas.cd, cdBytes) && stored;
  // Read before the erase, which destroys the old CD LUN. A CD that appears for the first time
  // starts unprotected.
  const bool cdProtected = luns.size() > 1 && luns[1].writeProtected();
  luns.erase(luns.begin() + 1, luns.end());
  if (cdBytes != 0) luns.push_back(lunOver(LunKind::Cd, areas.cd, cdProtected));
  return stored;
}

}  // namespace sim
