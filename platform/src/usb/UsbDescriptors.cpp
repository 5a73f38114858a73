/*
 * Picks the endpoint descriptors out of a configuration's flat bytes by hopping from one
 * descriptor's length to the next.
 */
#include "usb/UsbDescriptors.h"

#include <algorithm>
#include <cstring>

namespace platform {

std::vector<USB_ENDPOINT_DESCRIPTOR> usbEndpoints(std::span<const std::uint8_t> configuration) {
  std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints;
  if (configuration.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return endpoints;
  // wTotalLength is little-endian, so bytes 25, 0 mean 25. A total beyond the bytes given is cut
  // to their count.
  const std::size_t total =
      std::min<std::size_t>(configuration.size(), configuration[2] | (configuration[3] << 8));
  for (std::size_t at = 0; at + 2 <= total;) {
    const std::uint8_t length = configuration[at];
    if (length < 2 || at + length > total) break;
    if (configuration[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
      USB_ENDPOINT_DESCRIPTOR endpoint;
      std::memcpy(&endpoint, configuration.data() + at, sizeof endpoint);
      endpoints.push_back(endpoint);
    }
    at += length;
  }
  return endpoints;
}

}  // namespace platform
