// The HID class: interface files, attributes and strings (HidD_*) and the
// report layout of a top-level collection (HidP_*).
//
// A HID interface path (from the device interface class HidD_GetHidGuid)
// opens with CreateFileW. Report lengths count the report id byte, which
// comes first in every buffer (0 for a device without report ids):
// - WriteFile sends one output report; the length must be exactly
//   OutputReportByteLength (ERROR_INVALID_PARAMETER otherwise).
// - Every open handle keeps its own ring of input reports (32 by default,
//   HidD_SetNumInputBuffers); each report the device sends goes to every open
//   handle, and a full ring drops its oldest report. ReadFile and ReadFileEx
//   (win/Overlapped.h) take as many whole queued reports as fit the buffer,
//   which must hold at least InputReportByteLength (ERROR_INVALID_PARAMETER);
//   with none queued, ReadFile blocks and ReadFileEx stays pending until a
//   report arrives. Closing the last handle of a file aborts its pending
//   reads (ERROR_OPERATION_ABORTED).
// - FlushFileBuffers drops the handle's queued input reports.
// - Once the device is gone every call on its handles fails with
//   ERROR_DEVICE_NOT_CONNECTED, pending reads included.
// The HidD_ calls fail with ERROR_INVALID_HANDLE for a handle that is not
// open and ERROR_INVALID_FUNCTION for one that is not a HID interface.
// Everything here is thread-safe.
#pragma once

#include "win/Types.h"

using NTSTATUS = LONG;
using USAGE = USHORT;
using PUSAGE = USAGE*;
using PUSHORT = USHORT*;

struct HIDD_ATTRIBUTES {
  ULONG Size;  // set to sizeof(HIDD_ATTRIBUTES) by HidD_GetAttributes
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
};
using PHIDD_ATTRIBUTES = HIDD_ATTRIBUTES*;

// Opaque; from HidD_GetPreparsedData until HidD_FreePreparsedData.
struct _HIDP_PREPARSED_DATA;
using PHIDP_PREPARSED_DATA = _HIDP_PREPARSED_DATA*;

enum HIDP_REPORT_TYPE { HidP_Input = 0, HidP_Output = 1, HidP_Feature = 2 };

struct HIDP_CAPS {
  USAGE Usage;
  USAGE UsagePage;
  USHORT InputReportByteLength;
  USHORT OutputReportByteLength;
  USHORT FeatureReportByteLength;
  USHORT Reserved[17];
  USHORT NumberLinkCollectionNodes;
  USHORT NumberInputButtonCaps;
  USHORT NumberInputValueCaps;
  USHORT NumberInputDataIndices;
  USHORT NumberOutputButtonCaps;
  USHORT NumberOutputValueCaps;
  USHORT NumberOutputDataIndices;
  USHORT NumberFeatureButtonCaps;
  USHORT NumberFeatureValueCaps;
  USHORT NumberFeatureDataIndices;
};
using PHIDP_CAPS = HIDP_CAPS*;

struct HIDP_VALUE_CAPS {
  USAGE UsagePage;
  UCHAR ReportID;
  BOOLEAN IsAlias;
  USHORT BitField;
  USHORT LinkCollection;
  USAGE LinkUsage;
  USAGE LinkUsagePage;
  BOOLEAN IsRange;
  BOOLEAN IsStringRange;
  BOOLEAN IsDesignatorRange;
  BOOLEAN IsAbsolute;
  BOOLEAN HasNull;
  UCHAR Reserved;
  USHORT BitSize;
  USHORT ReportCount;
  USHORT Reserved2[5];
  ULONG UnitsExp;
  ULONG Units;
  LONG LogicalMin;
  LONG LogicalMax;
  LONG PhysicalMin;
  LONG PhysicalMax;
  union {
    struct {
      USAGE UsageMin;
      USAGE UsageMax;
      USHORT StringMin;
      USHORT StringMax;
      USHORT DesignatorMin;
      USHORT DesignatorMax;
      USHORT DataIndexMin;
      USHORT DataIndexMax;
    } Range;
    struct {
      USAGE Usage;
      USAGE Reserved1;
      USHORT StringIndex;
      USHORT Reserved2;
      USHORT DesignatorIndex;
      USHORT Reserved3;
      USHORT DataIndex;
      USHORT Reserved4;
    } NotRange;
  };
};
using PHIDP_VALUE_CAPS = HIDP_VALUE_CAPS*;

inline constexpr NTSTATUS HIDP_STATUS_SUCCESS = 0x00110000;
inline constexpr NTSTATUS HIDP_STATUS_INVALID_PREPARSED_DATA = static_cast<NTSTATUS>(0xC0110001u);
inline constexpr NTSTATUS HIDP_STATUS_INVALID_REPORT_TYPE = static_cast<NTSTATUS>(0xC0110002u);
inline constexpr NTSTATUS HIDP_STATUS_USAGE_NOT_FOUND = static_cast<NTSTATUS>(0xC0110004u);

// The device interface class of HID collections.
inline constexpr GUID GUID_DEVINTERFACE_HID = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
void HidD_GetHidGuid(LPGUID HidGuid);

BOOLEAN HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes);
// The device's string as UTF-16 with a terminator. A buffer (in bytes) too
// small for both fails with ERROR_INSUFFICIENT_BUFFER and writes nothing; a
// device without the string fails with ERROR_GEN_FAILURE.
BOOLEAN HidD_GetManufacturerString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength);
BOOLEAN HidD_GetProductString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength);
BOOLEAN HidD_GetSerialNumberString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength);

// The size of the handle's input ring: 2 to 512 reports (else
// ERROR_INVALID_PARAMETER). Shrinking drops the oldest queued reports.
BOOLEAN HidD_SetNumInputBuffers(HANDLE HidDeviceObject, ULONG NumberBuffers);
BOOLEAN HidD_GetNumInputBuffers(HANDLE HidDeviceObject, PULONG NumberBuffers);

BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData);
// FALSE for a pointer that HidD_GetPreparsedData did not hand out or that was freed.
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData);

// HIDP_STATUS_INVALID_PREPARSED_DATA for data that is not live.
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities);
// The value capabilities of one report type that match the usage page, link
// collection and usage (0 matches any), in report order, at most
// *ValueCapsLength of them; *ValueCapsLength is set to the number written.
// HIDP_STATUS_USAGE_NOT_FOUND when none matches.
NTSTATUS HidP_GetSpecificValueCaps(HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection, USAGE Usage,
                                   PHIDP_VALUE_CAPS ValueCaps, PUSHORT ValueCapsLength,
                                   PHIDP_PREPARSED_DATA PreparsedData);
