// Device utilities of the SDK that are tied to no service.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <windows.h>

#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;
class CDeviceParams;
class CStatusCallback;
class CUFDImpl;

// Static functions without state; they run on the caller's thread.
class CSDKUtils {
 public:
  CSDKUtils() = delete;

  // Copies the first character of `mountPoint` into `letter`; true when it is
  // 'A' to 'Z' or 'a' to 'z'. False, nothing copied, for a null mount point.
  static bool getDriveLetter(LPCWSTR mountPoint, WCHAR& letter);
  // The drive-letter bit of the first character of `rootPath` (bit 0 for 'A',
  // either case); 0 for a null path or a character that is no letter.
  static DWORD letterToMask(LPCWSTR rootPath);
  // The domain index that `letter` (either case) shows on the device: its
  // mount-point map's entry; for a letter not mapped, the entry after the
  // device's configuration service read the domains, which refreshes the
  // map. 255 when still not mapped, without that service or when the read
  // fails. The read blocks on the drive's commands and may wait for vendor
  // commands to be enabled: never on the poll thread.
  static BYTE getDomainIndexByDriveLetter(WCHAR letter, CUFDImpl& device);
  // Maps the drive letters of `device` to configuration domain
  // `domainIndex`: a letter not yet mapped whose LUN (by the USB identity
  // provider) is `lun` gets the domain. `letter` receives the letter showing
  // the domain (unchanged when none does). 105 when the LUN of a letter
  // cannot be told. Takes the record's map lock only.
  static STATUS UpdateDomainIndexByMountPointMap(BYTE lun, BYTE domainIndex, CUFDImpl& device, WCHAR& letter);

  // Drive type codes of getDriveTypeByIndex and getMountPointType.
  enum DriveTypeCode : int { DRIVE_TYPE_OTHER = 0, DRIVE_TYPE_REMOVABLE = 1, DRIVE_TYPE_CDROM = 2 };
  // The type code of drive `index` (0 = A), from its drive-type name.
  static int getDriveTypeByIndex(int index);
  // The type code of the drive of `mountPoint`; a null one is reported with
  // kav_assert and is of no type.
  static int getMountPointType(LPCWSTR mountPoint);
  // The number of LUNs of the record's drive, as its family's traits count
  // them; STATUS_ERROR (104) for a record without traits. May send commands.
  static STATUS getLunsNum(CDeviceParams& record, DWORD& luns);
  // Flushes the file buffers of the volume of `path` ("\\.\E:"): STATUS_OK,
  // or STATUS_INTERNAL_ERROR (105) when it cannot be opened or flushed.
  static STATUS flushVolume(LPCWSTR path);

  // The 26 characters of a drive-letter set for logs: the letter when it is
  // in the set, '-' when not.
  static std::string driveSetText(DWORD letters);
  // Writes the drive roots of `letters` in letter order ("E:\", zero, "F:\",
  // zero, a final zero) into `buffer` of `length` characters, zeroed first.
  // STATUS_BUFFER_TOO_SMALL with the needed length in `length` when they do
  // not fit, STATUS_PATH_ERROR for an empty set.
  static STATUS getDriveRoots(DWORD letters, LPWSTR buffer, DWORD& length);
  // Asks the drive families about the drive of `record` on its default path.
  // 0 recognised (the record is filled and carries the family's traits),
  // 1 no family knows it, 2 a family cannot tell yet. Blocks for the drive's
  // commands.
  static int validateDevice(CDeviceParams& record);

  // The older family's configuration flags of getDeviceConfiguration.
  enum DeviceConfigurationFlag : DWORD {
    CONFIGURATION_SECURE = 0x1,  // the CD beside the secure deposit (mode 1)
    CONFIGURATION_CD = 0x2,      // a CD volume (modes 1 and 2)
    // The drive's two flag bytes that permit configuration changes.
    CONFIGURATION_PERMIT_BYTE6 = 0x4,
    CONFIGURATION_PERMIT_BYTE5 = 0x8,
  };
  // The configuration flags of the handle's drive: 0 and true at once below
  // firmware 4.3 (nothing is sent); else from the drive's configuration
  // (mode 1 gives SECURE and CD, mode 2 CD, another none; a non-zero flag
  // byte 6 or 5 its flag). False, `flags` 0, when the
  // command fails. Blocks on the command.
  static bool getDeviceConfiguration(CDeviceHandle& handle, DWORD& flags);
  // Whether the handle's drive is ready: at once without privilege O, and
  // for a SECURE drive not logged in to its deposit; on Windows 98 SE the
  // driver's answer; otherwise REQUEST SENSE until its sense key is 0, up to
  // 20 tries 100 ms apart (1 s on Windows Me). False when a command fails or
  // the tries run out. Blocks up to about 2 s (20 s on Windows Me).
  static bool WaitForReady(CDeviceHandle& handle);

