// Q5 service discovery (SD): the query of a service's record.
#include <algorithm>
#include <vector>

#include "FirmwareTables.h"
#include "sim/Lun.h"

namespace sim {

namespace {

constexpr std::uint16_t kRootService = 3;

// Record header: id, version, record length (16 bits each); the long form
// adds the 32-bit length of the listing that starts with the record.
constexpr std::size_t kShortHeader = 6;
constexpr std::size_t kLongHeader = 10;

// Root record fields after its 10-byte header: flags, two 16-bit values, the
// drive's 20-byte id (serial, USB vendor id, USB product id), the flash in
// sectors. 39 bytes in all.
constexpr std::size_t kRootFields = 29;
constexpr std::size_t kIdSerialLength = 16;
constexpr std::size_t kIdOffset = 5;

// The crypto service's fields: algorithm bits, capability bits, 4 spare bytes.
constexpr std::uint16_t kCryptoService = 19;
constexpr std::size_t kCryptoFields = 8;

// The hidden-area service's fields: the number of pages (16 bits) and a
// spare byte.
constexpr std::size_t kHiddenAreaFields = 3;

// The configuration service's fields: the maximum number of domains + 1,
// the number of types and up to three types.
constexpr std::uint16_t kConfigService = 4;
constexpr std::size_t kConfigFields = 2 + kMaxDomainTypes;

// The CD service's and the private-area service's fields, as the
// description sets them.
constexpr std::uint16_t kCdService = 6;
constexpr std::uint16_t kPrivateAreaService = 12;

constexpr VendorStatus kUnknownService = 1;
constexpr std::uint32_t kMaxReply = 0xFFFF;

using Bytes = std::vector<std::uint8_t>;

Bytes rootFields(const VendorContext& context) {
  const DeviceRecordFields& record = context.serviceFields.deviceRecord;
  Bytes fields(kRootFields, 0);
  fields[0] = record.flags;
  putLe16(fields, 1, record.value1);
  putLe16(fields, 3, record.value2);
  if (record.id) {
    std::copy(record.id->begin(), record.id->end(), fields.begin() + kIdOffset);
  } else {
    const std::string& serial = context.identity.serial;
    std::copy_n(serial.begin(), std::min(serial.size(), kIdSerialLength), fields.begin() + kIdOffset);
    putLe16(fields, kIdOffset + kIdSerialLength, context.identity.usbVendorId);
    putLe16(fields, kIdOffset + kIdSerialLength + 2, context.identity.usbProductId);
  }
  putLe32(fields, kIdOffset + kDriveIdLength, record.value3.value_or(context.flashSectors));
  return fields;
}

Bytes cryptoFields(const VendorContext& context) {
  const CryptoServiceFields& crypto = context.serviceFields.crypto;
  Bytes fields(kCryptoFields, 0);
  putLe16(fields, 0, crypto.algorithms);
  putLe16(fields, 2, crypto.capabilities);
  std::copy(crypto.spare.begin(), crypto.spare.end(), fields.begin() + 4);
  return fields;
}

Bytes configFields(const VendorContext& context) {
  const DomainSettings& domains = context.serviceFields.domains;
  Bytes fields(kConfigFields, 0);
  fields[0] = static_cast<std::uint8_t>(domains.maxDomains + 1);
  fields[1] = static_cast<std::uint8_t>(domains.types.size());
  std::copy(domains.types.begin(), domains.types.end(), fields.begin() + 2);
  return fields;
}

Bytes hiddenAreaFields(const VendorContext& context) {
  Bytes fields(kHiddenAreaFields, 0);
  putLe16(fields, 0, static_cast<std::uint16_t>(context.firmware.hiddenPageCount()));
  return fields;
}

Bytes fieldsOf(const VendorContext& context, std::uint16_t id) {
  if (id == kRootService) return rootFields(context);
  if (id == kConfigService) return configFields(context);
  if (id == kHiddenAreaService) return hiddenAreaFields(context);
  if (id == kCryptoService) return cryptoFields(context);
  const Q5ServiceFields& fields = context.serviceFields;
  if (id == kCdService) return {fields.cdRecord.begin(), fields.cdRecord.end()};
  if (id == kPrivateAreaService) return {fields.privateAreaRecord.begin(), fields.privateAreaRecord.end()};
  return {};
}

// A service's record. Odd service ids always carry the long header (the SDK
// finds their fields after 10 bytes); `listing` is what its 32-bit field says.
Bytes record(const VendorContext& context, const ServiceEntry& service, bool longHeader, std::uint32_t listing = 0) {
  const bool isLong = longHeader || (service.id & 1) != 0;
  const Bytes fields = fieldsOf(context, service.id);
  Bytes out(isLong ? kLongHeader : kShortHeader, 0);
  out.insert(out.end(), fields.begin(), fields.end());
  putLe16(out, 0, service.id);
  putLe16(out, 2, service.version);
  putLe16(out, 4, static_cast<std::uint16_t>(out.size()));
  if (isLong) putLe32(out, 6, listing ? listing : static_cast<std::uint32_t>(out.size()));
  return out;
}

// With the long header the root record is followed by every other service's
// record and its 32-bit field holds the length of the whole listing.
Bytes reply(const VendorContext& context, const ServiceEntry& service, bool longHeader) {
  if (!longHeader || service.id != kRootService) return record(context, service, longHeader);
  Bytes others;
  for (const ServiceEntry& other : context.services) {
    if (other.id == kRootService) continue;
    const Bytes next = record(context, other, false);
    others.insert(others.end(), next.begin(), next.end());
  }
  const std::size_t rootLength = record(context, service, true).size();
  Bytes out = record(context, service, true, static_cast<std::uint32_t>(rootLength + others.size()));
  out.insert(out.end(), others.begin(), others.end());
  return out;
}

// Parameters: bytes 0-1 the service id, 2-5 the reply length (the data
// phase), 6 the header flag. The reply is the record (or listing), cut to the
// reply length or zero-padded.
VendorStatus queryService(VendorContext& context, VendorCommand& command) {
  if (paramLe32(command.params, 2) != command.data.size()) return kStatusBadDataPhase;
  const std::uint16_t id = static_cast<std::uint16_t>(command.params[0] | command.params[1] << 8);
  const auto service = std::find_if(context.services.begin(), context.services.end(),
                                    [id](const ServiceEntry& s) { return s.id == id; });
  if (service == context.services.end()) return kUnknownService;
  const Bytes answer = reply(context, *service, command.params[6] != 0);
  std::fill(command.data.begin(), command.data.end(), 0);
  std::copy_n(answer.begin(), std::min(answer.size(), command.data.size()), command.data.begin());
  return 0;
}

}  // namespace

void addQ5ServiceCommands(VendorTable& table) {
  table.add({0x00, "SD__Query_Service", DataRule::inRange(1, kMaxReply), queryService});
}

}  // namespace sim
