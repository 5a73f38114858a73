// SetupAPI and the configuration manager over the machine's device tree
// (platform/DeviceTree.h), NT family from Windows 2000.
//
// Device information sets are snapshots taken by SetupDiGetClassDevsW: the
// present nodes (of one setup class, or of all with DIGCF_ALLCLASSES) or,
// with DIGCF_DEVICEINTERFACE, the present interfaces of one interface class.
// Interface paths of SetupAPI are lower case ("\\?\usb#vid_5135&pid_0005#..."),
// as Windows gives them; instance ids keep the case the device reported.
// cbSize fields must hold the x86_64 sizeof of their structure
// (ERROR_INVALID_USER_BUFFER otherwise). The calls are thread-safe, take the
// tree's lock only for their snapshot and never block on a device.
//
// The CM_ calls answer CONFIGRET codes; the device tree's handles (DEVINST)
// stay valid while the node exists (CR_INVALID_DEVNODE after). CM_Disable_DevNode
// and CM_Enable_DevNode need administrator rights (CR_ACCESS_DENIED); disabling
// a USB device takes its children away as an unplug does, remembers the
// disable in the instance's "ConfigFlags" (bit 0) so that it outlives a
// replug, and is refused with CR_REMOVE_VETOED while a volume of the device
// is locked or has files open. Enabling re-enumerates the device. Both block
// until the tree has changed.
#pragma once

#include "win/Types.h"

using HDEVINFO = PVOID;
using DEVINST = DWORD;
using PDEVINST = DEVINST*;
using DEVNODE = DEVINST;
using CONFIGRET = DWORD;
using HMACHINE = HANDLE;
using DEVINSTID_W = WCHAR*;

inline constexpr DWORD DIGCF_DEFAULT = 0x01;
inline constexpr DWORD DIGCF_PRESENT = 0x02;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x04;
inline constexpr DWORD DIGCF_PROFILE = 0x08;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;
  WCHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_W = SP_DEVICE_INTERFACE_DETAIL_DATA_W*;

static_assert(sizeof(SP_DEVINFO_DATA) == 32 && sizeof(SP_DEVICE_INTERFACE_DATA) == 32 &&
              sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);

// SetupAPI's own error: the SP_DEVINFO_DATA names no member of the set.
inline constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;

inline constexpr DWORD SPINT_ACTIVE = 0x01;
inline constexpr DWORD SPINT_DEFAULT = 0x02;
inline constexpr DWORD SPINT_REMOVED = 0x04;

// Device registry properties (CM_DRP_* is SPDRP_* + 1).
inline constexpr DWORD SPDRP_DEVICEDESC = 0x00;
inline constexpr DWORD SPDRP_HARDWAREID = 0x01;
inline constexpr DWORD SPDRP_COMPATIBLEIDS = 0x02;
inline constexpr DWORD SPDRP_SERVICE = 0x04;
inline constexpr DWORD SPDRP_CLASS = 0x07;
inline constexpr DWORD SPDRP_CLASSGUID = 0x08;
inline constexpr DWORD SPDRP_DRIVER = 0x09;
inline constexpr DWORD SPDRP_CONFIGFLAGS = 0x0A;
inline constexpr DWORD SPDRP_MFG = 0x0B;
inline constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;
inline constexpr DWORD SPDRP_LOCATION_INFORMATION = 0x0D;
inline constexpr DWORD SPDRP_ENUMERATOR_NAME = 0x16;
inline constexpr DWORD SPDRP_MAXIMUM_PROPERTY = 0x25;

