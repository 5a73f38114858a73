/*
 * Answers a simulated drive's USB control reads: GET_DESCRIPTOR is built from the drive's
 * identity, and other requests stall. Each controlIn call leaves one journal entry, whichever way
 * it ends. Successful string reads also feed a knock detector, which can turn the device composite
 * and make it detach so that the host enumerates it again. m_mutex guards the composite flag and
 * the recent string indexes, which powerOn resets together.
 */
#include "sim/UsbSide.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/Machine.h"
#include "sim/HidSide.h"

namespace sim {
namespace {

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kDeviceType = 1, kConfigurationType = 2, kStringType = 3, kInterfaceType = 4,
                       kEndpointType = 5, kHidType = 0x21, kReportType = 0x22;
constexpr std::uint8_t kBulk = 2, kInterrupt = 3;
// The HID report descriptor's length, as the HID descriptor announces it.
constexpr std::uint16_t kReportDescriptorLength = 34;

std::uint8_t low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t high(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

// A string descriptor: UTF-16LE of printable ASCII.
std::vector<std::uint8_t> stringDescriptor(const std::string& text) {
  // The length byte holds at most 255: 126 characters give 2 + 252 = 254, while 127 would give 256
  // and wrap to 0.
  const std::size_t chars = std::min<std::size_t>(text.size(), 126);
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * chars), kStringType};
  for (std::size_t i = 0; i < chars; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(text[i]));
    bytes.push_back(0);
  }
  return bytes;
}

void endpoint(std::vector<std::uint8_t>& bytes, std::uint8_t address, std::uint8_t type, std::uint16_t packet,
              std::uint8_t interval) {
  bytes.insert(bytes.end(), {7, kEndpointType, address, type, low(packet), high(packet), interval});
}

}  // namespace

// The mask 6 picks version digits '2' to '7' as those that listen for the knock; '0', '1', '8' and
// '9' have neither bit set. m_composite gets its real value from powerOn in the body.
UsbSide::UsbSide(Drive& drive, std::shared_ptr<HidSide> hid)
    : m_drive(drive),
      m_hid(std::move(hid)),
      m_knocks(drive.family() == Family::Q5 && ((drive.identity().usb.versionDigit - '0') & 6) != 0),
      m_composite(false) {
  powerOn();
}

// For Q5 the flag comes from the identity again, so a switch made by the knock lasts only until
// the next call unless the identity itself is composite.
void UsbSide::powerOn() {
  std::lock_guard lock(m_mutex);
  // KAV drives keep their HID interface; other makers' have none.
  const Family family = m_drive.family();
  m_composite = family == Family::Kav || (family == Family::Q5 && m_drive.identity().usb.composite);
  m_recentStrings.clear();
}

bool UsbSide::composite() const {
  std::lock_guard lock(m_mutex);
  return m_composite;
}

// The first index above the three named strings: with those at 1, 2 and 3 it is 4, and
// descriptor() serves 4, 5 and 6. 0 means the family has no identification strings.
std::uint8_t UsbSide::identificationIndex() const {
  if (m_drive.family() != Family::Q5) return 0;
  const UsbLayout& usb = m_drive.identity().usb;
  return static_cast<std::uint8_t>(std::max({usb.iManufacturer, usb.iProduct, usb.iSerialNumber}) + 1);
}

std::vector<std::uint8_t> UsbSide::deviceDescriptor() const {
  const Identity& id = m_drive.identity();
  return {18,
          kDeviceType,
          0x00,
          0x02,  // bcdUSB 2.00
          0,
          0,
          0,
          64,
          low(id.usbVendorId),
          high(id.usbVendorId),
          low(id.usbProductId),
          high(id.usbProductId),
          0x00,
          0x01,
          id.usb.iManufacturer,
          id.usb.iProduct,
          id.usb.iSerialNumber,
          1};
}

