/*
 * Holds the ways of making a drive leave the system and come back: a detach-attach command,
 * switching its device node off and on, ejecting its CD volume, and a stop-and-swap command. In
 * each strategy execImpl sets off the departure, and reconnectedCallback carries what the returned
 * drive reports over to the device record. The constructors here first settle how many events to
 * await, from the platform, the drive letters and, for some, the configuration flags. Without
 * privilege O, the swap also registers a second name for the drive with the reconnections manager,
 * which its callback removes again.
 */
#include "reconnect/KAVReconnectStrategies.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <string>
#include <string_view>

#include "commands/KAVDeviceCommands.h"
#include "commands/KAVTwinCommands.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "discovery/DevicePoll.h"
#include "discovery/RegistryHandler.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "reconnect/DeviceNodeSwitch.h"
#include "reconnect/TransparentReconnectionsManager.h"
#include "storage/CDDoor.h"
#include "transport/ByteOrder.h"
#include "transport/DeviceHandle.h"
#include "transport/PrivateExec.h"
#include "usb/DeviceTreeVisit.h"
#include "usb/USBCapabilitiesVisitor.h"
#include "vorn/SDKUtils.h"

namespace vorn {
namespace {

// The detach-attach command's words: ms before the drive leaves, longest
// ms away.
constexpr DWORD DETACH_DELAY_MS = 40;
constexpr DWORD DETACH_LONGEST_MS = 40000;
// The stop-and-swap command's words.
constexpr DWORD SWAP_DELAY_MS = 40;
constexpr DWORD SWAP_LONGEST_MS = 4000;
constexpr DWORD ROOTS_LEN = 512;
// How long polling stays paused after the command on firmware that needs it.
constexpr DWORD PAUSED_AFTER_COMMAND_MS = 5000;
constexpr int ENABLE_RETRIES = 3;
constexpr DWORD ENABLE_RETRY_PAUSE_MS = 500;

// Sector 0 of a disk: the file-system type texts of FAT12/16 and FAT32 boot
// sectors, their volume serials, the first partition entry.
constexpr std::size_t SECTOR_LEN = 512;
constexpr std::size_t FAT16_TYPE_TEXT_AT = 54;
constexpr std::size_t FAT32_TYPE_TEXT_AT = 82;
constexpr std::size_t FAT16_SERIAL_AT = 39;
constexpr std::size_t FAT32_SERIAL_AT = 67;
constexpr std::size_t PARTITION_ENTRY = 446;
constexpr BYTE PARTITION_FAT16 = 1;
constexpr BYTE PARTITION_FAT32 = 11;

// `text` in the zero-terminated text at `from`; the sector bounds the
// search where no zero byte ends it.
bool textFrom(const std::array<BYTE, SECTOR_LEN>& sector, std::size_t from, std::string_view text) {
  const auto begin = sector.begin() + static_cast<std::ptrdiff_t>(from);
  const auto end = std::find(begin, sector.end(), BYTE{0});
  return std::search(begin, end, text.begin(), text.end()) != end;
}

bool counting(const CTransparentReconnect::CountFacts& facts) {
  return CPlatformFactory::isReconnectCountingPlatform(facts.platformCode);
}

// A letterless record still waits for one event.
LONG letterCount(const CTransparentReconnect::CountFacts& facts) { return std::max<LONG>(facts.letters, 1); }

// Flags that could not be read count as no CD volume.
bool hasCdVolume(const CTransparentReconnect::CountFacts& facts) {
  return facts.configuration && (*facts.configuration & CSDKUtils::CONFIGURATION_CD);
}

// The facts of `device` with its configuration flags on the platforms that
// count, read through `handle` or, without one, a handle of their own.
CTransparentReconnect::CountFacts factsWithConfiguration(CUFDImpl& device, CDeviceHandle* handle) {
  CTransparentReconnect::CountFacts facts = CTransparentReconnect::factsOf(device);
  // Other platforms keep their inherited counts, so no command is spent on reading the flags.
  if (!counting(facts)) return facts;
  std::unique_ptr<CDeviceHandle> own;
  if (!handle) {
    own = std::make_unique<CDeviceHandle>(&device, true, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE);
    handle = own.get();
  }
  DWORD flags = 0;
  // When the read fails the field stays unset, and the counts functions here that need it then
  // return the inherited counts.
  if (CSDKUtils::getDeviceConfiguration(*handle, flags)) facts.configuration = flags;
  return facts;
}

void logReconnected(const char* className, const CDeviceParams& params) {
  VORN_LOG(LOG_DEBUG, "%hs::reconnectedCallback - serial number: %s", className, params.serialNumber().c_str());
  VORN_LOG(LOG_DEBUG, "%hs::reconnectedCallback - device path: %s", className,
           params.getStoredPath(PATH_DEFAULT).c_str());
}

}  // namespace

CTransparentReconnectDetachAttach::CTransparentReconnectDetachAttach(std::unique_ptr<CDeviceHandle> handle,
                                                                     CUFDImpl& device, LONG timeoutSeconds,
                                                                     bool commandFlag, bool forgetOnFailure,
                                                                     CStatusCallback* callback,
                                                                     const ParameterBlock* parameters)
    : CTransparentReconnect(std::move(handle), device, timeoutSeconds, commandFlag, forgetOnFailure, callback,
                            parameters) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectDetachAttach::CTransparentReconnectDetachAttach - enter");
  setExpectedCounts(counts(factsOf(device), expectedCounts()));
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectDetachAttach::CTransparentReconnectDetachAttach - exit");
}

