/*
 * Picks one drive out of the tree walk by serial number and, in two of the visitors, acts on it
 * through string reads. All three rely on identify, which also records the ids and node texts; the
 * two acting visitors add the isSwitchable conditions. Returning false lets the walk go on to the
 * next device, while a visitor that has dealt with its drive calls stop(), even when its reads
 * failed.
 */
#include "usb/Q5ValidationVisitor.h"

#include <algorithm>
#include <optional>

#include "core/NamedMutexLock.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "transport/HIDHandleMgr.h"
#include "usb/USBDevice.h"
#include "validators/Q5StringIdParser.h"

namespace vorn::usb {
namespace {

constexpr std::size_t SERIAL_LEN = 256;
constexpr USHORT LANGUAGE = CUSBDevice::LANGUAGE_EN_US;
// A version digit of 2 to 7 has one of these bits; 1 (binary 0001) and 8 (binary 1000) do not.
constexpr int SWITCH_BITS = 2 | 4;

// The text is dropped, since the callers need just the request to reach the device. A failing
// request is repeated inside getStringDescriptor before false comes back.
bool readString(const CUSBDevice& device, UCHAR index) {
  std::wstring text;
  return device.getString(index, LANGUAGE, text);
}

}  // namespace

CQ5ValidationVisitor::CQ5ValidationVisitor(const std::wstring& serialNumber)
    : m_serialNumber(serialNumber.substr(0, SERIAL_LEN)) {}

// Has meaning after identify matched the serial number; until then m_service is empty and the
// answer is false.
bool CQ5ValidationVisitor::isComposite() const {
  const DWORD platformCode = TSimpleSingleton<CPlatformFactory, 1>::instance().getPlatformCode();
  return m_service == (platformCode >= PLATFORM_WIN2003 ? L"usbccgp" : L"usbhub");
}

bool CQ5ValidationVisitor::identify(const CUSBDevice& device, UCHAR& idIndex, std::wstring& idText) {
  USHORT vendorId = 0;
  USHORT productId = 0;
  std::wstring serial;
  if (!device.getIds(vendorId, productId) || !device.getSerialNumber(serial, LANGUAGE) || serial != m_serialNumber)
    return false;
  const USB_DEVICE_DESCRIPTOR descriptor = device.getDeviceDescriptor();
  // The identification string sits one past the highest index in the descriptor: with indices 1, 2
  // and 3 it is string 4.
  const int largest = std::max({descriptor.iManufacturer, descriptor.iProduct, descriptor.iSerialNumber});
  // These are stored once the serial number matches, so the getters can hold values although
  // isFound() is false.
  m_vendorId = vendorId;
  m_productId = productId;
  m_description = device.getDeviceDescription();
  m_service = device.getServiceName();
  // With 0xFF as the largest index, adding 1 would wrap to string 0, which is the language list.
  const bool identified = largest < 0xFF && device.getString(static_cast<UCHAR>(largest + 1), LANGUAGE, idText);
  VORN_LOG(LOG_DEBUG, "USB Device validation %s: VID 0x%.4X, PID 0x%.4X, serial %s, description: %s",
           identified ? L"Succeed" : L"Fail", vendorId, productId, serial.c_str(), m_description.c_str());
  idIndex = static_cast<UCHAR>(largest + 1);
  return identified;
}

bool CQ5ValidationVisitor::isSwitchable(const CUSBDevice& device, UCHAR& idIndex) {
  std::wstring text;
  // The two strings after the identification string need indices.
  return identify(device, idIndex, text) && idIndex + 2 <= 0xFF && Q5StringIdMatches(text) &&
         (Q5StringIdVersionDigit(text) & SWITCH_BITS);
}

bool CQ5ValidationVisitor::visit(const CUSBDevice& device) {
  UCHAR index = 0;
  std::wstring text;
  if (!identify(device, index, text) || !Q5StringIdMatches(text)) return false;
  m_found = true;
  stop();
  return true;
}

bool CQ5CompSwitchTriggerVisitor::visit(const CUSBDevice& device) {
  UCHAR index = 0;
  if (!isSwitchable(device, index)) return false;
  const auto a = static_cast<UCHAR>(index + 1);
  const auto b = static_cast<UCHAR>(index + 2);
  // A HID reset (one read of B) between the reads would break the sequence.
  const std::shared_ptr<CNamedMutex> mutex =
      TSimpleSingleton<CHIDHandleMgr, 1>::instance().getHIDMutex(serialNumber().c_str());
  std::optional<CNamedMutexLock> lock;
  if (mutex) lock.emplace(*mutex);
  bool result = true;
  // With the identification string at 4, this reads 5, 5, 6, 6, 5 and breaks off at the first
  // failure.
  for (UCHAR step : {a, a, b, b, a})
    if (!(result = readString(device, step))) break;
  // Sent after a failure too, still under the lock; its result does not count.
  readString(device, a);
  VORN_LOG(LOG_DEBUG, "Q5 HID trigger switch %d", result ? 1 : 0);
  setFound(result);
  stop();
  return true;
}

// Takes no lock itself, as ResetQ5HidInterface holds the mutex around the walk.
bool CQ5HidResetCommandVisitor::visit(const CUSBDevice& device) {
  UCHAR index = 0;
  if (!isSwitchable(device, index)) return false;
  const bool result = readString(device, static_cast<UCHAR>(index + 2));
  setFound(result);
  VORN_LOG(LOG_DEBUG, "Q5 HID reset %d", result ? 1 : 0);
  stop();
  return true;
}

}  // namespace vorn::usb
