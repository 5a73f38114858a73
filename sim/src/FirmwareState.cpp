/*
 * Saves the simulated firmware's state as text values in a state file and loads it back, and gives
 * bounded access to the hidden pages. Each kind of value has a pair of helpers, one that writes
 * its text and one that parses it strictly and throws StateError for a malformed value. Private
 * areas, trusted hosts and last PC ids live inside the domain table but have keys of their own,
 * whose items point into the table by index. The domains must therefore be loaded before them.
 */
#include "sim/FirmwareState.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "SessionFirmware.h"
#include "StateFile.h"
#include "sim/StateError.h"

namespace sim {

namespace {

// Writes two lower-case digits per byte with the leading zero kept, so 5 becomes "05". hexInto
// relies on that fixed width.
std::string hexOf(std::span<const std::uint8_t> bytes) {
  std::string text;
  char pair[3];
  for (const std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

// Fills `bytes` from exactly twice as many hex digits; "1f" gives 31. The key serves the error
// message alone. Bytes ahead of a bad pair have already been written when it throws.
void hexInto(const std::string& key, const std::string& text, std::span<std::uint8_t> bytes) {
  if (text.size() != 2 * bytes.size()) throw StateError("bad value for " + key + ": " + text);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned value = 0;
    int used = 0;
    const std::string pair = text.substr(2 * i, 2);
    // Both characters are tested first because sscanf's %x would also take a sign or leading
    // blanks, as in "+5". `used` must be 2 so that the whole pair was consumed.
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])) ||
        std::sscanf(pair.c_str(), "%2x%n", &value, &used) != 1 || used != 2)
      throw StateError("bad value for " + key + ": " + text);
    bytes[i] = static_cast<std::uint8_t>(value);
  }
}

void readHex(const StateFile& file, const std::string& key, std::span<std::uint8_t> bytes) {
  hexInto(key, file.text(key), bytes);
}

std::array<std::uint8_t, kHiddenPasswordSize> bytesOf(const StateFile& file, const std::string& key) {
  std::array<std::uint8_t, kHiddenPasswordSize> bytes{};
  readHex(file, key, bytes);
  return bytes;
}

// The device key: modulus, exponent and private exponent; empty for none.
constexpr const char* kDeviceKey = "firmware.session.deviceKey";

void saveDeviceKey(const std::optional<DeviceKey>& key, StateFile& file) {
  // No key is written as an empty text; loadDeviceKey treats that and a missing value alike.
  if (!key) return file.set(kDeviceKey, "");
  file.set(kDeviceKey, hexOf(key->publicKey.modulus) + hexOf(key->publicKey.exponent) + hexOf(key->privateExponent));
}

// Cuts the text into three blocks of kRsaBlock bytes in the order saveDeviceKey joined them. A
// change of order or block size has to be made in both.
std::optional<DeviceKey> loadDeviceKey(const StateFile& file) {
  if (!file.has(kDeviceKey) || file.text(kDeviceKey).empty()) return std::nullopt;
  std::array<std::uint8_t, 3 * kRsaBlock> bytes{};
  readHex(file, kDeviceKey, bytes);
  DeviceKey key;
  std::copy_n(bytes.begin(), kRsaBlock, key.publicKey.modulus.begin());
  std::copy_n(bytes.begin() + kRsaBlock, kRsaBlock, key.publicKey.exponent.begin());
  std::copy_n(bytes.begin() + 2 * kRsaBlock, kRsaBlock, key.privateExponent.begin());
  try {
    completeDeviceKey(key);
  } catch (const std::invalid_argument&) {
    throw StateError(std::string("bad value for ") + kDeviceKey);
  }
  return key;
}

// One password takes two entries, `key` with ".value" and with ".bytes"; loadPassword builds the
// same two names.
void savePassword(const HiddenPassword& password, const std::string& key, StateFile& file) {
  file.setNumber(key + ".value", password.value);
  file.set(key + ".bytes", hexOf(password.bytes));
}

HiddenPassword loadPassword(const StateFile& file, const std::string& key) {
  return {static_cast<std::uint16_t>(file.number(key + ".value", 0xFFFF)), bytesOf(file, key + ".bytes")};
}

// "lun:modulus exponent" in hex per locked CD, separated by single blanks.
constexpr const char* kCdOwners = "firmware.cdOwners";

