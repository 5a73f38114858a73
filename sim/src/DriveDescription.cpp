/*
 * Builds three stock drive descriptions, one per family, derives sizes from a description and
 * checks that a description is consistent. The factories fill in identity and LUNs and, for Q5,
 * services and the hidden page count; a caller may then change fields and run validate, which
 * throws std::invalid_argument at the first broken rule and changes nothing. Sizes are compared in
 * 512-byte sectors, whatever the block size of a LUN, and both flashSectorsOf and validate get
 * them through lunSectorsOf.
 */
#include "sim/DriveDescription.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace sim {

namespace {

// A text of exactly `limit` characters passes, and so does an empty one. `field` only names the
// culprit in the message.
void checkText(const std::string& text, std::size_t limit, const char* field) {
  if (text.size() > limit) throw std::invalid_argument(std::string(field) + " is longer than " + std::to_string(limit));
  for (const char c : text) {
    // Bytes from 0x80 up fail whether char is signed or not: they are negative and below 0x20 in
    // the one case, above 0x7E in the other.
    if (c < 0x20 || c > 0x7E) throw std::invalid_argument(std::string(field) + " is not printable ASCII");
  }
}

// Counted in 512-byte blocks: 67108864 / 512 = 131072.
constexpr std::uint64_t kRemovable64MiB = 64u * 1024 * 1024 / 512;
// Counted in 2048-byte blocks: 8388608 / 2048 = 4096.
constexpr std::uint64_t kCd8MiB = 8u * 1024 * 1024 / 2048;
constexpr std::uint16_t kQ5HiddenPages = 256;

// The leading decimal number of a firmware text ("4.30b" gives 4.3), 0 for
// none.
double firmwareNumber(const std::string& text) {
  std::size_t end = 0;
  bool dot = false;
  // The scan ends at a second dot, so "1.2.3" gives 1.2.
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || (text[end] == '.' && !dot))) {
    dot = dot || text[end] == '.';
    ++end;
  }
  // Cutting the text first keeps strtod from reading on into forms it would also accept, such as
  // an exponent: "4e2" gives 4, not 400.
  return end == 0 ? 0 : std::strtod(text.substr(0, end).c_str(), nullptr);
}

// The page counts of the older family's firmware generations.
std::uint32_t kavHiddenPages(const Identity& identity) {
  // A report id takes precedence over the revision even when its firmware text is empty; the
  // number is then 0 and the lowest count applies.
  const double number = firmwareNumber(identity.reportId ? identity.reportId->firmware : identity.revision);
  if (number < 3.0) return 15;
  // Each bound belongs to the next generation: "2.99" gives 15, "3.00" gives 31, and "4.30" parses
  // to the same double as 4.3 and so gives 250.
  if (number < 4.3) return 31;
  return 250;
}

}  // namespace

std::vector<ServiceEntry> defaultQ5Services() {
  return {{3, 1}, {4, 1}, {6, 1}, {8, 2}, {10, 1}, {12, 1}, {14, 1}, {19, 2}, {20, 1}, {50, 0}};
}

// Only Q5 uses the stored hiddenPages. For Kav the field is ignored and the count follows from the
// firmware text, so changing that text can change the size of the hidden area. Other has none.
std::uint32_t hiddenPageCount(const DriveDescription& description) {
  switch (description.family) {
    case Family::Q5:
      return description.hiddenPages;
    case Family::Kav:
      return kavHiddenPages(description.identity);
    case Family::Other:
      break;
  }
  return 0;
}

std::uint32_t lunSectorsOf(const LunDescription& lun) {
  // The product is formed in 64 bits and clipped afterwards. A CD of 4096 blocks of 2048 bytes
  // gives 16384 sectors, while 2^32 blocks of 512 bytes would be one sector too many for the
  // result and become 0xFFFFFFFF.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(lun.blocks * blockSizeOf(lun.kind) / 512, 0xFFFFFFFF));
}

