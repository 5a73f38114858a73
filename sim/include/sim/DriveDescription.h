// The description of one simulated drive: its family, identity and LUNs. The
// machine derives everything it shows of a drive (device nodes, USB
// descriptors, volumes) from this one description.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Q5 and KAV drives answer their family's vendor commands; other makers'
// drives answer standard commands only.
enum class Family : std::uint8_t { Q5, Kav, Other };

enum class UsbSpeed : std::uint8_t { Full, High };

// The fields of REPORT IDENTIFYING INFORMATION (the serial number is the
// identity's).
struct ReportIdFields {
  std::string vendor;    // at most 9 characters
  std::string product;   // at most 9 characters
  std::string firmware;  // at most 200 characters; empty = none
};

// The drive's USB descriptors (sim/README.md, "USB side").
struct UsbLayout {
  // String indices of the device descriptor, 1 to 250 each.
  std::uint8_t iManufacturer = 1;
  std::uint8_t iProduct = 2;
  std::uint8_t iSerialNumber = 3;
  // Endpoint addresses (bit 7: in), numbers 1 to 15.
  std::uint8_t bulkIn = 0x81;
  std::uint8_t bulkOut = 0x02;
  std::uint8_t interruptIn = 0x83;   // the HID interface's
  std::uint8_t interruptOut = 0x04;
  // The configuration at power-on: storage and HID, or storage only. Q5 and
  // KAV drives start composite; a storage-only Q5 turns composite by the
  // string-read sequence (the knock).
  bool composite = true;
  // Q5: the last character of the identification string, '0' to '9'.
  char versionDigit = '6';
};

// Every text is printable ASCII; the limits are those of the fields that
// carry it.
struct Identity {
  std::string vendor;    // INQUIRY vendor identification, at most 8
  std::string product;   // INQUIRY product identification, at most 16
  std::string revision;  // INQUIRY product revision level, at most 4
  std::optional<ReportIdFields> reportId;  // none: REPORT ID is not supported
  std::string serial;    // at most 64; the 16-character firmware fields carry its first 16
  std::string firmware;  // the firmware text of the Q5 version command, at most 24
  std::uint16_t usbVendorId = 0;
  std::uint16_t usbProductId = 0;
  std::string usbManufacturer;  // USB string descriptors, at most 126 each
  std::string usbProduct;
  UsbSpeed usbSpeed = UsbSpeed::High;
  UsbLayout usb;
};

enum class LunKind : std::uint8_t { Removable, Cd };

// 512-byte sectors for removable LUNs, 2048-byte blocks for CD LUNs.
inline constexpr std::uint32_t blockSizeOf(LunKind kind) { return kind == LunKind::Cd ? 2048 : 512; }

struct LunDescription {
  LunKind kind = LunKind::Removable;
  std::uint64_t blocks = 0;  // 1 to 2^32
  // A sparse host file that outside tools can read: an existing file must
  // have the LUN's size, a missing one is created; none keeps the LUN in memory.
  std::optional<std::filesystem::path> file;
  bool writeProtected = false;

  static LunDescription removable(std::uint64_t blocks) { return make(LunKind::Removable, blocks); }
  static LunDescription cd(std::uint64_t blocks) { return make(LunKind::Cd, blocks); }

 private:
  static LunDescription make(LunKind kind, std::uint64_t blocks) {
    LunDescription description;
    description.kind = kind;
    description.blocks = blocks;
    return description;
  }
};

inline constexpr std::size_t kMaxLuns = 8;

// A service that Q5 service discovery lists: its id and version.
struct ServiceEntry {
  std::uint16_t id = 0;
  std::uint16_t version = 0;
  friend bool operator==(const ServiceEntry&, const ServiceEntry&) = default;
};

inline constexpr std::size_t kMaxServices = 64;
inline constexpr std::uint16_t kHiddenAreaService = 8;

// The Q5 services of a new drive, in the order discovery lists them; the
// first, service 3, is discovery itself.
std::vector<ServiceEntry> defaultQ5Services();

inline constexpr std::size_t kDriveIdLength = 20;
using DriveId = std::array<std::uint8_t, kDriveIdLength>;

// The fields of service 3's record that a description sets (their meaning
// is the drive's).
struct DeviceRecordFields {
  std::uint8_t flags = 0;  // bits 0-2: flags A to C
  std::uint16_t value1 = 0;
  std::uint16_t value2 = 0;
  std::optional<std::uint32_t> value3;  // none: the flash in 512-byte sectors
  std::optional<DriveId> id;            // none: serial, USB vendor id, USB product id
};

