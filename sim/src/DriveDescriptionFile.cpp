/*
 * Saves a drive description as text keys in a StateFile and reads it back. writeDescription and
 * readDescription mirror each other, so a key, a name table or a number format changed in one must
 * change in the other, or saved folders stop loading. Enumerations go through name tables, byte
 * arrays through hexadecimal text and services through a list of pairs. The reader rejects
 * malformed values with StateError as it meets them and checks the finished description as a whole
 * at the end. Image contents are not handled here, only whether a LUN or the hidden area is backed
 * by a file.
 */
#include "DriveDescriptionFile.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/StateError.h"

namespace sim {

namespace {

// A value missing from the table is written under the first entry's name, so a new enumerator
// needs its own entry or it would be read back as another one.
template <class T, std::size_t N>
const char* nameOf(const std::pair<T, const char*> (&names)[N], T value) {
  for (const auto& [v, name] : names) {
    if (v == value) return name;
  }
  return names[0].second;
}

// The match is exact and case-sensitive. Unlike nameOf there is no fallback: an unknown text
// throws and the message carries both key and text.
template <class T, std::size_t N>
T valueOf(const std::pair<T, const char*> (&names)[N], const StateFile& file, const std::string& key) {
  const std::string& text = file.text(key);
  for (const auto& [v, name] : names) {
    if (text == name) return v;
  }
  throw StateError("bad value for " + key + ": " + text);
}

// These names are the saved format. Renaming one makes folders that hold the old name unreadable.
constexpr std::pair<Family, const char*> kFamilies[] = {{Family::Q5, "q5"}, {Family::Kav, "kav"}, {Family::Other, "other"}};
constexpr std::pair<LunKind, const char*> kKinds[] = {{LunKind::Removable, "removable"}, {LunKind::Cd, "cd"}};
constexpr std::pair<UsbSpeed, const char*> kSpeeds[] = {{UsbSpeed::Full, "full"}, {UsbSpeed::High, "high"}};
// Used for the "store" keys: true means the data lives in an image file, false that it is held in
// memory.
constexpr std::pair<bool, const char*> kBackings[] = {{false, "memory"}, {true, "file"}};

// lunKey(0, "kind") gives "lun.0.kind"; the index is the position in the LUN list.
std::string lunKey(std::size_t index, const char* field) { return "lun." + std::to_string(index) + "." + field; }

// Reads one half of an "id:version" pair as a decimal number up to 65535. `whole` is the complete
// list and serves only the error message.
std::uint16_t serviceField(const std::string& text, const std::string& whole) {
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used, 10);
  } catch (const std::exception&) {
    // stoul throws on text without a number and on overflow. With `used` at 0 a non-empty text
    // fails the length test below, so both end in the same StateError.
    used = 0;
  }
  // stoul skips leading blanks and takes a sign, hence the test that the first character is a
  // digit: it refuses " 1", "+1" and "-1". Comparing `used` with the length refuses trailing text
  // such as "12x".
  if (text.empty() || used != text.size() || value > 0xFFFF || !std::isdigit(static_cast<unsigned char>(text[0])))
    throw StateError("bad value for services: " + whole);
  return static_cast<std::uint16_t>(value);
}

// "id:version" pairs separated by single blanks.
std::vector<ServiceEntry> readServices(const StateFile& file) {
  const std::string& text = file.text("services");
  std::vector<ServiceEntry> services;
  std::size_t start = 0;
  // The loop may take one entry more than kMaxServices and then stops. That is enough for validate
  // to refuse the list, without reading the rest of an overlong text.
  while (start < text.size() && services.size() <= kMaxServices) {
    // For the last pair find returns npos, the largest size_t, and min turns it into the end of
    // the text. In "3:1 4:1" the pairs are cut at 0 to 3 and 4 to 7; start then becomes 8 and the
    // loop ends.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string pair = text.substr(start, end - start);
    const std::size_t colon = pair.find(':');
    // Two blanks in a row give an empty pair, which has no colon and is refused here.
    if (colon == std::string::npos) throw StateError("bad value for services: " + text);
    // The split is at the first colon, so "1:2:3" leaves "2:3" as the version, which serviceField
    // refuses.
    services.push_back({serviceField(pair.substr(0, colon), text), serviceField(pair.substr(colon + 1), text)});
    start = end + 1;
  }
  return services;
}

