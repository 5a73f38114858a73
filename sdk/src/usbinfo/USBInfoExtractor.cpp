/*
 * Finds a USB drive's identity by walking present device interfaces and the device tree instead of
 * the registry. A letter is turned into a volume name, which picks the volume interface and its
 * device node. From that node the code looks upwards: to a disk interface for the names, serial
 * number and LUN, or to a USB device interface for the vendor and product ids. Each lookup
 * enumerates afresh, so the only shared state is the function pointer bound in the constructor.
 */
#include "usbinfo/USBInfoExtractor.h"

#include <array>
#include <cstddef>
#include <cwchar>
#include <functional>
#include <vector>
#include <win/Usb.h>

#include "core/DeviceParams.h"
#include "core/Singleton.h"
#include "core/ThreadMutex.h"
#include "logger/Log.h"
#include "usbinfo/USBInfoText.h"

namespace vorn {
namespace {

// A name "\\?\Volume{GUID}\" has 4 + 6 + 38 + 1 = 49 characters, 50 with its terminator.
constexpr std::size_t VOLUME_NAME_CHARS = 50;
constexpr std::size_t INTERFACE_DATA_CHARS = 11;
// Interfaces whose detail data claims to be larger are skipped rather than allocated for.
constexpr DWORD MAX_DETAIL_BYTES = 64 * 1024;
// Deeper than any device tree.
constexpr int MAX_DEPTH = 64;

// Calls `visit` with the path and device node of each present interface of
// `interfaceClass` until it answers true. False when the set cannot be made.
bool forEachInterface(const GUID& interfaceClass, const std::function<bool(const std::wstring&, DEVINST)>& visit) {
  const HDEVINFO set = SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  constexpr DWORD pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &data); ++index) {
    DWORD size = 0;
    // This call is expected to fail; it only reports the size needed. If it reports nothing, size
    // stays 0 and the interface is skipped.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
    if (size <= pathOffset || size > MAX_DETAIL_BYTES) continue;
    std::vector<BYTE> buffer(size, 0);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    // SetupAPI wants the size of the fixed structure here, not that of the buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, &device)) continue;
    const std::wstring path(detail->DevicePath, wcsnlen(detail->DevicePath, (size - pathOffset) / sizeof(WCHAR)));
    // Breaking out rather than returning lets the device set be destroyed below.
    if (visit(path, device.DevInst)) break;
  }
  SetupDiDestroyDeviceInfoList(set);
  // True says only that the set could be listed, not that `visit` accepted an interface.
  return true;
}

// Climbs from `node` one parent at a time. A node is not its own ancestor, and node 0 or a failed
// parent query, as at the root of the tree, answers false.
bool isAncestor(DEVINST ancestor, DEVINST node) {
  for (int depth = 0; depth < MAX_DEPTH && node != 0; ++depth) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return false;
    if (parent == ancestor) return true;
    node = parent;
  }
  return false;
}

std::wstring instanceIdOf(DEVINST node) {
  std::array<WCHAR, MAX_DEVICE_ID_LEN + 1> id{};
  if (node == 0 || CM_Get_Device_IDW(node, id.data(), static_cast<ULONG>(id.size()), 0) != CR_SUCCESS) return {};
  return std::wstring(id.data(), wcsnlen(id.data(), id.size()));
}