// The map is ordered by LUN, so the same owners give the same text. No owners give an empty text,
// which loads as an empty map.
std::string cdOwnersText(const std::map<std::uint8_t, RsaPublicKey>& owners) {
  std::string text;
  for (const auto& [lun, key] : owners) {
    if (!text.empty()) text += ' ';
    text += std::to_string(lun) + ':' + hexOf(key.modulus) + hexOf(key.exponent);
  }
  return text;
}

std::map<std::uint8_t, RsaPublicKey> loadCdOwners(const StateFile& file) {
  std::map<std::uint8_t, RsaPublicKey> owners;
  const std::string& text = file.text(kCdOwners);
  std::size_t start = 0;
  while (start < text.size()) {
    // For the last item find returns npos, which min turns into the end of the text. The start
    // then moves past the end and the loop stops. The other list parsers here walk their text the
    // same way.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string item = text.substr(start, end - start);
    // LUNs are single digits (at most 8 of them).
    if (item.size() != 2 + 4 * kRsaBlock || item[0] < '0' || item[0] > '7' || item[1] != ':')
      throw StateError(std::string("bad value for ") + kCdOwners + ": " + text);
    std::array<std::uint8_t, 2 * kRsaBlock> bytes{};
    hexInto(kCdOwners, item.substr(2), bytes);
    // A LUN named twice keeps the later key, since both items fill the same map entry.
    RsaPublicKey& key = owners[static_cast<std::uint8_t>(item[0] - '0')];
    std::copy_n(bytes.begin(), kRsaBlock, key.modulus.begin());
    std::copy_n(bytes.begin() + kRsaBlock, kRsaBlock, key.exponent.begin());
    start = end + 1;
  }
  return owners;
}

// "index:digest:failed logins" per private area, separated by single blanks.
constexpr const char* kPrivateAreas = "firmware.privateAreas";

std::string privateAreasText(const DomainTable& table) {
  std::string text;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Domains without private sectors are left out, so each item carries its index: with private
    // areas in domains 0 and 2 the items start with "0:" and "2:".
    if (table[i].privateSectors == 0) continue;
    if (!text.empty()) text += ' ';
    text += std::to_string(i) + ':' + hexOf(table[i].area.digest) + ':' + std::to_string(table[i].area.failedLogins);
  }
  return text;
}

// Fills in the areas of a table that already holds its domains. An item for an index outside the
// table, or for a domain without private sectors, is refused.
void loadPrivateAreas(const StateFile& file, DomainTable& table) {
  const std::string& text = file.text(kPrivateAreas);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string item = text.substr(start, end - start);
    unsigned index = 0, failed = 0;
    // The buffer must hold the 32 digits the scan below may store and the closing zero, so the
    // scan width and kAreaDigestLength have to change together.
    char digest[2 * kAreaDigestLength + 1] = {};
    int used = 0;
    // %n is not counted among the three conversions. Comparing it with the item's length refuses
    // trailing characters that sscanf would leave unread.
    if (std::sscanf(item.c_str(), "%3u:%32[0-9a-f]:%3u%n", &index, digest, &failed, &used) != 3 ||
        used != static_cast<int>(item.size()) || index >= table.size() || table[index].privateSectors == 0 ||
        failed > 255)
      throw StateError(std::string("bad value for ") + kPrivateAreas + ": " + text);
    // The scan also accepts fewer digits than a digest has; hexInto refuses those by its length
    // check.
    hexInto(kPrivateAreas, digest, table[index].area.digest);
    table[index].area.failedLogins = failed;
    start = end + 1;
  }
}

// "index:PC id:host id" per trusted host and "index:PC id" per last PC id,
// separated by single blanks; both absent in folders saved before them.
constexpr const char* kTrustedHosts = "firmware.trustedHosts";
constexpr const char* kLastPcIds = "firmware.lastPcIds";
constexpr const char* kKavPendingProtection = "firmware.kavPendingWriteProtection";

std::string trustedHostsText(const DomainTable& table) {
  std::string text;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // A domain with two hosts gives two items with the same index, in list order, and loading
    // appends them in that order.
    for (const TrustedHost& host : table[i].area.trustedHosts) {
      if (!text.empty()) text += ' ';
      text += std::to_string(i) + ':' + hexOf(host.pcId) + ':' + hexOf(host.hostId);
    }
  }
  return text;
}

