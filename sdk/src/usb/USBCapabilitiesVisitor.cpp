#include "usb/USBCapabilitiesVisitor.h"

namespace vorn::usb {

namespace {
constexpr std::size_t SERIAL_LEN = 256;
}

CUSBCapabilitiesVisitor::CUSBCapabilitiesVisitor(const std::wstring& serialNumber)
    : m_serialNumber(serialNumber.substr(0, SERIAL_LEN)) {}

// A device offers no descriptors to compare: none is the wanted drive.
bool CUSBCapabilitiesVisitor::visit(const CUSBDevice&) { return false; }

}  // namespace vorn::usb