// Service 19's fields: algorithm and capability bits, four spare bytes.
struct CryptoServiceFields {
  std::uint16_t algorithms = 1;
  std::uint16_t capabilities = 1;
  std::array<std::uint8_t, 4> spare{};
};

// How a Q5 drive fills a domain that a new layout makes: the fixed pattern
// in its first MiB and zeros after it, all zeros, or the bytes its LUN's
// store held before (cut or grown with zeros).
enum class DomainFill : std::uint8_t { Pattern, Zeros, Keep };

inline constexpr std::size_t kMaxDomainTypes = 3;

// A Q5 drive's domain configuration (service 4's record and the layout
// commands).
struct DomainSettings {
  std::uint8_t maxDomains = 4;                // 1 to 254
  std::vector<std::uint8_t> types{1, 2, 3};   // 1 to 3 distinct types of 1 to 4
  // The unit of each type's sizes in 512-byte sectors, by type (index 0
  // unused); 1 to 0xFFFF each, a multiple of 4 for CD domains.
  std::array<std::uint32_t, 5> units{0, 1, 64, 4, 64};
  DomainFill fill = DomainFill::Pattern;
};

// How a Q5 drive runs private areas.
struct PrivateAreaSettings {
  // Failed logins after which 0xA4, 0xA6 and 0xA7 refuse every digest (error
  // bit 4) until a success resets the count; 1 to 255.
  std::uint32_t attemptLimit = 5;
  // A whole domain turned private loses its bytes (the new private part gets
  // the fill) instead of keeping them.
  bool eraseConvertedDomain = false;
  // Where a private area exists, digests outside a private-area session of
  // its domain are refused (0xA4 error bit 2, 0xA2, 0xA6 and 0xA7 as theirs),
  // and so are the trusted-host commands (0xC0-0xC2, error bit 1).
  bool digestsOnlyInSession = false;
  // Trusted hosts a private area keeps, 1 to 255; a new one beyond them
  // replaces the oldest.
  std::uint32_t trustedHostLimit = 8;
  // A password change (0xA6) also forgets the trusted hosts.
  bool passwordChangeForgetsTrustedHosts = false;
};

inline constexpr std::size_t kCdRecordLength = 12;
inline constexpr std::size_t kPrivateAreaRecordLength = 4;

// The service-specific fields of the Q5 records that a description sets.
struct Q5ServiceFields {
  DeviceRecordFields deviceRecord;
  CryptoServiceFields crypto;
  DomainSettings domains;  // service 4: maximum + 1, the type count, the types
  std::array<std::uint8_t, kCdRecordLength> cdRecord{};                    // service 6
  std::array<std::uint8_t, kPrivateAreaRecordLength> privateAreaRecord{};  // service 12
  PrivateAreaSettings privateArea;
};

struct DriveDescription {
  Family family = Family::Other;
  Identity identity;
  std::vector<LunDescription> luns;  // 1 to kMaxLuns
  // Q5 drives: the services discovery lists (ids unique, at most
  // kMaxServices) and the hidden area's pages. A KAV drive's hidden area has
  // the pages its firmware version gives (15 below 3.0, 31 below 4.3, else
  // 250); other makers' drives have none.
  std::vector<ServiceEntry> services;
  std::uint16_t hiddenPages = 0;
  // The hidden area's pages in a host file, read and written through at
  // every command, so that drives of other processes on the same file share
  // them (an existing file must hold the area's pages, a missing one is
  // created zeroed); none keeps them in memory.
  std::optional<std::filesystem::path> hiddenFile;
  Q5ServiceFields serviceFields;
  // The flash in 512-byte sectors, at least the LUNs' (none: the LUNs' sum,
  // at most 0xFFFFFFFF). A drive's description() always gives it.
  std::optional<std::uint32_t> flashSectors;

  // Ready-made drives, all in memory (sim/README.md lists their identities):
  // a removable LUN 0 of 64 MiB and a CD LUN 1 of 8 MiB for Q5 and KAV, a
  // single removable LUN of 64 MiB for another maker's drive.
  static DriveDescription q5();
  static DriveDescription kav();
  static DriveDescription other();

  // Throws std::invalid_argument naming the first field out of its limits.
  void validate() const;
};

// The LUNs' 512-byte sectors, at most 0xFFFFFFFF.
std::uint32_t lunSectorsOf(const LunDescription& lun);
// The flash of a drive of this description.
std::uint32_t flashSectorsOf(const DriveDescription& description);

// The hidden area's pages of a drive of this description.
std::uint32_t hiddenPageCount(const DriveDescription& description);

}  // namespace sim
