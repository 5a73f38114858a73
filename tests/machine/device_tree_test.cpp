// The device tree of plugged drives as the configuration manager and SetupAPI
// show it: nodes per Windows version, properties and interface paths, cbSize
// checks, the Enum keys, the order of notifications, disabling and enabling a
// drive's node, and installs pending for new instances.
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine_fixture.h"
#include "platform/DeviceTree.h"
#include "platform/MachineDevices.h"
#include "platform/Registry.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"

namespace {

using machinetest::MachineTest;

// Any failure, a bad node included, gives an empty string, so a caller sees a mismatch in its
// comparison instead of an error code.
std::wstring deviceId(DEVINST node) {
  WCHAR id[MAX_DEVICE_ID_LEN];
  return CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS ? id : L"";
}

// Reads a text property of a node. An absent property and an empty one both come back as L"", so
// this suits checks for an expected text but cannot prove that a property exists.
std::wstring cmProperty(DEVINST node, ULONG property) {
  WCHAR text[512] = {};
  // The length goes in as the buffer's size in bytes, not characters.
  ULONG length = sizeof text;
  ULONG type = 0;
  return CM_Get_DevNode_Registry_PropertyW(node, property, &type, text, &length, 0) == CR_SUCCESS ? text : L"";
}

// Lists direct children only: CM_Get_Child gives the first, CM_Get_Sibling steps on from the last
// one found. Any error ends the loop, so a leaf and an invalid node both give an empty list; a
// test that expects no children has to check separately that the node exists.
std::vector<DEVINST> children(DEVINST node) {
  std::vector<DEVINST> found;
  DEVINST child = 0;
  for (CONFIGRET r = CM_Get_Child(&child, node, 0); r == CR_SUCCESS; r = CM_Get_Sibling(&child, child, 0))
    found.push_back(child);
  return found;
}

// The instance ids of the whole tree, depth first by CM calls.
void collect(DEVINST node, std::vector<std::wstring>& ids) {
  ids.push_back(deviceId(node));
  for (DEVINST child : children(node)) collect(child, ids);
}

// Returns 0 when no present node has this id, which is what the tests compare against. The id is
// copied because CM_Locate_DevNodeW takes a pointer to non-const characters.
DEVINST locate(const std::wstring& id) {
  DEVINST node = 0;
  std::wstring copy = id;
  return CM_Locate_DevNodeW(&node, copy.data(), 0) == CR_SUCCESS ? node : 0;
}

// An empty string means that there is no parent or that the call failed; starts_with with a
// non-empty prefix then fails, as a test wants.
std::wstring parentId(DEVINST node) {
  DEVINST parent = 0;
  return CM_Get_Parent(&parent, node, 0) == CR_SUCCESS ? deviceId(parent) : L"";
}

// The interface paths SetupAPI lists for a class.
std::vector<std::wstring> interfacePaths(const GUID& interfaceClass) {
  std::vector<std::wstring> paths;
  HDEVINFO set = SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  // SetupAPI checks cbSize before it fills the structure, so it must be set ahead of the first
  // call.
  data.cbSize = sizeof data;
  // The index rises until the call fails, normally with ERROR_NO_MORE_ITEMS. The order of the
  // returned paths is the enumeration order, and some tests rely on it.
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, i, &data); ++i) {
    DWORD needed = 0;
    // The call without a buffer is expected to fail; it is made only to learn the needed size in
    // bytes.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
    std::vector<BYTE> buffer(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // This is the size of the fixed structure, not of the buffer: the path runs past the declared
    // one-character array into the rest of the allocation.
    detail->cbSize = sizeof *detail;
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr))
      paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