// Writes two lowercase digits per byte, high half first, so 0x3F becomes "3f" and leading zeros
// are kept. readHex relies on this fixed width.
std::string hexText(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Exactly two hexadecimal digits per byte of `out`.
void readHex(const StateFile& file, const std::string& key, std::span<std::uint8_t> out) {
  const std::string& text = file.text(key);
  const auto digit = [&](char c) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw StateError("bad value for " + key + ": " + text);
    // Setting bit 0x20 turns an uppercase letter into lowercase, so both cases are read: 'F'
    // becomes 'f', and 'f' - 'a' + 10 is 15.
    return static_cast<std::uint8_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
  };
  // The length must be checked before the loop, which indexes the text by the size of `out`.
  if (text.size() != 2 * out.size()) throw StateError("bad value for " + key + ": " + text);
  // The shift binds tighter than the or: "3f" gives 3 << 4 | 15 = 63. A bad digit throws midway,
  // leaving the earlier bytes of `out` already overwritten.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
}

constexpr std::pair<DomainFill, const char*> kFills[] = {
    {DomainFill::Pattern, "pattern"}, {DomainFill::Zeros, "zeros"}, {DomainFill::Keep, "keep"}};

// The writer and the reader build their keys from these same prefixes, which keeps the two sides
// in step.
constexpr const char* kRecordKey = "serviceFields.deviceRecord.";
constexpr const char* kDomainsKey = "serviceFields.domains.";
constexpr const char* kCryptoKey = "serviceFields.crypto.";
constexpr const char* kPrivateAreaKey = "serviceFields.privateArea.";

void writeServiceFields(const Q5ServiceFields& fields, StateFile& file) {
  const std::string record = kRecordKey;
  const std::string crypto = kCryptoKey;
  file.setNumber(record + "flags", fields.deviceRecord.flags);
  file.setNumber(record + "value1", fields.deviceRecord.value1);
  file.setNumber(record + "value2", fields.deviceRecord.value2);
  // An unset optional leaves no key behind, and the reader takes the missing key as "not set".
  // Writing 0 instead would lose that difference.
  if (fields.deviceRecord.value3) file.setNumber(record + "value3", *fields.deviceRecord.value3);
  if (fields.deviceRecord.id) file.set(record + "id", hexText(*fields.deviceRecord.id));
  file.setNumber(crypto + "algorithms", fields.crypto.algorithms);
  file.setNumber(crypto + "capabilities", fields.crypto.capabilities);
  file.set(crypto + "spare", hexText(fields.crypto.spare));
  const std::string domains = kDomainsKey;
  file.setNumber(domains + "maxDomains", fields.domains.maxDomains);
  // One byte per domain type, so the length of the text also carries the number of types: types 1
  // and 3 are saved as "0103".
  file.set(domains + "types", hexText(fields.domains.types));
  // Starts at 1 because units is indexed by domain type and types begin at 1. The reader runs over
  // the same range.
  for (std::size_t type = 1; type < fields.domains.units.size(); ++type)
    file.setNumber(domains + "unit." + std::to_string(type), fields.domains.units[type]);
  file.set(domains + "fill", nameOf(kFills, fields.domains.fill));
  file.set("serviceFields.cdRecord", hexText(fields.cdRecord));
  file.set("serviceFields.privateAreaRecord", hexText(fields.privateAreaRecord));
  const std::string privateArea = kPrivateAreaKey;
  file.setNumber(privateArea + "attemptLimit", fields.privateArea.attemptLimit);
  file.setNumber(privateArea + "eraseConvertedDomain", fields.privateArea.eraseConvertedDomain);
  file.setNumber(privateArea + "digestsOnlyInSession", fields.privateArea.digestsOnlyInSession);
  file.setNumber(privateArea + "trustedHostLimit", fields.privateArea.trustedHostLimit);
  file.setNumber(privateArea + "passwordChangeForgetsTrustedHosts",
                 fields.privateArea.passwordChangeForgetsTrustedHosts);
}