// On a counting platform or Windows Me the second figure is the letter count, at least 1. The
// first is 1 for a drive with a HID interface or a platform code above PLATFORM_WIN98SE, else the
// letter count too. With three letters that gives {1, 3}, or {3, 3} on Windows 98 SE without HID.
// Other platforms keep the inherited counts.
CTransparentReconnect::Counts CTransparentReconnectDetachAttach::counts(const CountFacts& facts, Counts inherited) {
  if (!counting(facts) && facts.platformCode != PLATFORM_WINME) return inherited;
  const bool once = (facts.interfaceTypes & INTERFACE_HID) || facts.platformCode > PLATFORM_WIN98SE;
  return {once ? 1 : letterCount(facts), letterCount(facts)};
}

bool CTransparentReconnectDetachAttach::execImpl() {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectDetachAttach::execImpl() - enter");
  const bool result = runDetachAttach();
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectDetachAttach::execImpl() - exit");
  return result;
}

bool CTransparentReconnectDetachAttach::runDetachAttach() {
  CDeviceHandle* handle = deviceHandle();
  // Without a handle no command is sent and the reconnect counts as failed.
  if (!handle) return false;
  CKAVUsbDetachAttachCommand command(DETACH_DELAY_MS, DETACH_LONGEST_MS, commandFlag());
  return ExecutePrivateCommand(*handle, command);
}

void CTransparentReconnectDetachAttach::reconnectedCallback(CDeviceParams& params) {
  logReconnected("CTransparentReconnectDetachAttach", params);
  takePaths(params);
}

bool CTransparentReconnectDisableEnableAnyDevice::execImpl() {
  // An open handle on the drive can make Windows refuse to disable its node, so it is closed
  // first.
  if (CDeviceHandle* handle = deviceHandle(); handle && handle->isOpen()) handle->close();
  const std::wstring serial = device().serialNumber();
  usb::CUSBCapabilitiesVisitor visitor(serial);
  // The ids are gathered before the node goes down and kept in the visitor, because the enable
  // needs them again.
  usb::CDeviceTreeVisit().Visit(visitor);
  // When the disable fails there is nothing to switch back on, so the enable loop is not entered.
  if (DisableDevice(visitor.getVendorID(), visitor.getProductID(), serial.c_str()) != 0) return false;
  // A node left disabled would keep the drive away for good.
  for (int attempt = 0;; ++attempt) {
    if (EnableDevice(visitor.getVendorID(), visitor.getProductID(), serial.c_str()) == 0) return true;
    // Attempts run from 0 to 3: four tries with three pauses of 500 ms between them, so up to 1.5
    // s of sleep before giving up.
    if (attempt == ENABLE_RETRIES) return false;
    Sleep(ENABLE_RETRY_PAUSE_MS);
  }
}

