// The HidD_ and HidP_ calls.
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "hid/HidDevice.h"
#include "hid/HidFile.h"
#include "platform/HandleTable.h"
#include "win/Errors.h"
#include "win/Hid.h"

// Holds its own copy of the descriptor, so the HidP_ calls need neither the handle nor a plugged
// device once the caller has this block.
struct _HIDP_PREPARSED_DATA {
  platform::HidDescriptor descriptor;
};

namespace {

using platform::HidDescriptor;
using platform::HidFile;
using platform::HidReportType;
using platform::HidValueItem;

// Only a refusal goes through here; the successful paths of this file leave the last error as it
// was.
BOOLEAN failed(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The HID file behind an open handle of a plugged interface.
std::shared_ptr<HidFile> hidFileOf(HANDLE handle, DWORD& error) {
  // The shared pointer keeps the file alive for the whole call, even if another thread closes the
  // handle meanwhile.
  auto object = platform::HandleTable::instance().lookup(handle);
  auto file = std::dynamic_pointer_cast<HidFile>(object);
  // An unknown handle and a handle of another kind of object get different errors; the unplugged
  // test below applies only to a real HID file.
  error = !object ? ERROR_INVALID_HANDLE : !file ? ERROR_INVALID_FUNCTION : ERROR_SUCCESS;
  if (file && !file->device()->plugged()) error = ERROR_DEVICE_NOT_CONNECTED;
  // A non-zero error always goes with a null result, so callers test the file alone and then
  // report `error`.
  return error ? nullptr : file;
}

using StringField = std::wstring platform::HidIdentity::*;

// Serves the three string calls, which differ only in the identity member that `field` points to.
BOOLEAN getString(HANDLE handle, StringField field, PVOID buffer, ULONG bufferLength) {
  DWORD error = ERROR_SUCCESS;
  const auto file = hidFileOf(handle, error);
  if (!file) return failed(error);
  const std::wstring& text = file->device()->identity().*field;
  // A string the device does not have is a failure, not an empty result.
  if (text.empty()) return failed(ERROR_GEN_FAILURE);
  // Sizes are in bytes and include the terminator: with a two-byte WCHAR, a text of 4 characters
  // needs 10. A shorter buffer is refused whole, with nothing copied.
  const std::size_t bytes = (text.size() + 1) * sizeof(WCHAR);
  if (!buffer || bufferLength < bytes) return failed(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, text.c_str(), bytes);
  return TRUE;
}

// The preparsed data handed out and not yet freed. Never destroyed, so that
// late calls stay safe.
class PreparsedRegistry {
 public:
  static PreparsedRegistry& instance() {
    static auto* registry = new PreparsedRegistry;
    return *registry;
  }

  // The block is built before the lock is taken, so the descriptor is not copied while other calls
  // wait. The caller owns the result until it passes it to remove().
  PHIDP_PREPARSED_DATA add(HidDescriptor descriptor) {
    auto* data = new _HIDP_PREPARSED_DATA{std::move(descriptor)};
    std::lock_guard lock(m_mutex);
    m_live.insert(data);
    return data;
  }
  bool remove(PHIDP_PREPARSED_DATA data) {
    {
      std::lock_guard lock(m_mutex);
      // Erasing decides who deletes: of two threads freeing the same block, one gets false. Null
      // and unknown pointers also end here, without being dereferenced.
      if (!m_live.erase(data)) return false;
    }
    // No reader can still be inside the block, because with() holds the lock while it uses one and
    // later calls no longer find it.
    delete data;
    return true;
  }
  // Runs `use` on the descriptor of live data, under the lock.
  template <class Use>
  NTSTATUS with(PHIDP_PREPARSED_DATA data, Use use) {
    // The lock stays held through `use`, which keeps remove() from deleting the block under it.
    // The mutex is not recursive, so `use` must not call the registry.
    std::lock_guard lock(m_mutex);
    if (!m_live.count(data)) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    return use(data->descriptor);
  }

 private:
  std::mutex m_mutex;
  std::set<PHIDP_PREPARSED_DATA> m_live;
};

HIDP_VALUE_CAPS valueCapsOf(const HidValueItem& item, const HidDescriptor& descriptor) {
  HIDP_VALUE_CAPS caps{};
  caps.UsagePage = item.usagePage;
  caps.ReportID = item.reportId;
  caps.LinkCollection = item.linkCollection;
  // The link usage comes from the descriptor's own top-level usage, whatever collection number the
  // item carries.
  caps.LinkUsage = descriptor.usage;
  caps.LinkUsagePage = descriptor.usagePage;
  // Tells the caller which of Range and NotRange to read; an item with a single usage fills
  // NotRange.
  caps.IsRange = item.usageMin != item.usageMax;
  caps.IsAbsolute = TRUE;
  caps.BitSize = item.bitSize;
  caps.ReportCount = item.reportCount;
  caps.LogicalMin = item.logicalMin;
  caps.LogicalMax = item.logicalMax;
  // The last index is inclusive: a first index of 4 and a count of 3 end at 6.
  const auto lastIndex = static_cast<USHORT>(item.dataIndexMin + item.usageCount() - 1);
  if (caps.IsRange) {
    caps.Range.UsageMin = item.usageMin;
    caps.Range.UsageMax = item.usageMax;
    caps.Range.DataIndexMin = item.dataIndexMin;
    caps.Range.DataIndexMax = lastIndex;
  } else {
    caps.NotRange.Usage = item.usageMin;
    caps.NotRange.DataIndex = item.dataIndexMin;
  }
  return caps;
}

}  // namespace

void HidD_GetHidGuid(LPGUID HidGuid) {
  if (HidGuid) *HidGuid = GUID_DEVINTERFACE_HID;
}

BOOLEAN HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
  DWORD error = ERROR_SUCCESS;
  const auto file = hidFileOf(HidDeviceObject, error);
  if (!file) return failed(error);
  // Tested after the handle, so a bad handle is reported even when the pointer is null too.
  if (!Attributes) return failed(ERROR_INVALID_PARAMETER);
  const auto& identity = file->device()->identity();
  // Size is written and not read, so the caller need not set it beforehand.
  Attributes->Size = sizeof(HIDD_ATTRIBUTES);
  Attributes->VendorID = identity.vendorId;
  Attributes->ProductID = identity.productId;
  Attributes->VersionNumber = identity.versionNumber;
  return TRUE;
}