// value3 and id are present only when set.
Q5ServiceFields readServiceFields(const StateFile& file) {
  const std::string record = kRecordKey;
  const std::string crypto = kCryptoKey;
  Q5ServiceFields fields;
  // The limits given to number, here and below, fit the field they are cast to, so the narrowing
  // casts drop no bits. Limits that depend on other rules, such as a nonzero count, are left to
  // validate.
  fields.deviceRecord.flags = static_cast<std::uint8_t>(file.number(record + "flags", 7));
  fields.deviceRecord.value1 = static_cast<std::uint16_t>(file.number(record + "value1", 0xFFFF));
  fields.deviceRecord.value2 = static_cast<std::uint16_t>(file.number(record + "value2", 0xFFFF));
  if (file.has(record + "value3"))
    fields.deviceRecord.value3 = static_cast<std::uint32_t>(file.number(record + "value3", 0xFFFFFFFF));
  // emplace creates the array first, and readHex then fills it in place and requires exactly its
  // size.
  if (file.has(record + "id")) readHex(file, record + "id", fields.deviceRecord.id.emplace());
  fields.crypto.algorithms = static_cast<std::uint16_t>(file.number(crypto + "algorithms", 0xFFFF));
  fields.crypto.capabilities = static_cast<std::uint16_t>(file.number(crypto + "capabilities", 0xFFFF));
  readHex(file, crypto + "spare", fields.crypto.spare);
  const std::string domains = kDomainsKey;
  fields.domains.maxDomains = static_cast<std::uint8_t>(file.number(domains + "maxDomains", 0xFF));
  // The number of types comes from the text length. An odd length is rounded down here and then
  // refused by readHex: "010" gives one type, which needs two digits, not three.
  const std::size_t types = file.text(domains + "types").size() / 2;
  if (types > kMaxDomainTypes) throw StateError("bad value for " + domains + "types");
  // readHex fills only what it is given, so the list needs its final size before the call. An
  // empty text passes here with no types and is refused later by validate.
  fields.domains.types.assign(types, 0);
  readHex(file, domains + "types", fields.domains.types);
  for (std::size_t type = 1; type < fields.domains.units.size(); ++type)
    fields.domains.units[type] =
        static_cast<std::uint32_t>(file.number(domains + "unit." + std::to_string(type), 0xFFFF));
  fields.domains.fill = valueOf(kFills, file, domains + "fill");
  readHex(file, "serviceFields.cdRecord", fields.cdRecord);
  readHex(file, "serviceFields.privateAreaRecord", fields.privateAreaRecord);
  const std::string privateArea = kPrivateAreaKey;
  fields.privateArea.attemptLimit = static_cast<std::uint32_t>(file.number(privateArea + "attemptLimit", 255));
  fields.privateArea.eraseConvertedDomain = file.number(privateArea + "eraseConvertedDomain", 1) != 0;
  fields.privateArea.digestsOnlyInSession = file.number(privateArea + "digestsOnlyInSession", 1) != 0;
  // Folders saved before the trusted hosts keep the defaults.
  if (file.has(privateArea + "trustedHostLimit"))
    fields.privateArea.trustedHostLimit = static_cast<std::uint32_t>(file.number(privateArea + "trustedHostLimit", 255));
  if (file.has(privateArea + "passwordChangeForgetsTrustedHosts"))
    fields.privateArea.passwordChangeForgetsTrustedHosts =
        file.number(privateArea + "passwordChangeForgetsTrustedHosts", 1) != 0;
  return fields;
}

}  // namespace

// The name follows from the position of the LUN, lun0.img for the first, and is not stored in the
// state. Reordering the LUNs therefore changes which image each one is paired with.
std::filesystem::path lunFileName(std::size_t index) { return "lun" + std::to_string(index) + ".img"; }

std::filesystem::path hiddenFileName() { return "hidden.img"; }

