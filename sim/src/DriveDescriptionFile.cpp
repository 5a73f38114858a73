#include "DriveDescriptionFile.h"

#include <stdexcept>

#include "sim/StateError.h"

namespace sim {

namespace {

template <class T, std::size_t N>
const char* nameOf(const std::pair<T, const char*> (&names)[N], T value) {
  for (const auto& [v, name] : names) {
    if (v == value) return name;
  }
  return names[0].second;
}

template <class T, std::size_t N>
T valueOf(const std::pair<T, const char*> (&names)[N], const StateFile& file, const std::string& key) {
  const std::string& text = file.text(key);
  for (const auto& [v, name] : names) {
    if (text == name) return v;
  }
  throw StateError("bad value for " + key + ": " + text);
}

constexpr std::pair<Family, const char*> kFamilies[] = {{Family::Q5, "q5"}, {Family::Kav, "kav"}, {Family::Other, "other"}};
constexpr std::pair<LunKind, const char*> kKinds[] = {{LunKind::Removable, "removable"}, {LunKind::Cd, "cd"}};
constexpr std::pair<UsbSpeed, const char*> kSpeeds[] = {{UsbSpeed::Full, "full"}, {UsbSpeed::High, "high"}};
constexpr std::pair<bool, const char*> kBackings[] = {{false, "memory"}, {true, "file"}};

std::string lunKey(std::size_t index, const char* field) { return "lun." + std::to_string(index) + "." + field; }

}  // namespace

std::filesystem::path lunFileName(std::size_t index) { return "lun" + std::to_string(index) + ".img"; }

void writeDescription(const DriveDescription& description, StateFile& file) {
  const Identity& id = description.identity;
  file.set("family", nameOf(kFamilies, description.family));
  file.set("identity.vendor", id.vendor);
  file.set("identity.product", id.product);
  file.set("identity.revision", id.revision);
  file.setNumber("identity.reportId", id.reportId.has_value());
  if (id.reportId) {
    file.set("identity.reportId.vendor", id.reportId->vendor);
    file.set("identity.reportId.product", id.reportId->product);
    file.set("identity.reportId.firmware", id.reportId->firmware);
  }
  file.set("identity.serial", id.serial);
  file.set("identity.firmware", id.firmware);
  file.setNumber("identity.usbVendorId", id.usbVendorId);
  file.setNumber("identity.usbProductId", id.usbProductId);
  file.set("identity.usbManufacturer", id.usbManufacturer);
  file.set("identity.usbProduct", id.usbProduct);
  file.set("identity.usbSpeed", nameOf(kSpeeds, id.usbSpeed));
  file.setNumber("luns", description.luns.size());
  for (std::size_t i = 0; i < description.luns.size(); ++i) {
    const LunDescription& lun = description.luns[i];
    file.set(lunKey(i, "kind"), nameOf(kKinds, lun.kind));
    file.setNumber(lunKey(i, "blocks"), lun.blocks);
    file.set(lunKey(i, "store"), nameOf(kBackings, lun.file.has_value()));
    file.setNumber(lunKey(i, "writeProtected"), lun.writeProtected);
  }
}

DriveDescription readDescription(const StateFile& file, const std::filesystem::path& folder) {
  DriveDescription description;
  description.family = valueOf(kFamilies, file, "family");
  Identity& id = description.identity;
  id.vendor = file.text("identity.vendor");
  id.product = file.text("identity.product");
  id.revision = file.text("identity.revision");
  if (file.flag("identity.reportId")) {
    id.reportId = ReportIdFields{file.text("identity.reportId.vendor"), file.text("identity.reportId.product"),
                                 file.text("identity.reportId.firmware")};
  }
  id.serial = file.text("identity.serial");
  id.firmware = file.text("identity.firmware");
  id.usbVendorId = static_cast<std::uint16_t>(file.number("identity.usbVendorId", 0xFFFF));
  id.usbProductId = static_cast<std::uint16_t>(file.number("identity.usbProductId", 0xFFFF));
  id.usbManufacturer = file.text("identity.usbManufacturer");
  id.usbProduct = file.text("identity.usbProduct");
  id.usbSpeed = valueOf(kSpeeds, file, "identity.usbSpeed");
  const auto count = file.number("luns", kMaxLuns);
  for (std::size_t i = 0; i < count; ++i) {
    LunDescription lun;
    lun.kind = valueOf(kKinds, file, lunKey(i, "kind"));
    lun.blocks = file.number(lunKey(i, "blocks"), std::uint64_t{1} << 32);
    if (valueOf(kBackings, file, lunKey(i, "store"))) lun.file = folder / lunFileName(i);
    lun.writeProtected = file.flag(lunKey(i, "writeProtected"));
    description.luns.push_back(lun);
  }
  try {
    description.validate();
  } catch (const std::invalid_argument& e) {
    throw StateError(std::string("drive state: ") + e.what());
  }
  return description;
}

}  // namespace sim