// Reads the registry model directly instead of going through a Windows call. A missing value gives
// nullopt, which compares unequal to every text, so a test can tell "absent" from "empty".
std::optional<std::wstring> enumValue(const std::wstring& key, const std::wstring& name) {
  const auto value = platform::Machine::instance().registry().value(
      platform::RegistryRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Enum\\" + key, name);
  if (!value) return std::nullopt;
  return value->text();
}

class DeviceTreeTest : public MachineTest {};

// One Windows version and drive with the expected names. The fields usb and disk are full instance
// ids, looked up as they stand; diskParent, volume and volumeParent are only prefixes, because the
// ends of some ids are generated, as after "7&".
struct TreeCase {
  const char* name;
  platform::OsProfile profile;
  sim::DriveDescription drive;
  const wchar_t* usb;      // the USB node
  const wchar_t* service;  // its service
  const wchar_t* disk;     // LUN 0's node
  const wchar_t* diskParent;
  const wchar_t* volume;  // LUN 0's volume node
  const wchar_t* volumeParent;
};

// Plugs one drive per case, walks the whole tree from the root, then checks the chain from USB
// node to disk to volume. Case and punctuation of the ids matter: the older systems use Vid_ and
// Pid_, Vista uses VID_ and PID_.
TEST_F(DeviceTreeTest, EachWindowsNamesTheNodesOfADriveItsWay) {
  sim::DriveDescription storageOnly = sim::DriveDescription::q5();
  // Without the composite layer there is no MI_00 node between, so in the Vista case the USB node
  // itself has the service USBSTOR and is the disk's parent.
  storageOnly.identity.usb.composite = false;
  // Mixed case in the serial lets the test see whether any step folds it to upper or lower case.
  storageOnly.identity.serial = "q5pLower01";
  const TreeCase cases[] = {
      {"XP, composite", platform::OsProfile::windowsXP(2), sim::DriveDescription::q5(),
       L"USB\\Vid_5135&Pid_0005\\Q5P0000000000001", L"usbccgp",
       L"USBSTOR\\Disk&Ven_Morvent&Prod_Q5_Pellor&Rev_2.30\\Q5P0000000000001&0",
       L"USB\\Vid_5135&Pid_0005&MI_00\\", L"STORAGE\\RemovableMedia\\7&", L"USBSTOR\\Disk&Ven_Morvent"},
      {"2000, composite", platform::OsProfile::windows2000(4), sim::DriveDescription::kav(),
       L"USB\\Vid_4b41&Pid_0056\\KAV0000000000001", L"usbhub",
       L"USBSTOR\\Disk&Ven_Kavora&Prod_KAV_Key&Rev_4.30\\KAV0000000000001&0", L"USB\\Vid_4b41&Pid_0056&MI_00\\",
       L"STORAGE\\RemovableMedia\\7&", L"USBSTOR\\Disk&Ven_Kavora"},
      {"Vista, storage only", platform::OsProfile::windowsVista(), storageOnly, L"USB\\VID_5135&PID_0005\\q5pLower01",
       L"USBSTOR", L"USBSTOR\\Disk&Ven_Morvent&Prod_Q5_Pellor&Rev_2.30\\q5pLower01&0",
       L"USB\\VID_5135&PID_0005\\q5pLower01",
       L"STORAGE\\Volume\\_??_USBSTOR#Disk&Ven_Morvent&Prod_Q5_Pellor&Rev_2.30#q5pLower01&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
       platform::kVolumeManagerInstance},
      {"XP, other maker", platform::OsProfile::windowsXP(2), sim::DriveDescription::other(),
       L"USB\\Vid_3f3f&Pid_0001\\GEN000000001", L"USBSTOR",
       L"USBSTOR\\Disk&Ven_Generic&Prod_Flash_Disk&Rev_1.00\\GEN000000001&0", L"USB\\Vid_3f3f&Pid_0001\\GEN",
       L"STORAGE\\RemovableMedia\\7&", L"USBSTOR\\Disk&Ven_Generic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The profile has to be in place before the drive is plugged, since node names and services
    // depend on the Windows version.
    resetTo(c.profile);
    sim::Drive drive(c.drive);
    // Declared after the drive so that it is destroyed first: the plug leaves the machine while
    // the drive it refers to still exists.
    sim::MachinePlug plug(drive);
    DEVINST root = 0;
    // A null id asks for the root of the tree.
    ASSERT_EQ(CM_Locate_DevNodeW(&root, nullptr, 0), CR_SUCCESS);
    std::vector<std::wstring> ids;
    collect(root, ids);
    // Gives the first id in depth-first order with this prefix, or an empty string. The comparison
    // is case-sensitive.
    const auto find = [&](const wchar_t* prefix) -> std::wstring {
      const auto it = std::find_if(ids.begin(), ids.end(), [&](const auto& id) { return id.starts_with(prefix); });
      return it == ids.end() ? L"" : *it;
    };
    const DEVINST usb = locate(c.usb);
    ASSERT_NE(usb, 0u) << "walked: " << find(L"USB\\V");
    // Finding the node does not prove its spelling, as Windows device ids are matched without
    // regard to case; the id read back is therefore compared exactly.
    EXPECT_EQ(deviceId(usb), c.usb) << "the serial keeps its case";
    EXPECT_EQ(cmProperty(usb, CM_DRP_SERVICE), c.service);
    EXPECT_TRUE(parentId(usb).starts_with(L"USB\\ROOT_HUB")) << parentId(usb);
    const DEVINST disk = locate(c.disk);
    ASSERT_NE(disk, 0u) << find(L"USBSTOR");
    EXPECT_TRUE(parentId(disk).starts_with(c.diskParent)) << parentId(disk);
    EXPECT_EQ(cmProperty(disk, CM_DRP_SERVICE), L"disk");
    const std::wstring volume = find(c.volume);
    ASSERT_FALSE(volume.empty());
    // On XP and 2000 the volume hangs below the disk node; on Vista it belongs to the volume
    // manager instead.
    EXPECT_TRUE(parentId(locate(volume)).starts_with(c.volumeParent)) << parentId(locate(volume));
    // Only drives with a second LUN are expected to show a CD-ROM node.
    if (c.drive.luns.size() > 1) {
      const std::wstring cd = find(L"USBSTOR\\CdRom&");
      ASSERT_FALSE(cd.empty());
      EXPECT_EQ(cmProperty(locate(cd), CM_DRP_SERVICE), L"cdrom");
    }
    EXPECT_FALSE(find(L"IDE\\Disk").empty()) << "the system disk";
  }
}

// Compares two views of the same drive: interface paths, which are folded to lower case, and node
// properties, where the serial keeps its case. "Q5pMixed" thus appears as "q5pmixed" in the path
// but unchanged in the device id.
TEST_F(DeviceTreeTest, SetupApiGivesLowerCasePathsAndTheNodesProperties) {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.identity.serial = "Q5pMixed";
  sim::Drive drive(description);
  sim::MachinePlug plug(drive);
  EXPECT_EQ(interfacePaths(GUID_DEVINTERFACE_USB_DEVICE),
            (std::vector<std::wstring>{L"\\\\?\\usb#vid_5135&pid_0005#q5pmixed#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"}));
  EXPECT_EQ(interfacePaths(GUID_DEVINTERFACE_DISK).size(), 2u) << "the system disk and the drive's";
  // Two volumes are expected, the removable disk's first and the CD's second; the index checks
  // below depend on that order.
  const auto volumes = interfacePaths(GUID_DEVINTERFACE_VOLUME);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_TRUE(volumes[0].starts_with(L"\\\\?\\storage#removablemedia#7&")) << volumes[0];
  EXPECT_TRUE(volumes[1].starts_with(L"\\\\?\\usbstor#cdrom&ven_morvent")) << volumes[1];
  WCHAR name[MAX_PATH];
  const auto volumeName = machinetest::kernel32<BOOL (*)(LPCWSTR, LPWSTR, DWORD)>("GetVolumeNameForVolumeMountPointW");
  // GetVolumeNameForVolumeMountPointW requires a trailing backslash, which interface paths lack.
  EXPECT_TRUE(volumeName((volumes[0] + L"\\").c_str(), name, MAX_PATH))
      << "the lower-case path names the volume";

  // With no class given, DIGCF_ALLCLASSES is needed to list the present devices of every class.
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  std::vector<std::wstring> descriptions;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
    // The set holds every present node, so all but the drive's USB node are skipped. The count
    // after the loop proves that the checks below ran, and ran once.
    if (deviceId(data.DevInst) != L"USB\\Vid_5135&Pid_0005\\Q5pMixed") continue;
    char text[256];
    DWORD type = 0, needed = 0;
    // The ANSI variant must convert the text to narrow characters and still report the type
    // REG_SZ.
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_DEVICEDESC, &type,
                                                  reinterpret_cast<BYTE*>(text), sizeof text, &needed));
    EXPECT_STREQ(text, "USB Composite Device");
    EXPECT_EQ(type, REG_SZ);
    WCHAR driver[128];
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DRIVER, &type, reinterpret_cast<BYTE*>(driver),
                                                  sizeof driver, &needed));
    // The reported size is in bytes and includes the terminating null, hence the + 1 and the
    // factor.
    EXPECT_EQ(needed, (std::wcslen(driver) + 1) * sizeof(WCHAR));
    EXPECT_EQ(std::wstring(driver), cmProperty(data.DevInst, CM_DRP_DRIVER));
    WCHAR ids[256];
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(ids),
                                                  sizeof ids, &needed));
    EXPECT_EQ(type, REG_MULTI_SZ);
    // The string comparison stops at the first null, so only the first entry of the multi-string
    // is checked here.
    EXPECT_STREQ(ids, L"USB\\Vid_5135&Pid_0005&Rev_0100");
    // Four bytes hold two wide characters at most, too few for the driver key, so the call must
    // fail with the size error.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DRIVER, &type, reinterpret_cast<BYTE*>(driver),
                                                   4, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The buffer is large enough this time: the failure has to come from the property, which this
    // node does not have, and carries a different error code.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_FRIENDLYNAME, &type,
                                                   reinterpret_cast<BYTE*>(driver), sizeof driver, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    descriptions.emplace_back(L"found");
  }
  EXPECT_EQ(descriptions.size(), 1u);
  SetupDiDestroyDeviceInfoList(set);
}