BOOLEAN HidD_GetManufacturerString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
  return getString(HidDeviceObject, &platform::HidIdentity::manufacturer, Buffer, BufferLength);
}

BOOLEAN HidD_GetProductString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
  return getString(HidDeviceObject, &platform::HidIdentity::product, Buffer, BufferLength);
}

BOOLEAN HidD_GetSerialNumberString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
  return getString(HidDeviceObject, &platform::HidIdentity::serialNumber, Buffer, BufferLength);
}

BOOLEAN HidD_SetNumInputBuffers(HANDLE HidDeviceObject, ULONG NumberBuffers) {
  DWORD error = ERROR_SUCCESS;
  const auto file = hidFileOf(HidDeviceObject, error);
  if (!file) return failed(error);
  // The file checks the range and its own state; its error becomes the last error.
  if ((error = file->setInputBuffers(NumberBuffers))) return failed(error);
  return TRUE;
}

BOOLEAN HidD_GetNumInputBuffers(HANDLE HidDeviceObject, PULONG NumberBuffers) {
  DWORD error = ERROR_SUCCESS;
  const auto file = hidFileOf(HidDeviceObject, error);
  if (!file) return failed(error);
  if (!NumberBuffers) return failed(ERROR_INVALID_PARAMETER);
  // The file writes the count only on success, so the caller's variable keeps its value on
  // failure.
  if ((error = file->inputBuffers(*NumberBuffers))) return failed(error);
  return TRUE;
}