  // PollForUnitReady's answers.
  enum UnitReadiness : int { UNIT_GAVE_UP = 0, UNIT_READY = 1, UNIT_SECURED = 2 };
  // Up to 20 TEST UNIT READY tries through the SCSI executor on the
  // caller's handle, 100 ms apart: ready at a success, secured at a NOT
  // READY sense, gave up after 20 other failures. The handle stays open
  // (a volume lock on it is kept); only a handle whose drive left, or that
  // is closed, is opened again on the path it was opened on. Blocks up to
  // about 2 s.
  static int PollForUnitReady(CDeviceHandle& handle);

  // Up to 20 tries, 200 ms apart, until the first removable root of the
  // handle's drive letters can be read and written; true then. False at once
  // when the drive has no letters, after about 4 s without a removable one.
  static bool WaitForAccess(CDeviceHandle& handle);

  // Transparent reconnects. Each executor builds one strategy and registers
  // it with the reconnections manager under the drive's serial number; the
  // answer is the registration's. `block`: the reconnect runs on the
  // caller's thread (never the poll thread), the answer tells whether the
  // drive came back; otherwise on a thread of its own, and `callback` (may
  // be null, must outlive the reconnect) hears how it ended. `parameters`
  // (may be null) is the strategy's 4-byte parameter block.
  static bool TransparentReconnectDetachAttach(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device,
                                               LONG timeoutSeconds, bool commandFlag, bool block,
                                               CStatusCallback* callback, const std::array<BYTE, 4>* parameters);
  static bool TransparentReconnectSwapToDisk(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device,
                                             LONG timeoutSeconds, bool commandFlag, bool block,
                                             CStatusCallback* callback, const std::array<BYTE, 4>* parameters);
  // The composite switch for a process without administrator rights; the
  // drive is kept when it does not come back.
  static bool TransparentReconnectNonAdmin(CUFDImpl& device, LONG timeoutSeconds, bool block,
                                           CStatusCallback* callback);
  // Makes the drive show its removable volume (its CD) after the older
  // family's deposit (CD) changed. When it needs no reconnect (it shows it
  // already, or Windows shows it by itself) `callback`, when given, hears
  // onDone (0) on a thread of its own, after the call returned: true.
  // Otherwise the handle that `holder` holds passes to the reconnect
  // (blocking when there is no callback); false without one.
  static bool ReconnectAsRemovable(std::unique_ptr<CDeviceHandle>& holder, CUFDImpl& device,
                                   CStatusCallback* callback);
  static bool ReconnectAsCD(std::unique_ptr<CDeviceHandle>& holder, CUFDImpl& device, CStatusCallback* callback);
  // Makes vendor commands to the drive possible for a process without
  // administrator rights (flushes its removable volumes, then reconnects it
  // as composite and waits for it, 100 s, 140 s on IBM laptops); true when
  // they are. Refused on the poll thread, whose events end the wait.
  static bool enablePrivateCommands(CUFDImpl& device);

  // Notices between processes.
  // Tells every SDK process, this one included, of event `eventType` (1 to
  // 17) of the drive of `serialNumber`: sends WM_UFD_SEND_UPDATE to the poll
  // window (wParam `parameters` with its low byte replaced by the type,
  // lParam the serial's checksum) and waits for the poll thread to broadcast
  // it, at most 30 machine seconds. False without a poll window, when the
  // broadcast fails or the wait runs out. Must not run under a lock that the
  // poll thread takes.
  static bool notifyTransparentReconnect(LPCWSTR serialNumber, std::int32_t eventType, DWORD parameters);
  // The poll window's answer to WM_UFD_SEND_UPDATE (`wParam` the notice's
  // wParam, `lParam` its checksum): broadcasts the registered message of the
  // type to every top-level window. True when broadcast. Poll thread.
  static bool sendNotifyMsgUpdate(WPARAM wParam, LPARAM lParam);
  // The poll window's other messages. A registered message (0xC000 to 0xFFFF)
  // is handled (true) whatever it carries: for a connected drive whose
  // checksum is `wParam`, types 9 to 17 register a passive reconnect, the
  // other numbers are announced to the observers (0, for a message that is
  // not a notice, reaches none). False for every other message. Poll thread.
  static bool handlePrivateMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Registers the passive reconnect of `eventType` (9 to 17) for `device`
  // that another process announced, with `parameters` as its 4-byte block;
  // nothing when this process already holds a reconnect of the drive.
  static void startRemoteTransparentReconnect(CUFDImpl& device, std::int32_t eventType, LPARAM parameters);
};

}  // namespace vorn