std::string lastPcIdsText(const DomainTable& table) {
  std::string text;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // A domain without a last PC id gets no item, so after loading its value stays unset.
    if (!table[i].area.lastPcId) continue;
    if (!text.empty()) text += ' ';
    text += std::to_string(i) + ':' + hexOf(*table[i].area.lastPcId);
  }
  return text;
}

// The items of `key`, each split at its colons; a domain index first that
// names a private area.
std::vector<std::vector<std::string>> itemsOf(const StateFile& file, const char* key, const DomainTable& table,
                                              std::size_t fields) {
  std::vector<std::vector<std::string>> items;
  if (!file.has(key)) return items;
  const std::string& text = file.text(key);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string item = text.substr(start, end - start);
    std::vector<std::string> parts;
    // Splits at each colon and keeps empty parts: "2:ab:cd" gives "2", "ab" and "cd", while
    // "2::cd" has an empty middle part. The piece after the last colon ends the loop.
    for (std::size_t at = 0;;) {
      const std::size_t colon = item.find(':', at);
      parts.push_back(item.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
    // One to three digits are required before std::stoul sees the text, so it can neither throw
    // nor overflow. The test of `indexed` must stay first in the condition below for that reason.
    const bool indexed = parts.size() == fields && parts[0].size() <= 3 && !parts[0].empty() &&
                         std::all_of(parts[0].begin(), parts[0].end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (!indexed || std::stoul(parts[0]) >= table.size() || table[std::stoul(parts[0])].privateSectors == 0)
      throw StateError(std::string("bad value for ") + key + ": " + text);
    items.push_back(std::move(parts));
    start = end + 1;
  }
  return items;
}

// The field counts given to itemsOf include the index: three for a host, two for a last PC id.
// Hosts are appended, so the table must come fresh from loadDomains or they would pile up.
void loadTrustedHosts(const StateFile& file, DomainTable& table) {
  for (const auto& parts : itemsOf(file, kTrustedHosts, table, 3)) {
    TrustedHost host;
    hexInto(kTrustedHosts, parts[1], host.pcId);
    hexInto(kTrustedHosts, parts[2], host.hostId);
    table[std::stoul(parts[0])].area.trustedHosts.push_back(host);
  }
  for (const auto& parts : itemsOf(file, kLastPcIds, table, 2))
    hexInto(kLastPcIds, parts[1], table[std::stoul(parts[0])].area.lastPcId.emplace());
}

// "record:twin id" per paired PC, separated by single blanks; absent in
// folders saved before them.
constexpr const char* kKavTwins = "firmware.kavTwins";

std::string kavTwinsText(const std::vector<KavTwin>& twins) {
  std::string text;
  for (const KavTwin& twin : twins) {
    if (!text.empty()) text += ' ';
    text += hexOf(twin.record) + ':' + hexOf(twin.id);
  }
  return text;
}

std::vector<KavTwin> loadKavTwins(const StateFile& file) {
  std::vector<KavTwin> twins;
  if (!file.has(kKavTwins)) return twins;
  const std::string& text = file.text(kKavTwins);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string item = text.substr(start, end - start);
    const std::size_t colon = item.find(':');
    // The count is tested before the twin is added, so exactly kKavMostTwins items still load and
    // one more is refused. A second colon would end up in the id and fail as a hex digit.
    if (colon == std::string::npos || twins.size() == kKavMostTwins)
      throw StateError(std::string("bad value for ") + kKavTwins + ": " + text);
    KavTwin twin;
    hexInto(kKavTwins, item.substr(0, colon), twin.record);
    hexInto(kKavTwins, item.substr(colon + 1), twin.id);
    // A record may occur once; a repeated one is an error here, not a replacement as with the CD
    // owners.
    const bool known = std::any_of(twins.begin(), twins.end(), [&](const KavTwin& t) { return t.record == twin.record; });
    if (known) throw StateError(std::string("bad value for ") + kKavTwins + ": " + text);
    twins.push_back(twin);
    start = end + 1;
  }
  return twins;
}

// "type:flags:sectors:private" per domain, separated by single blanks.
constexpr const char* kDomains = "firmware.domains";

// Items carry no index: a domain's place in the text is its index in the table, so the order must
// be kept.
std::string domainsText(const DomainTable& table) {
  std::string text;
  for (const Domain& d : table) {
    if (!text.empty()) text += ' ';
    text += std::to_string(d.type) + ':' + std::to_string(d.flags) + ':' + std::to_string(d.sectors) + ':' +
            std::to_string(d.privateSectors);
  }
  return text;
}

DomainTable loadDomains(const StateFile& file) {
  // A missing value gives an empty table, the same as an empty text. Items of the private areas or
  // trusted hosts would then be refused, as they have no domain to point at.
  if (!file.has(kDomains)) return {};
  const std::string& text = file.text(kDomains);
  DomainTable table;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string item = text.substr(start, end - start);
    unsigned type = 0, flags = 0;
    unsigned long sectors = 0, privateSectors = 0;
    int used = 0;
    // "1:2:2048:512" reads as type 1, flags 2 and 2048 sectors with 512 private ones. The widths
    // admit more than the fields hold, such as type 300, so the ranges are checked before the
    // casts below. The first character must be a digit because %u would take a sign. At most 255
    // domains load.
    if (table.size() >= 255 ||
        std::sscanf(item.c_str(), "%3u:%5u:%10lu:%10lu%n", &type, &flags, &sectors, &privateSectors, &used) != 4 ||
        used != static_cast<int>(item.size()) || !std::isdigit(static_cast<unsigned char>(item[0])) || type > 0xFF ||
        flags > 0xFFFF || sectors > 0xFFFFFFFF || privateSectors > sectors)
      throw StateError(std::string("bad value for ") + kDomains + ": " + text);
    table.push_back({static_cast<std::uint8_t>(type), static_cast<std::uint16_t>(flags),
                     static_cast<std::uint32_t>(sectors), static_cast<std::uint32_t>(privateSectors)});
    start = end + 1;
  }
  return table;
}