// An explicit size wins; otherwise the flash is as large as its LUNs together. The stock Q5 drive
// has 131072 + 16384 = 147456 sectors. The sum is kept in 64 bits so that it can be clipped rather
// than wrap.
std::uint32_t flashSectorsOf(const DriveDescription& description) {
  if (description.flashSectors) return *description.flashSectors;
  std::uint64_t sectors = 0;
  for (const LunDescription& lun : description.luns) sectors += lunSectorsOf(lun);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, 0xFFFFFFFF));
}

DriveDescription DriveDescription::q5() {
  DriveDescription description;
  description.family = Family::Q5;
  description.identity = {.vendor = "Morvent",
                   .product = "Q5 Pellor",
                   .revision = "2.30",
                   .reportId = ReportIdFields{"Q5 3", "Pellor", ""},
                   .serial = "Q5P0000000000001",
                   .firmware = "2.30",
                   .usbVendorId = 0x5135,
                   .usbProductId = 0x0005,
                   .usbManufacturer = "Morvent",
                   .usbProduct = "Q5 Pellor",
                   .usbSpeed = UsbSpeed::High,
                   .usb = {}};
  description.luns = {LunDescription::removable(kRemovable64MiB), LunDescription::cd(kCd8MiB)};
  description.services = defaultQ5Services();
  description.hiddenPages = kQ5HiddenPages;
  return description;
}

// hiddenPages is left alone here because hiddenPageCount works it out from the report id's
// firmware, "4.30", which gives 250.
DriveDescription DriveDescription::kav() {
  DriveDescription description;
  description.family = Family::Kav;
  description.identity = {.vendor = "Kavora",
                   .product = "KAV Key",
                   .revision = "4.30",
                   .reportId = ReportIdFields{"Kavora", "KAVKey", "4.30"},
                   .serial = "KAV0000000000001",
                   .firmware = "",
                   .usbVendorId = 0x4B41,
                   .usbProductId = 0x0056,
                   .usbManufacturer = "Kavora",
                   .usbProduct = "KAV Key",
                   .usbSpeed = UsbSpeed::High,
                   .usb = {}};
  description.luns = {LunDescription::removable(kRemovable64MiB), LunDescription::cd(kCd8MiB)};
  return description;
}

DriveDescription DriveDescription::other() {
  DriveDescription description;
  description.family = Family::Other;
  description.identity = {.vendor = "Generic",
                   .product = "Flash Disk",
                   .revision = "1.00",
                   .reportId = std::nullopt,
                   .serial = "GEN000000001",
                   .firmware = "",
                   .usbVendorId = 0x3F3F,
                   .usbProductId = 0x0001,
                   .usbManufacturer = "Generic",
                   .usbProduct = "Flash Disk",
                   .usbSpeed = UsbSpeed::Full,
                   .usb = {}};
  description.identity.usb.composite = false;
  description.luns = {LunDescription::removable(kRemovable64MiB)};
  return description;
}

