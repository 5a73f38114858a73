/*
 * Puts a target into the device namespace under a name and takes it out again. The constructor
 * validates the target's description before anything becomes visible, then builds the device,
 * connects it as the report sink and registers the opener. unplug() takes these steps back, and
 * the destructor calls it as well.
 */
#include "platform/HidInterface.h"

#include <stdexcept>

#include "hid/HidDevice.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "win/Errors.h"

namespace platform {

namespace {

// A report that is not required may have length 0; a required one of length 1 throws.
void checkLength(std::uint16_t length, bool required, const char* what) {
  if ((required && length < 2) || length > kHidMaxReportByteLength)
    throw std::invalid_argument(std::string("HID descriptor: ") + what + " report length out of range");
}

void check(const HidDescriptor& descriptor) {
  checkLength(descriptor.inputReportByteLength, true, "input");
  checkLength(descriptor.outputReportByteLength, true, "output");
  checkLength(descriptor.featureReportByteLength, false, "feature");
  if (descriptor.values.size() > kHidMaxValueItems) throw std::invalid_argument("HID descriptor: too many value items");
  for (const HidValueItem& item : descriptor.values) {
    // The last data index must fit 16 bits: a first index of 0xFFFE with three usages would end at
    // 0x10000 and is refused.
    if (item.usageMax < item.usageMin || item.reportType > HidReportType::Feature ||
        item.dataIndexMin + item.usageMax - item.usageMin > 0xFFFF)
      throw std::invalid_argument("HID descriptor: bad value item");
  }
}

// Overlong strings are cut, whereas a bad descriptor is refused.
HidIdentity bounded(HidIdentity identity) {
  for (std::wstring* text : {&identity.manufacturer, &identity.product, &identity.serialNumber})
    if (text->size() > kHidMaxStringLength) text->resize(kHidMaxStringLength);
  return identity;
}

DeviceNamespace& devices() { return Machine::instance().files().devices(); }

}  // namespace

HidInterface::HidInterface(std::wstring name, std::shared_ptr<HidTarget> target) : m_name(std::move(name)) {
  if (!target) throw std::invalid_argument("HID interface without a target");
  HidDescriptor descriptor = target->descriptor();
  check(descriptor);
  m_device = std::make_shared<HidDevice>(target, bounded(target->identity()), std::move(descriptor));
  target->setReportSink(m_device);
  // Registered last, so a file opened through the name finds the sink connected. The weak pointer
  // keeps the namespace from holding the device alive.
  devices().add(m_name,
                [device = std::weak_ptr<HidDevice>(m_device)](const DeviceOpenRequest& request,
                                                              DWORD& error) -> std::shared_ptr<FileObject> {
                  if (auto plugged = device.lock()) return plugged->open(request, error);
                  error = ERROR_FILE_NOT_FOUND;
                  return nullptr;
                });
}

HidInterface::~HidInterface() { unplug(); }

void HidInterface::unplug() {
  // Makes a second call, such as the destructor's after an explicit unplug, do nothing.
  if (!m_device->plugged()) return;
  // The name goes first, so no new open finds it while the files are disconnected.
  devices().remove(m_name);
  // The device stops delivering first; then the target lets go of its sink.
  if (auto target = m_device->unplug()) target->setReportSink(nullptr);
}

std::size_t HidInterface::openFiles() const { return m_device->openFiles(); }

}  // namespace platform