// Each successful call makes a separate block, which the caller must give back through
// HidD_FreePreparsedData; closing the handle does not free it.
BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
  DWORD error = ERROR_SUCCESS;
  const auto file = hidFileOf(HidDeviceObject, error);
  if (!file) return failed(error);
  if (!PreparsedData) return failed(ERROR_INVALID_PARAMETER);
  *PreparsedData = PreparsedRegistry::instance().add(file->device()->descriptor());
  return TRUE;
}

// Answers FALSE for a null, unknown or already freed block, and does not set the last error.
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
  return PreparsedRegistry::instance().remove(PreparsedData) ? TRUE : FALSE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
  return PreparsedRegistry::instance().with(PreparsedData, [Capabilities](const HidDescriptor& descriptor) {
    // Totals are gathered in a local structure, so the caller's one is written once, complete, and
    // stays untouched when the block is invalid.
    HIDP_CAPS caps{};
    caps.Usage = descriptor.usage;
    caps.UsagePage = descriptor.usagePage;
    caps.InputReportByteLength = descriptor.inputReportByteLength;
    caps.OutputReportByteLength = descriptor.outputReportByteLength;
    caps.FeatureReportByteLength = descriptor.featureReportByteLength;
    caps.NumberLinkCollectionNodes = 1;
    for (const HidValueItem& item : descriptor.values) {
      // One item counts as one value capability but as many data indices as it has usages: input
      // items with counts 1 and 3 give 2 capabilities and 4 indices.
      const auto indices = item.usageCount();
      switch (item.reportType) {
        case HidReportType::Input:
          ++caps.NumberInputValueCaps;
          caps.NumberInputDataIndices = static_cast<USHORT>(caps.NumberInputDataIndices + indices);
          break;
        case HidReportType::Output:
          ++caps.NumberOutputValueCaps;
          caps.NumberOutputDataIndices = static_cast<USHORT>(caps.NumberOutputDataIndices + indices);
          break;
        case HidReportType::Feature:
          ++caps.NumberFeatureValueCaps;
          caps.NumberFeatureDataIndices = static_cast<USHORT>(caps.NumberFeatureDataIndices + indices);
          break;
      }
    }
    // A null pointer is tolerated: the call then only tells whether the block is live.
    if (Capabilities) *Capabilities = caps;
    return HIDP_STATUS_SUCCESS;
  });
}

NTSTATUS HidP_GetSpecificValueCaps(HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection, USAGE Usage,
                                   PHIDP_VALUE_CAPS ValueCaps, PUSHORT ValueCapsLength,
                                   PHIDP_PREPARSED_DATA PreparsedData) {
  // Must come before the cast below, which relies on both enumerations numbering the report types
  // alike.
  if (ReportType < HidP_Input || ReportType > HidP_Feature) return HIDP_STATUS_INVALID_REPORT_TYPE;
  const auto type = static_cast<HidReportType>(ReportType);
  return PreparsedRegistry::instance().with(PreparsedData, [&](const HidDescriptor& descriptor) {
    // Without a length pointer the capacity is 0: nothing is written, but the status still tells
    // whether an item matches.
    const USHORT capacity = ValueCapsLength ? *ValueCapsLength : 0;
    USHORT written = 0;
    bool found = false;
    for (const HidValueItem& item : descriptor.values) {
      // A zero page, collection or usage matches everything. A usage matches an item when it lies
      // within its range, so 0x31 finds an item of 0x30 to 0x35.
      if (item.reportType != type || (UsagePage && item.usagePage != UsagePage) ||
          (LinkCollection && item.linkCollection != LinkCollection) ||
          (Usage && (Usage < item.usageMin || Usage > item.usageMax)))
        continue;
      // Kept apart from `written`, because a match that finds no room is still a match: with room
      // for 2 and 3 matches, 2 are written and the status is success.
      found = true;
      if (written < capacity && ValueCaps) ValueCaps[written++] = valueCapsOf(item, descriptor);
    }
    // The length goes in as capacity and comes out as the number written, 0 when nothing matched.
    if (ValueCapsLength) *ValueCapsLength = written;
    return found ? HIDP_STATUS_SUCCESS : HIDP_STATUS_USAGE_NOT_FOUND;
  });
}