void CTransparentReconnectDisableEnableAnyDevice::reconnectedCallback(CDeviceParams& params) {
  logReconnected("CTransparentReconnectDisableEnableAnyDevice", params);
  takePaths(params);
  // The reported interface types are added to the known ones, so bits already recorded are kept.
  device().setInterfaceTypes(device().interfaceTypes() | params.interfaceTypes());
}

CTransparentReconnectDetachAttachAfterSetCD::CTransparentReconnectDetachAttachAfterSetCD(
    std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device, LONG timeoutSeconds, bool commandFlag,
    bool forgetOnFailure, CStatusCallback* callback, const ParameterBlock* parameters)
    : CTransparentReconnectDetachAttach(std::move(handle), device, timeoutSeconds, commandFlag, forgetOnFailure,
                                        callback, parameters) {
  // Replaces the counts that the base constructor has just set. The handle was moved into the
  // base, so it must be fetched through deviceHandle(); the parameter is empty by now.
  setExpectedCounts(counts(factsWithConfiguration(device, deviceHandle()), expectedCounts()));
  // The drive comes back in another form: its old marks would confirm it
  // before it is ready.
  CDeviceParams form(device);
  // Marks are dropped for two forms in turn: the current interface types with CD-ROM added, then
  // the same types without CD-ROM but with removable.
  form.setInterfaceTypes(form.interfaceTypes() | INTERFACE_CDROM);
  CRegistryHandler::forgetDevice(form);
  form.setInterfaceTypes((form.interfaceTypes() & ~DWORD{INTERFACE_CDROM}) | INTERFACE_REMOVABLE);
  CRegistryHandler::forgetDevice(form);
}

// Needs a counting platform and known configuration flags, else the inherited counts stand. The
// second figure is 2 with a CD volume and 1 without; the first is the letter count up to Windows
// 98 SE and 1 above it. Three letters and a CD volume give {3, 2} on Windows 98 SE and {1, 2} on
// later counting platforms.
CTransparentReconnect::Counts CTransparentReconnectDetachAttachAfterSetCD::counts(const CountFacts& facts,
                                                                                 Counts inherited) {
  if (!counting(facts) || !facts.configuration) return inherited;
  return {facts.platformCode <= PLATFORM_WIN98SE ? letterCount(facts) : 1, hasCdVolume(facts) ? 2 : 1};
}

bool CTransparentReconnectDetachAttachAfterSetCD::execImpl() {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectDetachAttachAfterSetCD::execImpl() - enter");
  const CVersion firmware = device().getFirmwareVersion();
  bool result;
  // The range takes in 4.7 and leaves out 5.0.
  if (firmware >= CVersion(L"4.7") && firmware < CVersion(L"5.0")) {
    // This firmware answers nothing for a while after the command.
    CDevicePoll& poll = TSimpleSingleton<CDevicePoll, 1>::instance();
    // Polling has to stop before the command goes out, or a poll could meet the silent drive. It
    // resumes whether or not the command worked, and the calling thread is held for the full 5 s
    // in both cases.
    poll.PausePolling();
    result = runDetachAttach();
    Sleep(PAUSED_AFTER_COMMAND_MS);
    poll.ResumePolling();
  } else {
    result = runDetachAttach();
  }
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectDetachAttachAfterSetCD::execImpl() - exit with bResult = %d", result);
  return result;
}

void CTransparentReconnectDetachAttachAfterSetCD::reconnectedCallback(CDeviceParams& params) {
  logReconnected("CTransparentReconnectDetachAttachAfterSetCD", params);
  takePaths(params);
}