constexpr const char* kKavMode = "firmware.kav.mode";
constexpr const char* kKavFlagByte5 = "firmware.kav.flagByte5";
constexpr const char* kKavFlagByte6 = "firmware.kav.flagByte6";
constexpr const char* kKavLoggedIn = "firmware.kav.loggedIn";

void saveKavConfiguration(const KavConfiguration& configuration, StateFile& file) {
  file.setNumber(kKavMode, configuration.mode);
  file.setNumber(kKavFlagByte5, configuration.flagByte5);
  file.setNumber(kKavFlagByte6, configuration.flagByte6);
  file.setNumber(kKavLoggedIn, configuration.loggedIn);
}

KavConfiguration loadKavConfiguration(const StateFile& file) {
  // The values go in by position, so their order must follow the members of KavConfiguration.
  return {static_cast<std::uint32_t>(file.number(kKavMode, 0xFFFFFFFF)),
          static_cast<std::uint8_t>(file.number(kKavFlagByte5, 0xFF)),
          static_cast<std::uint8_t>(file.number(kKavFlagByte6, 0xFF)),
          static_cast<std::uint32_t>(file.number(kKavLoggedIn, 0xFFFFFFFF))};
}

constexpr const char* kKavCdSectors = "firmware.kav.cdSectors";
constexpr const char* kKavDepositSectors = "firmware.kav.depositSectors";
constexpr const char* kKavDepositRecord = "firmware.kav.depositRecord";
constexpr const char* kKavVendorKey = "firmware.kav.vendorKey";

// Absent in folders saved before them: the drive's own values stay.
void saveKavLayout(const KavLayout& layout, StateFile& file) {
  file.setNumber(kKavCdSectors, layout.cdSectors);
  file.setNumber(kKavDepositSectors, layout.depositSectors);
  file.set(kKavDepositRecord, hexOf(layout.depositRecord));
  // Written just when a key is set; its absence is how loadKavLayout knows there is none.
  if (layout.vendorKey) file.set(kKavVendorKey, hexOf(*layout.vendorKey));
}