// Checks the refusals of SetupAPI and of the configuration manager: wrong structure sizes, buffers
// that are too small, an index past the end, a closed set and unknown nodes. Each refusal is
// paired with its own error code.
TEST_F(DeviceTreeTest, StructuresWithAnotherCbSizeAreRefused) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  HDEVINFO set =
      SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVINFO_DATA info{};
  // A 16-byte GUID, two 4-byte fields and a 4-byte pointer make 28; in a 64-bit build the pointer
  // takes 8 bytes and the structure 32.
  info.cbSize = 28;  // the 32-bit size
  // Clears any error left by earlier calls, so the code checked next must come from this one.
  SetLastError(0);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  SP_DEVICE_INTERFACE_DATA data{};
  // The same sum applies to this structure: it too ends in a pointer-sized field, so 28 is wrong
  // for a 64-bit caller.
  data.cbSize = 28;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 0, &data));
  // Index 0 succeeded just before, so this shows the end of a list with one entry, not a rejected
  // argument.
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 1, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  BYTE buffer[512];
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
  // A 4-byte cbSize plus one 2-byte character, packed; the 64-bit layout pads this to 8.
  detail->cbSize = 6;  // the 32-bit size
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof buffer, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  detail->cbSize = sizeof *detail;
  DWORD needed = 0;
  // Eight bytes cover the fixed structure but not the path. The failing call still fills in
  // needed, which the next call passes as the size.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, 8, &needed, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // The first call closed the set, so a second one must find the handle invalid.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  WCHAR small[8];
  EXPECT_EQ(CM_Get_Device_IDW(locate(L"USB\\Vid_5135&Pid_0005\\Q5P0000000000001"), small, 8, 0), CR_BUFFER_SMALL);
  // The buffer is too small here as well, but the unknown node is what gets reported.
  EXPECT_EQ(CM_Get_Device_IDW(0xFFFFFF, small, 8, 0), CR_INVALID_DEVNODE);
  DEVINST node = 0;
  WCHAR missing[] = L"USB\\Vid_0000&Pid_0000\\NONE";
  EXPECT_EQ(CM_Locate_DevNodeW(&node, missing, 0), CR_NO_SUCH_DEVNODE);
  ULONG length = 0;
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(locate(L"USB\\Vid_5135&Pid_0005\\Q5P0000000000001"), CM_DRP_SERVICE,
                                              nullptr, nullptr, &length, 0),
            CR_BUFFER_SMALL);
  // With no buffer and a length of 0 the call gives the size in bytes, terminator included: 8 wide
  // characters of 2 bytes are 16.
  EXPECT_EQ(length, sizeof(L"usbccgp"));
  // The lookup above found no node, yet the expected error is about the property: codes of the
  // CM_DRP kind start at 1, so 0 is invalid.
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(node, 0, nullptr, nullptr, &length, 0), CR_INVALID_PROPERTY);
}

