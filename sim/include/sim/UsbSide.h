// The USB side of a simulated drive: its device and configuration
// descriptors and its string descriptors, read over the default control
// pipe through the drive's fault rules (FaultRule::onDescriptor) and journal
// (Transport::Usb, the 8-byte setup packet as the block).
//
// A Q5 drive also answers its identification string at index
// I = max(iManufacturer, iProduct, iSerialNumber) + 1, "Q5P" and its version
// digit, and short strings at A = I + 1 and B = I + 2. When the digit has bit
// 1 or 2 set: the string reads A, A, B, B, A (the last five) switch a
// storage-only drive to composite (it answers, then leaves the bus and comes
// back composite), and every read of B resets its HID interface.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/UsbDeviceModel.h"
#include "sim/Drive.h"

namespace sim {

class HidSide;

// Machine ms between the knock's last read and the drive leaving the bus,
// and that it stays away.
inline constexpr std::uint32_t kCompositeSwitchDelayMs = 100;
inline constexpr std::uint32_t kCompositeSwitchAbsentMs = 500;

// Thread-safe. The drive (and the HID side) must outlive it.
class UsbSide final : public platform::UsbDeviceModel {
 public:
  UsbSide(Drive& drive, std::shared_ptr<HidSide> hid);

  std::vector<std::uint8_t> deviceDescriptor() const override;
  std::vector<std::uint8_t> configurationDescriptor() const override;
  bool composite() const override;
  platform::UsbTransferStatus controlIn(const platform::UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                        std::size_t& transferred) override;

  // Back to the configuration of power-on (a new plug of the cable).
  void powerOn();
  // Q5: the index of the identification string; 0 for other families.
  std::uint8_t identificationIndex() const;

 private:
  // The descriptor answering a GET_DESCRIPTOR's wValue; none: stall.
  std::optional<std::vector<std::uint8_t>> descriptor(std::uint16_t value) const;
  // Q5 knock and reset after a string read; the lock held.
  bool knocked(std::uint8_t index);

  Drive& m_drive;
  const std::shared_ptr<HidSide> m_hid;
  const bool m_knocks;  // a Q5 whose digit has bit 1 or 2
  mutable std::mutex m_mutex;
  bool m_composite;
  std::deque<std::uint8_t> m_recentStrings;
};

}  // namespace sim