inline constexpr ULONG CM_DRP_DEVICEDESC = SPDRP_DEVICEDESC + 1;
inline constexpr ULONG CM_DRP_HARDWAREID = SPDRP_HARDWAREID + 1;
inline constexpr ULONG CM_DRP_COMPATIBLEIDS = SPDRP_COMPATIBLEIDS + 1;
inline constexpr ULONG CM_DRP_SERVICE = SPDRP_SERVICE + 1;
inline constexpr ULONG CM_DRP_CLASS = SPDRP_CLASS + 1;
inline constexpr ULONG CM_DRP_CLASSGUID = SPDRP_CLASSGUID + 1;
inline constexpr ULONG CM_DRP_DRIVER = SPDRP_DRIVER + 1;
inline constexpr ULONG CM_DRP_CONFIGFLAGS = SPDRP_CONFIGFLAGS + 1;
inline constexpr ULONG CM_DRP_MFG = SPDRP_MFG + 1;
inline constexpr ULONG CM_DRP_FRIENDLYNAME = SPDRP_FRIENDLYNAME + 1;
inline constexpr ULONG CM_DRP_LOCATION_INFORMATION = SPDRP_LOCATION_INFORMATION + 1;
inline constexpr ULONG CM_DRP_ENUMERATOR_NAME = SPDRP_ENUMERATOR_NAME + 1;

inline constexpr CONFIGRET CR_SUCCESS = 0x00;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
inline constexpr CONFIGRET CR_INVALID_DEVINST = CR_INVALID_DEVNODE;
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
inline constexpr CONFIGRET CR_NO_SUCH_DEVINST = CR_NO_SUCH_DEVNODE;
inline constexpr CONFIGRET CR_FAILURE = 0x13;
inline constexpr CONFIGRET CR_REMOVE_VETOED = 0x17;
inline constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
inline constexpr CONFIGRET CR_INVALID_DEVICE_ID = 0x1E;
inline constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x25;
inline constexpr CONFIGRET CR_ACCESS_DENIED = 0x33;
inline constexpr CONFIGRET CR_INVALID_PROPERTY = 0x35;

inline constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0x0;
inline constexpr ULONG CM_LOCATE_DEVNODE_PHANTOM = 0x1;
inline constexpr ULONG MAX_DEVICE_ID_LEN = 200;

// The setup classes of the nodes the machine makes.
inline constexpr GUID GUID_DEVCLASS_USB = {
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_DEVCLASS_DISKDRIVE = {
    0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_CDROM = {
    0x4D36E965, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_VOLUME = {
    0x71A27CDD, 0x812A, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
inline constexpr GUID GUID_DEVCLASS_HIDCLASS = {
    0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};
inline constexpr GUID GUID_DEVCLASS_SYSTEM = {
    0x4D36E97D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_HDC = {
    0x4D36E96A, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// INVALID_HANDLE_VALUE with the last error on failure.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
// ERROR_NO_MORE_ITEMS past the end.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
// Interfaces of `InterfaceClassGuid` in the set (DeviceInfoData null: of any member).
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// ERROR_INSUFFICIENT_BUFFER with RequiredSize (bytes) for a short or absent
// buffer; the detail's cbSize is checked only when a buffer is given.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);
// REG_SZ or REG_MULTI_SZ; ERROR_INVALID_DATA for a property the node lacks,
// ERROR_INSUFFICIENT_BUFFER with RequiredSize (bytes) for a short buffer.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);
// The same in the ANSI code page.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);

// A null or empty id locates the root.
CONFIGRET CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags);
CONFIGRET CM_Get_Child(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET CM_Get_Sibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
// `BufferLen` in WCHARs; CR_BUFFER_SMALL when the id and its terminator do not fit.
CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, PWSTR Buffer, ULONG BufferLen, ULONG ulFlags);
CONFIGRET CM_Get_Device_ID_ExW(DEVINST dnDevInst, PWSTR Buffer, ULONG BufferLen, ULONG ulFlags, HMACHINE hMachine);
// `pulLength` in bytes; CR_NO_SUCH_VALUE for a property the node lacks.
CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PULONG pulRegDataType,
                                            PVOID Buffer, PULONG pulLength, ULONG ulFlags);
CONFIGRET CM_Disable_DevNode(DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET CM_Enable_DevNode(DEVINST dnDevInst, ULONG ulFlags);
// WAIT_OBJECT_0 once no install is pending, WAIT_TIMEOUT when `dwTimeout`
// machine ms pass first, WAIT_FAILED when the machine says so.
DWORD CMP_WaitNoPendingInstallEvents(DWORD dwTimeout);