// Looks at the Enum keys twice, with the drive plugged and after the inner scope has unplugged it.
// The nodes must be gone by then while their keys keep their values.
TEST_F(DeviceTreeTest, EnumKeysAreWrittenAtArrivalAndKeptAfterRemoval) {
  const struct {
    const char* name;
    platform::OsProfile profile;
    const wchar_t* usb;
    bool parentIdPrefix;  // USBSTOR instances keep one
  } cases[] = {{"XP", platform::OsProfile::windowsXP(2), L"USB\\Vid_5135&Pid_0005\\Q5P0000000000001", true},
               {"Vista", platform::OsProfile::windowsVista(), L"USB\\VID_5135&PID_0005\\Q5P0000000000001", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetTo(c.profile);
    sim::Drive drive(sim::DriveDescription::q5());
    const std::wstring disk = L"USBSTOR\\Disk&Ven_Morvent&Prod_Q5_Pellor&Rev_2.30\\Q5P0000000000001&0";
    {
      sim::MachinePlug plug(drive);
      EXPECT_EQ(enumValue(c.usb, L"Service"), L"usbccgp");
      EXPECT_EQ(enumValue(c.usb, L"DeviceDesc"), L"USB Composite Device");
      EXPECT_EQ(enumValue(c.usb, L"Driver"), cmProperty(locate(c.usb), CM_DRP_DRIVER));
      EXPECT_TRUE(enumValue(c.usb, L"ParentIdPrefix"));
      EXPECT_TRUE(enumValue(c.usb, L"HardwareID"));
      EXPECT_EQ(enumValue(disk, L"Service"), L"disk");
      EXPECT_EQ(enumValue(disk, L"FriendlyName"), L"Morvent Q5 Pellor USB Device");
      // The USB node has a ParentIdPrefix in both cases, whereas the disk has one only on XP.
      EXPECT_EQ(enumValue(disk, L"ParentIdPrefix").has_value(), c.parentIdPrefix);
      if (c.parentIdPrefix) {
        // The disk's prefix P gives the volume id STORAGE\RemovableMedia\P&RM, so the value in the
        // registry and the name in the tree have to agree.
        const std::wstring volume = L"STORAGE\\RemovableMedia\\" + *enumValue(disk, L"ParentIdPrefix") + L"&RM";
        EXPECT_NE(locate(volume), 0u) << "the volume is named after the disk's prefix";
      }
    }
    EXPECT_EQ(locate(c.usb), 0u) << "the node went";
    EXPECT_EQ(enumValue(c.usb, L"Service"), L"usbccgp") << "the key stays";
    EXPECT_EQ(enumValue(disk, L"Service"), L"disk");
  }
}

// What a top-level window registered for every interface class heard.
std::vector<std::wstring>& heard() {
  static std::vector<std::wstring> list;
  return list;
}

LRESULT CALLBACK listen(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
  // The message is tested before the header is read, because lParam points to a broadcast header
  // only for certain device events; it may also be null.
  if (message == WM_DEVICECHANGE && header && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
    const std::wstring what = wParam == DBT_DEVICEARRIVAL ? L"+" : L"-";
    if (header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
      heard().push_back(what + L"letter");
    } else if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      const std::wstring path = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam)->dbcc_name;
      // Keeps the sign and the enumerator only: in "\\?\USB#Vid..." the first 4 characters are
      // skipped and the # stands at 7, so 7 - 4 = 3 characters remain and "+USB" is stored. The
      // case is kept as sent, which is why "hid" differs from "USB" in the expected lists.
      heard().push_back(what + path.substr(4, path.find(L'#') - 4));
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(DeviceTreeTest, NotificationsComeInWindowsOrderAndLeaveInReverse) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = listen;
  windowClass.lpszClassName = L"TreeListener";
  RegisterClassW(&windowClass);
  // A null parent makes this a top-level window. Volume broadcasts go to those, and a message-only
  // window would miss the letters.
  HWND window = CreateWindowExW(0, L"TreeListener", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // DEVICE_NOTIFY_ALL_INTERFACE_CLASSES makes the filter's class GUID irrelevant, so it stays
  // zero.
  ASSERT_NE(RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES),
            nullptr);
  heard().clear();
  sim::Drive drive(sim::DriveDescription::q5());
  {
    sim::MachinePlug plug(drive);
    settle();
    // The disk's part comes first, up to the first letter; the CD follows. Its volume path also
    // begins with usbstor, so no second STORAGE entry appears.
    EXPECT_EQ(heard(), (std::vector<std::wstring>{L"+USB", L"+hid", L"+USBSTOR", L"+STORAGE", L"+letter", L"+USBSTOR",
                                                  L"+USBSTOR", L"+letter"}));
    // Emptied while the drive is still plugged, so the second comparison sees removals only.
    heard().clear();
  }
  settle();
  // Not an exact mirror of the arrivals: both letters and the STORAGE volume go before the three
  // USBSTOR interfaces, and hid and USB close the list.
  EXPECT_EQ(heard(), (std::vector<std::wstring>{L"-letter", L"-STORAGE", L"-letter", L"-USBSTOR", L"-USBSTOR",
                                                L"-USBSTOR", L"-hid", L"-USB"}));
  DestroyWindow(window);
}

// Follows one node through disable, replug and enable. Disabling takes away its children,
// interface and drive letters but leaves the node itself, which has to be there for the later
// enable.
TEST_F(DeviceTreeTest, ADisabledDriveKeepsItsNodeAcrossReplugsUntilEnabled) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  const std::wstring usb = L"USB\\Vid_5135&Pid_0005\\Q5P0000000000001";
  ASSERT_NE(plug.letter(0), 0);
  ASSERT_EQ(CM_Disable_DevNode(locate(usb), 0), CR_SUCCESS);
  EXPECT_EQ(plug.letter(0), 0) << "the volumes left";
  EXPECT_NE(locate(usb), 0u) << "the node stays";
  EXPECT_TRUE(children(locate(usb)).empty());
  EXPECT_TRUE(interfacePaths(GUID_DEVINTERFACE_USB_DEVICE).empty());
  const auto flags = machine().registry().value(platform::RegistryRoot::LocalMachine,
                                                L"SYSTEM\\CurrentControlSet\\Enum\\" + usb, L"ConfigFlags");
  ASSERT_TRUE(flags);
  // Bit 0 of ConfigFlags marks the device as disabled; it lies in the first byte because the DWORD
  // is stored little-endian.
  EXPECT_EQ(flags->data[0] & 1, 1);

  plug.unplug();
  plug.plug();
  EXPECT_EQ(plug.letter(0), 0) << "still disabled after a replug";
  EXPECT_TRUE(children(locate(usb)).empty());

  // The node is located again instead of reusing an earlier handle, as the replug in between may
  // have given it another one.
  ASSERT_EQ(CM_Enable_DevNode(locate(usb), 0), CR_SUCCESS);
  EXPECT_NE(plug.letter(0), 0);
  EXPECT_FALSE(children(locate(usb)).empty());
  EXPECT_EQ(interfacePaths(GUID_DEVINTERFACE_USB_DEVICE).size(), 1u);
}