// Does not validate; that happens on reading. Fields that the family does not use are written as
// well, so the reader can expect the same keys for each family.
void writeDescription(const DriveDescription& description, StateFile& file) {
  const Identity& id = description.identity;
  file.set("family", nameOf(kFamilies, description.family));
  file.set("identity.vendor", id.vendor);
  file.set("identity.product", id.product);
  file.set("identity.revision", id.revision);
  // Presence has its own key, so a report id whose texts are all empty still differs from having
  // none.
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
  file.setNumber("identity.usb.iManufacturer", id.usb.iManufacturer);
  file.setNumber("identity.usb.iProduct", id.usb.iProduct);
  file.setNumber("identity.usb.iSerialNumber", id.usb.iSerialNumber);
  file.setNumber("identity.usb.bulkIn", id.usb.bulkIn);
  file.setNumber("identity.usb.bulkOut", id.usb.bulkOut);
  file.setNumber("identity.usb.interruptIn", id.usb.interruptIn);
  file.setNumber("identity.usb.interruptOut", id.usb.interruptOut);
  file.setNumber("identity.usb.composite", id.usb.composite);
  // Saved as the number 0 to 9 rather than as a character code: '2' is stored as 2, and the reader
  // adds '0' again. This relies on versionDigit being a decimal digit.
  file.setNumber("identity.usb.versionDigit", id.usb.versionDigit - '0');
  file.setNumber("luns", description.luns.size());
  for (std::size_t i = 0; i < description.luns.size(); ++i) {
    const LunDescription& lun = description.luns[i];
    file.set(lunKey(i, "kind"), nameOf(kKinds, lun.kind));
    file.setNumber(lunKey(i, "blocks"), lun.blocks);
    // Only the fact that a file is used is saved, not its path. The reader builds the path from
    // the folder it is given, so a saved folder can be moved.
    file.set(lunKey(i, "store"), nameOf(kBackings, lun.file.has_value()));
    file.setNumber(lunKey(i, "writeProtected"), lun.writeProtected);
  }
  std::string services;
  // The blank goes before each pair but the first, giving "3:1 4:1 6:1" with no blank at either
  // end. An empty list becomes an empty text.
  for (const ServiceEntry& service : description.services) {
    if (!services.empty()) services += ' ';
    services += std::to_string(service.id) + ':' + std::to_string(service.version);
  }
  file.set("services", services);
  file.setNumber("hiddenPages", description.hiddenPages);
  file.set("hidden.store", nameOf(kBackings, description.hiddenFile.has_value()));
  writeServiceFields(description.serviceFields, file);
  // The resolved size is saved, not the optional. After loading, flashSectors is therefore set
  // even if it was derived before, and validate then holds the LUNs to that size.
  file.setNumber("flashSectors", flashSectorsOf(description));
}

// `folder` serves only to build image paths; no image is opened here. Nothing is returned unless
// all keys were read and the result passed validate.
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
  // The limit of 0xFF matches the one-byte fields; narrower USB ranges, such as 1 to 250 for
  // string indexes, are checked by validate.
  const auto byte = [&](const char* key) { return static_cast<std::uint8_t>(file.number(key, 0xFF)); };
  id.usb.iManufacturer = byte("identity.usb.iManufacturer");
  id.usb.iProduct = byte("identity.usb.iProduct");
  id.usb.iSerialNumber = byte("identity.usb.iSerialNumber");
  id.usb.bulkIn = byte("identity.usb.bulkIn");
  id.usb.bulkOut = byte("identity.usb.bulkOut");
  id.usb.interruptIn = byte("identity.usb.interruptIn");
  id.usb.interruptOut = byte("identity.usb.interruptOut");
  id.usb.composite = file.flag("identity.usb.composite");
  // The limit of 9 keeps the sum within '0' to '9'.
  id.usb.versionDigit = static_cast<char>('0' + file.number("identity.usb.versionDigit", 9));
  // The count is limited before the loop builds any keys. A count of 0 passes here and is refused
  // by validate.
  const auto count = file.number("luns", kMaxLuns);
  for (std::size_t i = 0; i < count; ++i) {
    LunDescription lun;
    lun.kind = valueOf(kKinds, file, lunKey(i, "kind"));
    // The largest block count is 2^32 itself, the same bound as in validate, which also refuses 0.
    lun.blocks = file.number(lunKey(i, "blocks"), std::uint64_t{1} << 32);
    if (valueOf(kBackings, file, lunKey(i, "store"))) lun.file = folder / lunFileName(i);
    lun.writeProtected = file.flag(lunKey(i, "writeProtected"));
    description.luns.push_back(lun);
  }
  description.services = readServices(file);
  description.hiddenPages = static_cast<std::uint16_t>(file.number("hiddenPages", 0xFFFF));
  if (valueOf(kBackings, file, "hidden.store")) description.hiddenFile = folder / hiddenFileName();
  description.serviceFields = readServiceFields(file);
  description.flashSectors = static_cast<std::uint32_t>(file.number("flashSectors", 0xFFFFFFFF));
  // validate reports broken rules as std::invalid_argument. Turning that into StateError gives
  // callers the same error type as for a malformed value, while keeping the text of the rule.
  try {
    description.validate();
  } catch (const std::invalid_argument& e) {
    throw StateError(std::string("drive state: ") + e.what());
  }
  return description;
}

}  // namespace sim