// Calls composite(), which takes m_mutex, so call this without holding that lock.
std::vector<std::uint8_t> UsbSide::configurationDescriptor() const {
  const Identity& id = m_drive.identity();
  const bool withHid = composite();
  // USB 2.0 fixes high-speed bulk packets at 512 bytes; 64 is the full-speed maximum.
  const std::uint16_t bulkPacket = id.usbSpeed == UsbSpeed::High ? 512 : 64;
  std::vector<std::uint8_t> bytes{9, kConfigurationType, 0, 0, static_cast<std::uint8_t>(withHid ? 2 : 1), 1, 0,
                                  0x80, 50};
  bytes.insert(bytes.end(), {9, kInterfaceType, 0, 0, 2, 0x08, 0x06, 0x50, 0});
  endpoint(bytes, id.usb.bulkIn, kBulk, bulkPacket, 0);
  endpoint(bytes, id.usb.bulkOut, kBulk, bulkPacket, 0);
  if (withHid) {
    bytes.insert(bytes.end(), {9, kInterfaceType, 1, 0, 2, 0x03, 0, 0, 0});
    bytes.insert(bytes.end(),
                 {9, kHidType, 0x11, 0x01, 0, 1, kReportType, low(kReportDescriptorLength), high(kReportDescriptorLength)});
    endpoint(bytes, id.usb.interruptIn, kInterrupt, 64, 1);
    endpoint(bytes, id.usb.interruptOut, kInterrupt, 64, 1);
  }
  // The total length covers every descriptor in the block, so it is filled in last: 9 + 9 + 7 + 7
  // = 32 bytes for storage alone, 64 with the HID interface.
  bytes[2] = low(static_cast<std::uint16_t>(bytes.size()));
  bytes[3] = high(static_cast<std::uint16_t>(bytes.size()));
  return bytes;
}

// `value` is the setup packet's wValue, type in the high byte and index in the low: 0x0302 asks
// for string 2. An empty result becomes a stall in controlIn.
std::optional<std::vector<std::uint8_t>> UsbSide::descriptor(std::uint16_t value) const {
  const std::uint8_t type = high(value), index = low(value);
  if (type == kDeviceType && index == 0) return deviceDescriptor();
  if (type == kConfigurationType && index == 0) return configurationDescriptor();
  if (type != kStringType) return std::nullopt;
  const Identity& id = m_drive.identity();
  // Index 0 is the language list (US English). It must be tested before the named strings, because
  // an index field of 0 in the device descriptor means "no string".
  if (index == 0) return std::vector<std::uint8_t>{4, kStringType, 0x09, 0x04};
  if (index == id.usb.iManufacturer) return stringDescriptor(id.usbManufacturer);
  if (index == id.usb.iProduct) return stringDescriptor(id.usbProduct);
  if (index == id.usb.iSerialNumber) return stringDescriptor(m_drive.usbSerial());
  const std::uint8_t identification = identificationIndex();
  if (identification == 0) return std::nullopt;
  if (index == identification) return stringDescriptor(std::string("Q5P") + id.usb.versionDigit);
  if (index == identification + 1) return stringDescriptor("Q5A");
  if (index == identification + 2) return stringDescriptor("Q5B");
  return std::nullopt;
}

// Call with m_mutex held. Keeps the last five string indexes and compares them in order: with
// identificationIndex() 4 the knock is 5, 5, 6, 6, 5. Another string read in between breaks the
// run. A match clears the window and is reported once, since a composite drive no longer listens.
bool UsbSide::knocked(std::uint8_t index) {
  m_recentStrings.push_back(index);
  if (m_recentStrings.size() > 5) m_recentStrings.pop_front();
  if (!m_knocks || m_composite) return false;
  const std::uint8_t a = static_cast<std::uint8_t>(identificationIndex() + 1), b = static_cast<std::uint8_t>(a + 1);
  const std::deque<std::uint8_t> knock{a, a, b, b, a};
  if (m_recentStrings != knock) return false;
  m_composite = true;
  m_recentStrings.clear();
  return true;
}