CTransparentReconnectCDEject::CTransparentReconnectCDEject(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device,
                                                           LONG timeoutSeconds, bool commandFlag,
                                                           bool forgetOnFailure, CStatusCallback* callback,
                                                           const ParameterBlock* parameters)
    : CTransparentReconnect(std::move(handle), device, timeoutSeconds, commandFlag, forgetOnFailure, callback,
                            parameters) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectCDEject::CTransparentReconnectCDEject - enter");
  setExpectedCounts(counts(factsOf(device), expectedCounts()));
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectCDEject::CTransparentReconnectCDEject - exit");
}

// The second figure is 1 on every counting platform; the first depends on the user's rights. An
// administrator gets 2 up to Windows 98 SE and 1 above it. For other users it is turned round: 1
// up to Windows 98 SE, the letter count above it, so two letters give {2, 1} there.
CTransparentReconnect::Counts CTransparentReconnectCDEject::counts(const CountFacts& facts, Counts inherited) {
  if (!counting(facts)) return inherited;
  const bool upTo98 = facts.platformCode <= PLATFORM_WIN98SE;
  if (facts.administrator) return {upTo98 ? 2 : 1, 1};
  return {upTo98 ? 1 : letterCount(facts), 1};
}

bool CTransparentReconnectCDEject::execImpl() {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectCDEject::execImpl() - enter");
  DWORD length = ROOTS_LEN;
  WCHAR roots[ROOTS_LEN] = {};
  bool result = false;
  if (device().getPathStrings(roots, length) == STATUS_OK) {
    // The first root may be the removable volume of a drive that has both.
    for (LPCWSTR root = roots; *root && !result; root += std::wcslen(root) + 1)
      if (GetDriveTypeW(root) == DRIVE_CDROM) result = EjectCDDrive(root);
  }
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectCDEject::execImpl() - exit - with bResult = %d", result);
  return result;
}

void CTransparentReconnectCDEject::reconnectedCallback(CDeviceParams& params) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectCDEject::reconnectedCallback - device path: %s",
           params.getStoredPath(PATH_DEFAULT).c_str());
  const std::wstring defaultPath = params.getStoredPath(PATH_DEFAULT);
  // An empty path would wipe the one on record, so the old path stays in that case.
  if (!defaultPath.empty()) device().setPath(defaultPath.c_str(), PATH_DEFAULT);
  // The drive shows what came back: the first volume's letters replace the
  // old set (the volume that came keeps its letter), later volumes add theirs.
  if (connections() == 1) device().setDriveLetters(params.getDriveLetters());
  device().setFirmwareVersion(params.getFirmwareVersion());
  // Comes after the path and the firmware version are set, so that a rebuild which reads them
  // finds the returned drive's values.
  device().rebuildServices();
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectCDEject::reconnectedCallback(const CDeviceParams &params) - exit");
}

CTransparentReconnectSwapToDisk::CTransparentReconnectSwapToDisk(std::unique_ptr<CDeviceHandle> handle,
                                                                 CUFDImpl& device, LONG timeoutSeconds,
                                                                 bool commandFlag, bool forgetOnFailure,
                                                                 CStatusCallback* callback,
                                                                 const ParameterBlock* parameters)
    : CTransparentReconnect(std::move(handle), device, timeoutSeconds, commandFlag, forgetOnFailure, callback,
                            parameters) {
  // The handle now belongs to the base, so the flags are read through deviceHandle(); when that is
  // null, a temporary handle is opened for the read.
  setExpectedCounts(counts(factsWithConfiguration(device, deviceHandle()), expectedCounts()));
}

// Only a counting platform with a known CD volume changes the counts, to {1, 2}; an unread
// configuration leaves them as inherited.
CTransparentReconnect::Counts CTransparentReconnectSwapToDisk::counts(const CountFacts& facts, Counts inherited) {
  if (!counting(facts) || !hasCdVolume(facts)) return inherited;
  return {1, 2};
}