// The disk node that a Vista volume path names ("...#_??_USBSTOR#<device
// key>#<instance>#{...}"); 0 for none.
DEVINST diskNamedBy(const std::wstring& volumePath) {
  // Offsets found in the upper-case copy are applied to the original, so UpperText must keep the
  // length.
  const std::wstring upper = UpperText(volumePath);
  const std::size_t start = upper.find(L"USBSTOR#");
  if (start == std::wstring::npos) return 0;
  const std::size_t key = start + 8;
  const std::size_t keyEnd = upper.find(L'#', key);
  // Without the npos test, keyEnd + 1 would wrap to 0 and the search would start again at the
  // front of the path.
  const std::size_t instanceEnd = keyEnd == std::wstring::npos ? keyEnd : upper.find(L'#', keyEnd + 1);
  if (instanceEnd == std::wstring::npos) return 0;
  // Turns the path's part back into a device instance id: "USBSTOR#Disk&Ven_X#0123&0" becomes
  // "USBSTOR\Disk&Ven_X\0123&0".
  std::wstring id = volumePath.substr(start, instanceEnd - start);
  for (wchar_t& c : id)
    if (c == L'#') c = L'\\';
  DEVINST disk = 0;
  return CM_Locate_DevNodeW(&disk, id.data(), CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS ? disk : 0;
}

// The USB device interface above `node`: its path, or empty.
std::wstring usbDeviceAbove(DEVINST node) {
  std::wstring found;
  forEachInterface(GUID_DEVINTERFACE_USB_DEVICE, [&](const std::wstring& path, DEVINST device) {
    if (!isAncestor(device, node)) return false;
    found = path;
    return true;
  });
  return found;
}

}  // namespace

CUSBInfoExtractor& CUSBInfoExtractor::instance() { return TSingleton<CUSBInfoExtractor, CThreadMutex, 1>::instance(); }

CUSBInfoExtractor::CUSBInfoExtractor() : m_hKernel(LoadLibraryW(L"Kernel32.dll")) {
  if (m_hKernel)
    m_pGetVolumeNameForVolumeMountPoint = reinterpret_cast<GetVolumeNameFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(m_hKernel, "GetVolumeNameForVolumeMountPointW")));
}

CUSBInfoExtractor::~CUSBInfoExtractor() {
  if (m_hKernel) FreeLibrary(m_hKernel);
}

// The mount point must end in a backslash, as the Windows function demands. Empty when the
// function is not bound or the call fails.
std::wstring CUSBInfoExtractor::volumeNameOf(const std::wstring& mountPoint) const {
  std::array<WCHAR, VOLUME_NAME_CHARS + 1> name{};
  if (!m_pGetVolumeNameForVolumeMountPoint ||
      !m_pGetVolumeNameForVolumeMountPoint(mountPoint.c_str(), name.data(), VOLUME_NAME_CHARS))
    return {};
  return name.data();
}

// Matches by volume name: the letter's root and the interface path of the same volume give the
// same "\\?\Volume{...}\" name.
CUSBInfoExtractor::Volume CUSBInfoExtractor::volumeOfLetter(WCHAR letter) const {
  const std::wstring name = volumeNameOf(std::wstring{letter, L':', L'\\'});
  Volume volume;
  // This test must come before the comparison: volumes that cannot be named also give an empty
  // name and would match.
  if (name.empty()) return volume;
  forEachInterface(GUID_DEVINTERFACE_VOLUME, [&](const std::wstring& path, DEVINST node) {
    if (volumeNameOf(path + L"\\") == name) volume = {path + L"\\", node};
    return false;
  });
  return volume;
}

CUSBInfoExtractor::Volume CUSBInfoExtractor::volumeOfPath(const std::wstring& path) {
  std::wstring wanted = UpperText(path);
  // Enumerated interface paths come without the final backslash, while the paths built by this
  // class end in one.
  if (!wanted.empty() && wanted.back() == L'\\') wanted.pop_back();
  Volume volume;
  forEachInterface(GUID_DEVINTERFACE_VOLUME, [&](const std::wstring& interfacePath, DEVINST node) {
    if (UpperText(interfacePath) != wanted) return false;
    volume = {interfacePath + L"\\", node};
    return true;
  });
  return volume;
}

std::wstring CUSBInfoExtractor::serialOfNode(DEVINST node, const std::wstring& serial) {
  return SerialInCaseOf(instanceIdOf(node), serial);
}