// Goes through the reasons for refusing a disable one at a time. Each is undone before the next,
// since a leftover one could hide the result under test.
TEST_F(DeviceTreeTest, ADisableIsVetoedWhileAVolumeIsLockedOrByTheKnob) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  const DEVINST usb = locate(L"USB\\Vid_5135&Pid_0005\\Q5P0000000000001");
  HANDLE volume = machinetest::openVolume(plug.letter(0));
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(machinetest::control(volume, FSCTL_LOCK_VOLUME));
  EXPECT_EQ(CM_Disable_DevNode(usb, 0), CR_REMOVE_VETOED);
  EXPECT_NE(plug.letter(0), 0);
  // Closing the handle also gives up the lock, so the next veto can only come from the switch set
  // below.
  CloseHandle(volume);
  machine().plugAndPlay().setDisableVetoed(true);
  EXPECT_EQ(CM_Disable_DevNode(usb, 0), CR_REMOVE_VETOED);
  machine().plugAndPlay().setDisableVetoed(false);
  EXPECT_EQ(CM_Disable_DevNode(locate(L"ACPI\\PNP0A03\\0"), 0), CR_FAILURE) << "not a drive's node";
  // Changes the running machine's profile, so it must be set back before the final disable can
  // succeed.
  machine().profile().administrator = false;
  EXPECT_EQ(CM_Disable_DevNode(usb, 0), CR_ACCESS_DENIED);
  machine().profile().administrator = true;
  // The same node now goes down, which shows that the earlier refusals had no lasting effect.
  EXPECT_EQ(CM_Disable_DevNode(usb, 0), CR_SUCCESS);
}