bool CTransparentReconnectSwapToDisk::execImpl() {
  CDeviceHandle* handle = deviceHandle();
  // Declared outside the branch so that a handle opened here lives until the swap command has been
  // sent.
  std::unique_ptr<CDeviceHandle> own;
  if (!handle) {
    own = std::make_unique<CDeviceHandle>(&device(), true, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE);
    handle = own.get();
  }
  // Without privilege O the returning drive may report its volume serial in place of its own, so
  // that text is registered as an alias. This must happen before the swap command, since the
  // return could otherwise be announced under a name the manager does not know.
  if (!TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O)) {
    std::wstring alias;
    // Fails only when a partition was found but its first sector could not be read; the swap is
    // then not sent.
    if (!volumeSerial(*handle, alias)) {
      handle->close();
      return false;
    }
    if (!alias.empty()) TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().insertAlias(alias, this);
  }
  CKAVHidStopAndSwapCommand command(SWAP_DELAY_MS, SWAP_LONGEST_MS);
  const bool result = ExecutePrivateCommand(*handle, command);
  // Closed whatever the command's result, be it the strategy's own handle or the one opened here.
  handle->close();
  return result;
}

// Reads the FAT volume serial as decimal text. True with `serial` untouched means that none was
// found, which does not stop the swap; false means that the read of the partition's first sector
// failed.
bool CTransparentReconnectSwapToDisk::volumeSerial(CDeviceHandle& handle, std::wstring& serial) {
  std::array<BYTE, SECTOR_LEN> sector{};
  CKAVTrustedSectorRdCommand read(0, sector.data());
  // Without sector 0 the swap runs without an alias.
  if (!ExecutePrivateCommand(handle, read)) return true;
  BYTE type = 0;
  // The boot sector texts are tested before the partition table, because a FAT boot sector ends in
  // the same 55 AA signature. When one matches, sector 0 is itself the volume's first sector and
  // no second read is needed.
  if (textFrom(sector, FAT16_TYPE_TEXT_AT, "FAT")) {
    type = PARTITION_FAT16;
  } else if (textFrom(sector, FAT32_TYPE_TEXT_AT, "FAT")) {
    type = PARTITION_FAT32;
  } else if (sector[PARTITION_ENTRY + 5] != 0 && (sector[PARTITION_ENTRY] == 0x80 || sector[PARTITION_ENTRY] == 0) &&
             sector[510] == 0x55 && sector[511] == 0xAA) {
    // The type has to be taken now: the next read puts the partition's first sector into the same
    // buffer, over the table.
    type = sector[PARTITION_ENTRY + 4];
    // The entry's start sector is little-endian: bytes 3F 00 00 00 mean sector 63.
    read.setSector(LoadLittleEndian32(&sector[PARTITION_ENTRY + 8]), sector.data());
    if (!ExecutePrivateCommand(handle, read)) return false;
  }
  DWORD value = 0;
  // The partition type picks the serial's place: 1, 4, 6 and 14 use offset 39, types 11 and 12
  // offset 67, and any other type leaves the value 0. For type 6 with the bytes 78 56 34 12 at
  // offset 39 the value is 0x12345678, and the alias becomes "305419896".
  if (type == 1 || type == 4 || type == 6 || type == 14) value = LoadLittleEndian32(&sector[FAT16_SERIAL_AT]);
  else if (type == 11 || type == 12) value = LoadLittleEndian32(&sector[FAT32_SERIAL_AT]);
  // A serial of 0 counts as none, so no alias "0" is ever registered.
  if (value != 0) serial = std::to_wstring(value);
  return true;
}

void CTransparentReconnectSwapToDisk::reconnectedCallback(CDeviceParams& params) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectSwapToDisk::reconnectedCallback - device path: %s",
           params.getStoredPath(PATH_DEFAULT).c_str());
  takePaths(params);
  // With privilege O no alias was inserted, and with an equal serial the drive already came under
  // its own name, so there is nothing to translate.
  if (TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O) ||
      params.serialNumber() == device().serialNumber())
    return;
  // The swapped drive named itself by its volume serial: the event is
  // announced for the device. Each of its volumes comes under that key, so
  // the key goes with the last connection awaited.
  const std::wstring alias = params.serialNumber();
  params.setSerialNumber(device().serialNumber().c_str());
  // With two connections awaited, the first leaves the key in place for the second volume, and the
  // second removes it.
  if (connections() >= expectedConnections())
    TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().remove(alias);
}

}  // namespace vorn
