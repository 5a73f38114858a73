/*
 * Decides by HID capabilities whether a device belongs to the family. isUFDImpl compares the
 * numbers that getHIDCaps delivers with fixed values, and the Windows subclass reads them through
 * the HID parser calls. Since reading and judging are apart, another source of capabilities needs
 * only its own getHIDCaps.
 */
#include "validators/DeviceValidatorHID.h"

#include <array>
#include <win/Hid.h>

#include "core/DeviceParams.h"
#include "logger/Log.h"
#include "transport/DeviceHandle.h"
#include "validators/OlderFamilyValidation.h"

namespace vorn {
namespace {

constexpr USHORT INPUT_DATA_INDICES = 5;
constexpr USHORT OUTPUT_DATA_INDICES = 69;
constexpr USHORT USAGE_PAGES[] = {0xFF00, 0xFE00, 0xFD00};

}  // namespace

ValidationAnswer CDeviceValidatorHID::isUFDImpl(CDeviceHandle& handle, CDeviceParams& record) {
  USHORT inputs = 0;
  USHORT outputs = 0;
  USHORT pages[3] = {};
  // The comparisons run only after a successful read. The order of the usage pages counts: the
  // same three pages in another order do not match.
  const bool family = getHIDCaps(handle, record, inputs, outputs, pages[0], pages[1], pages[2]) &&
                      inputs == INPUT_DATA_INDICES && outputs == OUTPUT_DATA_INDICES &&
                      pages[0] == USAGE_PAGES[0] && pages[1] == USAGE_PAGES[1] && pages[2] == USAGE_PAGES[2];
  // Both ids must match for a refusal; a device that shares just one of them is still judged by
  // its capabilities.
  const bool refused = record.getVendorID() == kOlderFamilyValidation.refusedHidVendorId &&
                       record.getProductID() == kOlderFamilyValidation.refusedHidProductId;
  const bool success = family && !refused;
  VORN_LOG(LOG_INFO, "CDeviceValidatorHID::isUFDImpl Validate HID %s", success ? L"Success" : L"Fail");
  return success ? VALIDATION_YES : VALIDATION_NO;
}

bool CDeviceValidatorHIDWin::getHIDCaps(CDeviceHandle& handle, CDeviceParams&, USHORT& inputIndices,
                                        USHORT& outputIndices, USHORT& usagePage1, USHORT& usagePage2,
                                        USHORT& usagePage3) {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!HidD_GetPreparsedData(handle.handle(), &preparsed)) return false;
  HIDP_CAPS caps{};
  std::array<HIDP_VALUE_CAPS, 3> values{};
  // Goes in as the room in the array and comes back as the number of entries filled; fewer than
  // three fail the check below. The three zeros in the call mean no filter by page, collection or
  // usage.
  USHORT count = static_cast<USHORT>(values.size());
  const bool read = HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS &&
                    HidP_GetSpecificValueCaps(HidP_Input, 0, 0, 0, values.data(), &count, preparsed) ==
                        HIDP_STATUS_SUCCESS &&
                    count == values.size();
  // Freed before the result is looked at, so a failed read does not leak the preparsed data.
  HidD_FreePreparsedData(preparsed);
  if (!read) return false;
  inputIndices = caps.NumberInputDataIndices;
  outputIndices = caps.NumberOutputDataIndices;
  usagePage1 = values[0].UsagePage;
  usagePage2 = values[1].UsagePage;
  usagePage3 = values[2].UsagePage;
  return true;
}

}  // namespace vorn
