// The device side of a HID interface: what a device presents to the
// platform's HID class (platform/HidInterface.h). A simulated drive
// implements it; a real back end (hidraw) could too.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

enum class HidReportType : std::uint8_t { Input = 0, Output = 1, Feature = 2 };

// One value item of the report descriptor: a usage (or a range of usages,
// one data index each) with its report fields.
struct HidValueItem {
  HidReportType reportType = HidReportType::Input;
  std::uint16_t usagePage = 0;
  std::uint16_t usageMin = 0;
  std::uint16_t usageMax = 0;  // equal to usageMin for a single usage
  std::uint8_t reportId = 0;
  std::uint16_t linkCollection = 0;
  std::uint16_t bitSize = 8;
  std::uint16_t reportCount = 1;
  std::int32_t logicalMin = 0;
  std::int32_t logicalMax = 255;
  std::uint16_t dataIndexMin = 0;  // the range's indexes follow on from it

  std::uint16_t usageCount() const { return static_cast<std::uint16_t>(usageMax - usageMin + 1); }
};

// The top-level collection. Report lengths count the report id byte, as
// Windows does (1 + the report's bytes; the id is 0 without report ids).
struct HidDescriptor {
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
  std::uint16_t inputReportByteLength = 0;
  std::uint16_t outputReportByteLength = 0;
  std::uint16_t featureReportByteLength = 0;
  std::vector<HidValueItem> values;  // in report order
};

// USB identity and strings (UTF-16 code units; empty = the device has none).
struct HidIdentity {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t versionNumber = 0;
  std::wstring manufacturer;
  std::wstring product;
  std::wstring serialNumber;
};

// Where a device's input reports go; the platform installs it.
class HidReportSink {
 public:
  virtual ~HidReportSink() = default;
  // One input report, report id first. Called on the device's threads, never
  // with a lock that setReportSink() takes; must not call into the target.
  virtual void inputReport(std::span<const std::uint8_t> report) = 0;
};

// Thread-safe. identity() and descriptor() do not change while the device is
// plugged.
class HidTarget {
 public:
  virtual ~HidTarget() = default;

  virtual HidIdentity identity() const = 0;
  virtual HidDescriptor descriptor() const = 0;
  // One output report of outputReportByteLength bytes, report id first. Does
  // not wait for the device to act on it. False when the device cannot take
  // it (off the bus).
  virtual bool outputReport(std::span<const std::uint8_t> report) = 0;
  // Installs the sink (null removes it). Once this returns the previous sink
  // is not called any more.
  virtual void setReportSink(std::shared_ptr<HidReportSink> sink) = 0;
};

}  // namespace platform