TEST_F(DeviceTreeTest, ANewInstanceKeepsInstallsPendingForAWhile) {
  // At real speed the pending time cannot run out between plugging and the zero-length wait below,
  // which must still find it pending.
  machine().clock().setScale(1.0);  // 1500 machine ms are real
  EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), WAIT_OBJECT_0) << "nothing new yet";
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), WAIT_TIMEOUT);
  // At a factor of 1000 the 1500 ms pass in about 1.5 real ms, so the endless wait soon returns.
  machine().clock().setScale(1000.0);
  EXPECT_EQ(CMP_WaitNoPendingInstallEvents(INFINITE), WAIT_OBJECT_0);
  plug.unplug();
  // Comparing the deadline itself, not a wait result, proves that the replug started no new
  // install period.
  const auto before = machine().deviceTree().installsPendingUntil();
  plug.plug();
  EXPECT_EQ(machine().deviceTree().installsPendingUntil(), before) << "the machine knows it";
  machine().deviceTree().setInstallWaitFails(true);
  EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), WAIT_FAILED);
  using Wait = DWORD (*)(DWORD);
  for (const wchar_t* module : {L"Setupapi.dll", L"cfgmgr32.dll"}) {
    // Going through void (*)() avoids the compiler warning about a cast between unlike function
    // types.
    const auto wait = reinterpret_cast<Wait>(
        reinterpret_cast<void (*)()>(GetProcAddress(LoadLibraryW(module), "CMP_WaitNoPendingInstallEvents")));
    ASSERT_NE(wait, nullptr) << module;
    // The failure set above must show through either module's export, so both have to reach the
    // same device tree.
    EXPECT_EQ(wait(0), WAIT_FAILED) << module;
  }
}

// Separates the two sources of pending installs: the install time, set to 0 here, and the hold,
// which keeps them pending with no time left to run and no new instance.
TEST_F(DeviceTreeTest, HeldInstallsStayPendingUntilReleased) {
  machine().clock().setScale(1000.0);
  machine().deviceTree().setInstallMs(0);
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), WAIT_OBJECT_0) << "an install time of 0";
  machine().deviceTree().setInstallsHeld(true);
  EXPECT_EQ(CMP_WaitNoPendingInstallEvents(5000), WAIT_TIMEOUT);
  // The release needs its own thread because this one blocks in the endless wait. Either may come
  // first: a release before the wait begins lets it return at once.
  std::thread release([&] { machine().deviceTree().setInstallsHeld(false); });
  EXPECT_EQ(CMP_WaitNoPendingInstallEvents(INFINITE), WAIT_OBJECT_0);
  // A std::thread that is destroyed while still joinable ends the process, so it is joined before
  // the scope closes.
  release.join();
}

}  // namespace