void DriveDescription::validate() const {
  checkText(identity.vendor, 8, "vendor");
  checkText(identity.product, 16, "product");
  checkText(identity.revision, 4, "revision");
  if (identity.reportId) {
    checkText(identity.reportId->vendor, 9, "REPORT ID vendor");
    checkText(identity.reportId->product, 9, "REPORT ID product");
    checkText(identity.reportId->firmware, 200, "REPORT ID firmware");
  }
  checkText(identity.serial, 64, "serial");
  checkText(identity.firmware, 24, "firmware");
  // A USB string descriptor holds its length in one byte and spends two bytes on a header, so 126
  // UTF-16 units, 254 bytes in all, are the most that fit.
  checkText(identity.usbManufacturer, 126, "USB manufacturer");
  checkText(identity.usbProduct, 126, "USB product");
  const UsbLayout& usb = identity.usb;
  // Index 0 is refused because USB uses it for "no string" and for the language list.
  for (std::uint8_t index : {usb.iManufacturer, usb.iProduct, usb.iSerialNumber})
    if (index == 0 || index > 250) throw std::invalid_argument("a USB string index is 1 to 250");
  // The low four bits hold the endpoint number and bits 4 to 6 must be clear. Bit 7, the
  // direction, is accepted either way: 0x81 passes, 0x80 and 0x11 do not.
  for (std::uint8_t address : {usb.bulkIn, usb.bulkOut, usb.interruptIn, usb.interruptOut})
    if ((address & 0x0F) == 0 || (address & 0x70) != 0) throw std::invalid_argument("a USB endpoint is 1 to 15");
  if (usb.versionDigit < '0' || usb.versionDigit > '9') throw std::invalid_argument("the version digit is 0 to 9");
  if (luns.empty() || luns.size() > kMaxLuns) throw std::invalid_argument("a drive has 1 to 8 LUNs");
  for (const auto& lun : luns) {
    if (lun.blocks == 0 || lun.blocks > (std::uint64_t{1} << 32)) {
      throw std::invalid_argument("a LUN has 1 to 2^32 blocks");
    }
  }
  // An empty list passes. Checking the length first also bounds the pairwise search for duplicates
  // below.
  if (services.size() > kMaxServices) throw std::invalid_argument("a drive lists at most 64 services");
  for (std::size_t i = 0; i < services.size(); ++i) {
    for (std::size_t j = i + 1; j < services.size(); ++j) {
      if (services[i].id == services[j].id) throw std::invalid_argument("a service is listed twice");
    }
  }
  if (serviceFields.deviceRecord.flags > 7) throw std::invalid_argument("the device record has flags A to C only");
  const DomainSettings& domains = serviceFields.domains;
  if (domains.maxDomains == 0 || domains.maxDomains > 254) throw std::invalid_argument("a drive has 1 to 254 domains");
  if (domains.types.empty() || domains.types.size() > kMaxDomainTypes)
    throw std::invalid_argument("a drive supports 1 to 3 domain types");
  for (std::size_t i = 0; i < domains.types.size(); ++i) {
    if (domains.types[i] == 0 || domains.types[i] > 4) throw std::invalid_argument("a domain type is 1 to 4");
    for (std::size_t j = i + 1; j < domains.types.size(); ++j)
      if (domains.types[i] == domains.types[j]) throw std::invalid_argument("a domain type is listed twice");
  }
  // units is indexed by domain type, so entry 0 belongs to no type and is skipped. The other
  // entries are checked even when their type is not listed in types.
  for (std::size_t type = 1; type < domains.units.size(); ++type)
    if (domains.units[type] == 0 || domains.units[type] > 0xFFFF) throw std::invalid_argument("a domain unit is 1 to 0xFFFF");
  // Four 512-byte sectors make one 2048-byte block: a unit of 64 passes, 66 does not.
  if (domains.units[3] % 4 != 0) throw std::invalid_argument("a CD domain's unit is whole 2048-byte blocks");
  const std::uint32_t attempts = serviceFields.privateArea.attemptLimit;
  if (attempts == 0 || attempts > 255) throw std::invalid_argument("a private area allows 1 to 255 failed logins");
  const std::uint32_t hosts = serviceFields.privateArea.trustedHostLimit;
  if (hosts == 0 || hosts > 255) throw std::invalid_argument("a private area keeps 1 to 255 trusted hosts");
  // Without an explicit size there is nothing to compare, as flashSectorsOf then derives it from
  // the LUNs. A sum equal to the flash size fits.
  if (flashSectors) {
    std::uint64_t sum = 0;
    for (const auto& lun : luns) sum += lunSectorsOf(lun);
    if (sum > *flashSectors) throw std::invalid_argument("the LUNs do not fit the flash");
  }
}

}  // namespace sim
