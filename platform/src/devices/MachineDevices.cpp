/*
 * Fills a device tree with a fixed set of PC hardware: a PCI bus and a volume manager below the
 * root, an IDE controller with two channels, and a disk on the first channel. The CD-ROM drive is
 * added by a separate call, which finds the second channel by its instance id and so needs the
 * tree built first.
 */
#include "platform/MachineDevices.h"

#include "win/IoControl.h"
#include "win/SetupApi.h"

namespace platform {
namespace {

// Shared by the builder and addIdeCdRom, so that the lookup keeps matching the node.
constexpr const wchar_t* kIdeChannel = L"PCIIDE\\IDECHANNEL\\4&2f0b3b79&0&1";

DeviceNodeProperties node(std::wstring instanceId, const GUID& setupClass, std::wstring className,
                          std::wstring description, std::wstring service, std::wstring enumerator) {
  auto properties = deviceNode(std::move(instanceId), setupClass, std::move(className), std::move(description),
                               std::move(service), std::move(enumerator));
  // The hardware id is the instance id without its last part: ACPI\PNP0A03\0 gives ACPI\PNP0A03.
  properties.hardwareIds = {properties.instanceId.substr(0, properties.instanceId.rfind(L'\\'))};
  return properties;
}

}  // namespace

DeviceNodeHandle buildMachineDevices(DeviceTree& tree, const OsProfile&) {
  const DeviceNodeHandle root = tree.root();
  const DeviceNodeHandle pci =
      tree.add(root, node(L"ACPI\\PNP0A03\\0", GUID_DEVCLASS_SYSTEM, L"System", L"PCI bus", L"pci", L"ACPI"));
  tree.add(root, node(kVolumeManagerInstance, GUID_DEVCLASS_SYSTEM, L"System", L"Volume Manager", L"volmgr", L"ROOT"));
  const DeviceNodeHandle ide = tree.add(pci, node(L"PCI\\VEN_8086&DEV_24CB&SUBSYS_00000000&REV_01\\3&61aaa01&0&F9",
                                                  GUID_DEVCLASS_HDC, L"hdc", L"Standard Dual Channel PCI IDE Controller",
                                                  L"pciide", L"PCI"));
  const DeviceNodeHandle channel = tree.add(
      ide, node(L"PCIIDE\\IDECHANNEL\\4&2f0b3b79&0&0", GUID_DEVCLASS_HDC, L"hdc", L"Primary IDE Channel", L"atapi",
                L"PCIIDE"));
  tree.add(ide, node(kIdeChannel, GUID_DEVCLASS_HDC, L"hdc", L"Secondary IDE Channel", L"atapi", L"PCIIDE"));
  auto disk = node(L"IDE\\DiskST380011A_____________________3.06____\\5&1a2b3c4d&0&0.0.0", GUID_DEVCLASS_DISKDRIVE,
                   L"DiskDrive", L"Disk drive", L"disk", L"IDE");
  disk.friendlyName = L"ST380011A";
  disk.interfaces.push_back({GUID_DEVINTERFACE_DISK, interfacePathOf(disk.instanceId, GUID_DEVINTERFACE_DISK)});
  tree.add(channel, std::move(disk));
  // The PCI bus handle goes back so that callers can hang further devices below it.
  return pci;
}

DeviceNodeHandle addIdeCdRom(DeviceTree& tree) {
  auto cd = node(L"IDE\\CdRomHL-DT-ST_DVD-ROM_GDR8163B_______________0L23____\\5&2e4f6a8b&0&1.0.0",
                 GUID_DEVCLASS_CDROM, L"CDROM", L"CD-ROM Drive", L"cdrom", L"IDE");
  cd.friendlyName = L"HL-DT-ST DVD-ROM GDR8163B";
  cd.interfaces.push_back({GUID_DEVINTERFACE_CDROM, interfacePathOf(cd.instanceId, GUID_DEVINTERFACE_CDROM)});
  // Without the channel find gives 0, and add then refuses and returns 0.
  return tree.add(tree.find(kIdeChannel), std::move(cd));
}

}  // namespace platform