void CUSBInfoExtractor::infoOfLetter(WCHAR letter, CUSBInfo& info) {
  info.reset();
  const Volume volume = volumeOfLetter(letter);
  if (volume.path.empty()) return;
  const WCHAR root[] = {letter, L':', L'\\', 0};
  if (GetDriveTypeW(root) != DRIVE_CDROM) {
    extractRemovableInfo(volume.path, info);
    return;
  }
  parseDevicePath(volume.path, info);
  info.serialNumber = serialOfNode(volume.node, info.serialNumber);
}

// Finds the volume's node by its path, then the disk interface above that node, and parses the
// disk's path. The identifier itself supplies only the interface data.
void CUSBInfoExtractor::extractRemovableInfo(const std::wstring& identifier, CUSBInfo& info) {
  info.reset();
  VORN_LOG(LOG_DEBUG, "CUSBInfoExtractor::extractRemovableInfo - enter");
  if (!canNameVolumes()) {
    VORN_LOG(LOG_DEBUG, "CUSBInfoExtractor::extractRemovableInfo - exit - !m_pGetVolumeNameForVolumeMountPoint");
    return;
  }
  const std::wstring upper = UpperText(identifier);
  const std::size_t mark = upper.find(L"&RM");
  if (mark == std::wstring::npos || mark < INTERFACE_DATA_CHARS) return;
  const std::wstring interfaceData = identifier.substr(mark - INTERFACE_DATA_CHARS, INTERFACE_DATA_CHARS);
  const Volume volume = volumeOfPath(identifier);
  if (volume.node == 0) return;
  // `listed` is true even if no disk lies above the volume; the answer then holds only the
  // interface data.
  bool listed = forEachInterface(GUID_DEVINTERFACE_DISK, [&](const std::wstring& path, DEVINST disk) {
    if (!isAncestor(disk, volume.node)) return false;
    ParseStoragePath(path, UpperText(path), info);
    // The path may write the serial number in another case than the device instance id, whose
    // spelling is preferred.
    info.serialNumber = serialOfNode(disk, info.serialNumber);
    return true;
  });
  if (!listed) {
    VORN_LOG(LOG_DEBUG, "CUSBInfoExtractor::extractRemovableInfo - exit - hDevInfo == INVALID_HANDLE_VALUE");
    return;
  }
  info.interfaceData = interfaceData;
  VORN_LOG(LOG_DEBUG, "CUSBInfoExtractor::extractRemovableInfo - exit");
}

std::wstring CUSBInfoExtractor::extractRemovableInfo(const std::wstring& identifier, BYTE& lun) {
  // The qualified call is needed: an unqualified one would call this method again without end. The
  // base version comes back to the overload above through the virtual call.
  const std::wstring serial = CUSBInfoParser::extractRemovableInfo(identifier, lun);
  VORN_LOG(LOG_DEBUG, "CUSBInfoExtractor::extractRemovableInfo - exit - strSerial = %s", serial.c_str());
  return serial;
}

// Goes from the record's lowest letter to its volume and up to the USB device, whose path carries
// the ids: "usb#vid_1234&pid_5678#..." gives 0x1234 and 0x5678. The outputs are written only when
// both ids parse.
bool CUSBInfoExtractor::getVidPid(const CDeviceParams& record, LONG& vendorId, LONG& productId) {
  const WCHAR letter = lowestLetter(record);
  if (!letter) return false;
  const Volume volume = volumeOfLetter(letter);
  if (volume.node == 0) return false;
  std::wstring usb = usbDeviceAbove(volume.node);
  // A Vista volume sits under the volume manager: start from its disk.
  if (usb.empty())
    if (const DEVINST disk = diskNamedBy(volume.path)) usb = usbDeviceAbove(disk);
  std::wstring vendor;
  std::wstring product;
  const std::wstring upper = UpperText(usb);
  if (!extractField(upper, L"VID_", L"&", vendor) || !extractField(upper, L"PID_", L"#", product))
    return false;
  const LONG vid = ParseHexId(vendor);
  const LONG pid = ParseHexId(product);
  if (vid < 0 || pid < 0) return false;
  vendorId = vid;
  productId = pid;
  return true;
}

}  // namespace vorn
