// USB host controllers and hubs as DeviceIoControl reaches them, and the
// standard USB descriptors.
//
// A host controller opens by its interface path (GUID_DEVINTERFACE_USB_HOST_CONTROLLER)
// or as "\\.\HCD0".."\\.\HCD9"; a hub as "\\.\" + the name that
// IOCTL_USB_GET_ROOT_HUB_NAME or IOCTL_USB_GET_NODE_CONNECTION_NAME gave.
// Every code is METHOD_BUFFERED; the structures are packed (byte aligned).
// Names travel in WCHAR elements with a terminator; ActualLength is the size
// of the whole structure that holds the name, so a buffer of the bare
// structure succeeds with the name cut and the size needed in ActualLength.
// Errors: ERROR_INVALID_PARAMETER for a short or malformed input,
// ERROR_INSUFFICIENT_BUFFER for an output below the bare structure,
// ERROR_GEN_FAILURE for a request the device stalls, ERROR_DEVICE_NOT_CONNECTED
// for a device that left, ERROR_INVALID_FUNCTION for a code the target does
// not know.
#pragma once

#include "win/IoControl.h"
#include "win/Types.h"

inline constexpr DWORD FILE_DEVICE_USB = 0x22;

// To a host controller.
inline constexpr DWORD IOCTL_GET_HCD_DRIVERKEY_NAME = CTL_CODE(FILE_DEVICE_USB, 265, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_USB_GET_ROOT_HUB_NAME = CTL_CODE(FILE_DEVICE_USB, 258, METHOD_BUFFERED, FILE_ANY_ACCESS);
// To a hub.
inline constexpr DWORD IOCTL_USB_GET_NODE_INFORMATION = CTL_CODE(FILE_DEVICE_USB, 258, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_INFORMATION =
    CTL_CODE(FILE_DEVICE_USB, 259, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION =
    CTL_CODE(FILE_DEVICE_USB, 260, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_NAME = CTL_CODE(FILE_DEVICE_USB, 261, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME =
    CTL_CODE(FILE_DEVICE_USB, 264, METHOD_BUFFERED, FILE_ANY_ACCESS);

static_assert(IOCTL_GET_HCD_DRIVERKEY_NAME == 0x220424 && IOCTL_USB_GET_ROOT_HUB_NAME == 0x220408);
static_assert(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION == 0x22040C &&
              IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION == 0x220410);
static_assert(IOCTL_USB_GET_NODE_CONNECTION_NAME == 0x220414 && IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME == 0x220420);

// Device interface classes of the USB stack.
inline constexpr GUID GUID_DEVINTERFACE_USB_HOST_CONTROLLER = {
    0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};
inline constexpr GUID GUID_DEVINTERFACE_USB_HUB = {
    0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 1;
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
inline constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 3;
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 4;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 5;
inline constexpr UCHAR USB_REQUEST_GET_DESCRIPTOR = 6;
inline constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 3;
inline constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 2;
inline constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 3;

#pragma pack(push, 1)

struct USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
};

struct USB_CONFIGURATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT wTotalLength;
  UCHAR bNumInterfaces;
  UCHAR bConfigurationValue;
  UCHAR iConfiguration;
  UCHAR bmAttributes;
  UCHAR MaxPower;
};

struct USB_INTERFACE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bInterfaceNumber;
  UCHAR bAlternateSetting;
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
};

struct USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  USHORT wMaxPacketSize;
  UCHAR bInterval;
};

struct USB_STRING_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  BYTE bString[2];  // UTF-16LE, bLength - 2 bytes
};

enum USB_HUB_NODE : int { UsbHub = 0, UsbMIParent = 1 };

struct USB_HUB_DESCRIPTOR {
  UCHAR bDescriptorLength;
  UCHAR bDescriptorType;
  UCHAR bNumberOfPorts;
  USHORT wHubCharacteristics;
  UCHAR bPowerOnToPowerGood;
  UCHAR bHubControlCurrent;
  UCHAR bRemoveAndPowerMask[64];
};

struct USB_HUB_INFORMATION {
  USB_HUB_DESCRIPTOR HubDescriptor;
  BOOLEAN HubIsBusPowered;
};

struct USB_MI_PARENT_INFORMATION {
  ULONG NumberOfInterfaces;
};

struct USB_NODE_INFORMATION {
  USB_HUB_NODE NodeType;
  union {
    USB_HUB_INFORMATION HubInformation;
    USB_MI_PARENT_INFORMATION MiParentInformation;
  } u;
};

enum USB_CONNECTION_STATUS : int {
  NoDeviceConnected = 0,
  DeviceConnected = 1,
  DeviceFailedEnumeration = 2,
  DeviceGeneralFailure = 3,
  DeviceCausedOvercurrent = 4,
  DeviceNotEnoughPower = 5,
  DeviceNotEnoughBandwidth = 6,
};

struct USB_PIPE_INFO {
  USB_ENDPOINT_DESCRIPTOR EndpointDescriptor;
  ULONG ScheduleOffset;
};

// The pipe list holds the open pipes; a caller's buffer may hold fewer (the
// rest is left out).
struct USB_NODE_CONNECTION_INFORMATION {
  ULONG ConnectionIndex;  // in: the port, from 1
  USB_DEVICE_DESCRIPTOR DeviceDescriptor;
  UCHAR CurrentConfigurationValue;
  BOOLEAN LowSpeed;
  BOOLEAN DeviceIsHub;
  USHORT DeviceAddress;
  ULONG NumberOfOpenPipes;
  USB_CONNECTION_STATUS ConnectionStatus;
  USB_PIPE_INFO PipeList[1];
};

// The request reaches the device as a control transfer; the answer is the
// structure followed by the bytes the device moved.
struct USB_DESCRIPTOR_REQUEST {
  ULONG ConnectionIndex;
  struct {
    UCHAR bmRequest;
    UCHAR bRequest;
    USHORT wValue;
    USHORT wIndex;
    USHORT wLength;
  } SetupPacket;
  UCHAR Data[1];
};

struct USB_HCD_DRIVERKEY_NAME {
  ULONG ActualLength;
  WCHAR DriverKeyName[1];
};

struct USB_ROOT_HUB_NAME {
  ULONG ActualLength;
  WCHAR RootHubName[1];
};

struct USB_NODE_CONNECTION_NAME {
  ULONG ConnectionIndex;
  ULONG ActualLength;
  WCHAR NodeName[1];
};

struct USB_NODE_CONNECTION_DRIVERKEY_NAME {
  ULONG ConnectionIndex;
  ULONG ActualLength;
  WCHAR DriverKeyName[1];
};

#pragma pack(pop)

using PUSB_DEVICE_DESCRIPTOR = USB_DEVICE_DESCRIPTOR*;
using PUSB_CONFIGURATION_DESCRIPTOR = USB_CONFIGURATION_DESCRIPTOR*;
using PUSB_ENDPOINT_DESCRIPTOR = USB_ENDPOINT_DESCRIPTOR*;
using PUSB_NODE_CONNECTION_INFORMATION = USB_NODE_CONNECTION_INFORMATION*;
using PUSB_DESCRIPTOR_REQUEST = USB_DESCRIPTOR_REQUEST*;

// The offsets callers rely on, by the packed layout.
inline constexpr std::size_t kUsbDescriptorRequestHeader = offsetof(USB_DESCRIPTOR_REQUEST, Data);
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18 && sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);
static_assert(sizeof(USB_NODE_INFORMATION) == 76 && offsetof(USB_NODE_INFORMATION, u) + 2 == 6);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceIsHub) == 24 &&
              offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus) == 31 &&
              offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList) == 35 && sizeof(USB_PIPE_INFO) == 11);
static_assert(kUsbDescriptorRequestHeader == 12);
