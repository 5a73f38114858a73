/*
 * Turns one field of a device node into registry form, a type plus text that includes its
 * terminators, for the property numbers listed in the switch.
 */
#include "devices/NodeProperties.h"

#include "win/Registry.h"
#include "win/SetupApi.h"

namespace platform {

std::optional<NodeProperty> nodeProperty(const DeviceNode& node, DWORD property) {
  const DeviceNodeProperties& p = node.properties;
  // An empty field counts as missing. The terminator is part of the data, so abc has size 4.
  const auto text = [](const std::wstring& value) -> std::optional<NodeProperty> {
    if (value.empty()) return std::nullopt;
    return NodeProperty{REG_SZ, value + L'\0'};
  };
  switch (property) {
    case SPDRP_DEVICEDESC:
      return text(p.description);
    case SPDRP_HARDWAREID: {
      if (p.hardwareIds.empty()) return std::nullopt;
      std::wstring joined;
      // Ids A and B give A\0B\0, and the return adds the closing \0.
      for (const auto& id : p.hardwareIds) joined += id + L'\0';
      return NodeProperty{REG_MULTI_SZ, joined + L'\0'};
    }
    case SPDRP_SERVICE:
      return text(p.service);
    case SPDRP_CLASS:
      return text(p.className);
    case SPDRP_CLASSGUID:
      return text(guidText(p.setupClass));
    case SPDRP_DRIVER:
      return text(node.driverKey);
    case SPDRP_MFG:
      return text(p.manufacturer);
    case SPDRP_FRIENDLYNAME:
      return text(p.friendlyName);
    case SPDRP_ENUMERATOR_NAME:
      return text(p.enumerator);
    default:
      return std::nullopt;
  }
}

}  // namespace platform