// Works on the caller's layout, since a sector count or deposit record missing from the file keeps
// the value it has there.
void loadKavLayout(const StateFile& file, KavLayout& layout) {
  if (file.has(kKavCdSectors)) layout.cdSectors = static_cast<std::uint32_t>(file.number(kKavCdSectors, 0xFFFFFFFF));
  if (file.has(kKavDepositSectors))
    layout.depositSectors = static_cast<std::uint32_t>(file.number(kKavDepositSectors, 0xFFFFFFFF));
  if (file.has(kKavDepositRecord)) hexInto(kKavDepositRecord, file.text(kKavDepositRecord), layout.depositRecord);
  // Unlike the values above, the vendor key does not survive a missing entry: it is cleared first
  // and set again if the file has one.
  layout.vendorKey.reset();
  if (file.has(kKavVendorKey)) hexInto(kKavVendorKey, file.text(kKavVendorKey), layout.vendorKey.emplace());
}

}  // namespace

// A password of nothing but zero bytes counts as not set; `value` plays no part.
bool HiddenPassword::isSet() const {
  return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
}

// Counts whole pages, so a store of two and a half pages has 2. It is 0 without a store, which is
// why the page check in readHiddenPage and writeHiddenPage also keeps them from using a null
// hiddenPages.
std::uint32_t FirmwareState::hiddenPageCount() const {
  return hiddenPages ? static_cast<std::uint32_t>(hiddenPages->size() / kHiddenPageSize) : 0;
}

bool FirmwareState::readHiddenPage(std::uint32_t page, std::span<std::uint8_t> out) const {
  // The buffer must be exactly one page. A page out of range, a refused page and a wrong size all
  // give false before the store is touched.
  if (page >= hiddenPageCount() || refusedHiddenPages.count(static_cast<std::uint16_t>(page)) ||
      out.size() != kHiddenPageSize)
    return false;
  // The page number is widened before the multiplication so that the offset is computed in 64
  // bits.
  return hiddenPages->read(std::uint64_t{page} * kHiddenPageSize, out);
}

bool FirmwareState::writeHiddenPage(std::uint32_t page, std::span<const std::uint8_t> in) {
  if (page >= hiddenPageCount() || refusedHiddenPages.count(static_cast<std::uint16_t>(page)) ||
      in.size() != kHiddenPageSize)
    return false;
  return hiddenPages->write(std::uint64_t{page} * kHiddenPageSize, in);
}

// Of the session just the device key is written. The contents of the hidden pages and the set of
// refused pages are not written here.
void FirmwareState::save(StateFile& file) const {
  file.setNumber("firmware.lastError", lastError);
  savePassword(hiddenWritePassword, "firmware.hiddenWritePassword", file);
  savePassword(hiddenReadPassword, "firmware.hiddenReadPassword", file);
  saveDeviceKey(session.deviceKey, file);
  file.set(kDomains, domainsText(domains));
  file.set(kCdOwners, cdOwnersText(cdOwnerKeys));
  file.set(kPrivateAreas, privateAreasText(domains));
  file.set(kTrustedHosts, trustedHostsText(domains));
  file.set(kLastPcIds, lastPcIdsText(domains));
  saveKavConfiguration(kavConfiguration, file);
  saveKavLayout(kavLayout, file);
  // Left out when nothing is pending, so that load can tell "none" from a pending false.
  if (kavPendingWriteProtection) file.setNumber(kKavPendingProtection, *kavPendingWriteProtection);
  file.set(kKavTwins, kavTwinsText(kavTwins));
}

void FirmwareState::load(const StateFile& file) {
  lastError = static_cast<std::uint32_t>(file.number("firmware.lastError", 0xFFFFFFFF));
  hiddenWritePassword = loadPassword(file, "firmware.hiddenWritePassword");
  hiddenReadPassword = loadPassword(file, "firmware.hiddenReadPassword");
  session.deviceKey = loadDeviceKey(file);
  // Replaces the whole table, so it has to come before the two calls below, which check their
  // indexes against it and fill in its areas.
  domains = loadDomains(file);
  loadPrivateAreas(file, domains);
  loadTrustedHosts(file, domains);
  cdOwnerKeys = loadCdOwners(file);
  kavConfiguration = loadKavConfiguration(file);
  loadKavLayout(file, kavLayout);
  // Cleared first, so a value from before the load does not outlive a file that has none.
  kavPendingWriteProtection.reset();
  if (file.has(kKavPendingProtection)) kavPendingWriteProtection = file.flag(kKavPendingProtection);
  kavTwins = loadKavTwins(file);
}

}  // namespace sim