platform::UsbTransferStatus UsbSide::controlIn(const platform::UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                               std::size_t& transferred) {
  transferred = 0;
  auto& clock = platform::Machine::instance().clock();
  JournalEntry entry;
  entry.timeMs = clock.nowMs();
  entry.transport = Transport::Usb;
  entry.blockBytes = {setup.bmRequestType, setup.bRequest, low(setup.wValue), high(setup.wValue),
                      low(setup.wIndex), high(setup.wIndex), low(setup.wLength), high(setup.wLength)};
  entry.blockLength = 8;
  entry.direction = DataDirection::In;
  entry.dataLength = setup.wLength;
  // Captures by reference, so it records `transferred` and the fault mark as they stand when it is
  // called; every return below goes through it.
  const auto finish = [&](Completion completion, platform::UsbTransferStatus status) {
    entry.completion = completion;
    entry.transferred = static_cast<std::uint32_t>(transferred);
    m_drive.journal().record(entry);
    return status;
  };
  // These two exits come before the fault lookup, so a detached drive or another request does not
  // touch the planned faults.
  if (!m_drive.attached()) return finish(Completion::NoDevice, platform::UsbTransferStatus::NoDevice);
  if (setup.bRequest != kGetDescriptor) return finish(Completion::Failed, platform::UsbTransferStatus::Stall);

  FaultKey key;
  key.transport = Transport::Usb;
  key.descriptor = setup.wValue;
  const FaultPlan plan = m_drive.faults().take(key);
  if (plan.delayMs) std::this_thread::sleep_for(clock.toReal(plan.delayMs));
  // Built before the fault is applied, because a short transfer cuts the regular answer.
  std::optional<std::vector<std::uint8_t>> answer = descriptor(setup.wValue);
  if (plan.fault) {
    entry.faulted = true;
    switch (plan.fault->kind) {
      case FaultKind::Answer:
        answer = plan.fault->answer;
        break;
      case FaultKind::ShortTransfer:
        // Only ever shortens: a limit of 8 cuts the 18-byte device descriptor to 8 bytes, a limit
        // of 64 leaves it whole.
        if (answer && answer->size() > plan.fault->bytes) answer->resize(plan.fault->bytes);
        break;
      case FaultKind::Detach:
        m_drive.detach({DetachCause::Fault, 0, 0, plan.fault->absentMs, 0});
        return finish(Completion::NoDevice, platform::UsbTransferStatus::NoDevice);
      default:  // a stall, a failure or a time-out: the pipe stalls
        answer.reset();
        break;
    }
  }
  if (!answer) return finish(Completion::Failed, platform::UsbTransferStatus::Stall);
  // A host may ask for less than the whole: a 9-byte read of the configuration gets its header,
  // whose bytes 2 and 3 give the length to ask for next.
  transferred = std::min(answer->size(), data.size());
  std::memcpy(data.data(), answer->data(), transferred);

  bool resetHid = false, switched = false;
  // Faulted reads do not count towards the knock. The lock covers only the decisions; the HID
  // reset and the detach follow after it is released and the answer is journalled, so the host's
  // last read still succeeds.
  if (high(setup.wValue) == kStringType && !entry.faulted) {
    std::lock_guard lock(m_mutex);
    const std::uint8_t index = low(setup.wValue);
    resetHid = m_knocks && identificationIndex() != 0 && index == identificationIndex() + 2;
    switched = knocked(index);
  }
  const auto status = finish(Completion::Succeeded, platform::UsbTransferStatus::Done);
  if (resetHid && m_hid) m_hid->reset();
  if (switched)
    m_drive.detach({DetachCause::Command, 0, kCompositeSwitchDelayMs, kCompositeSwitchAbsentMs, 0});
  return status;
}

}  // namespace sim
