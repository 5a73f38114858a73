// mciSendCommandW: the CD audio device of a drive, as far as its door.
#include "win/Mci.h"

#include <map>
#include <mutex>
#include <optional>

#include "files/FilesCommon.h"
#include "platform/CaseFold.h"
#include "platform/PlugAndPlay.h"
#include "platform/VolumeManager.h"
#include "win/Files.h"

using namespace platform;

namespace {

// What an open CD audio device names: a plugged drive's CD unit.
struct CdAudio {
  // The unit is kept by device and LUN, not by letter, so door commands need no further volume
  // lookup.
  DeviceId device = 0;
  std::uint8_t lun = 0;
};

// Open MCI devices by id. Ids count up from 1, and closing one does not free its number for the
// next open. The methods take the lock themselves.
class MciDevices {
 public:
  MCIDEVICEID open(CdAudio device) {
    std::lock_guard lock(m_mutex);
    const MCIDEVICEID id = m_next++;
    m_devices.emplace(id, device);
    return id;
  }
  // Hands back a copy, which stays usable if another thread closes the id.
  std::optional<CdAudio> find(MCIDEVICEID id) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_devices.find(id);
    return it == m_devices.end() ? std::nullopt : std::optional(it->second);
  }
  bool close(MCIDEVICEID id) {
    std::lock_guard lock(m_mutex);
    return m_devices.erase(id) > 0;
  }

 private:
  mutable std::mutex m_mutex;
  std::map<MCIDEVICEID, CdAudio> m_devices;
  MCIDEVICEID m_next = 1;
};

MciDevices& devices() {
  static MciDevices table;
  return table;
}

bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The CD volume an element names ("F:" or "F:\"), or the first one.
std::optional<CdAudio> cdDrive(std::optional<std::wstring_view> element) {
  WCHAR letter = 0;
  if (element) {
    const std::wstring_view e = *element;
    if (e.size() < 2 || e.size() > 3 || !isLetter(e[0]) || e[1] != L':' || (e.size() == 3 && e[2] != L'\\'))
      return std::nullopt;
    // Clearing bit 0x20 makes an ASCII letter upper case: 'f' 0x66 becomes 'F' 0x46. isLetter has
    // already ruled out other characters.
    letter = static_cast<WCHAR>(e[0] & ~0x20);
  }
  for (const VolumeInfo& volume : Machine::instance().volumes().volumes()) {
    // Volumes without a letter are passed over. letter is 0 when no element was given, and then
    // the first CD volume wins.
    if (volume.driveType == DRIVE_CDROM && volume.letter && (!letter || volume.letter == letter))
      return CdAudio{volume.device, volume.lun};
  }
  return std::nullopt;
}

MCIERROR open(DWORD_PTR flags, MCI_OPEN_PARMSW* parameters) {
  // A flag not handled here fails the call instead of being ignored, and does so before the
  // parameter block is touched.
  if (flags & ~(MCI_WAIT | MCI_OPEN_TYPE | MCI_OPEN_ELEMENT)) return MCIERR_UNRECOGNIZED_KEYWORD;
  if (!parameters) return MCIERR_NULL_PARAMETER_BLOCK;
  if (!(flags & MCI_OPEN_TYPE) || !parameters->lpstrDeviceType) return MCIERR_MISSING_PARAMETER;
  if (!equalsIgnoreCase(files::text(parameters->lpstrDeviceType), L"cdaudio")) return MCIERR_INVALID_DEVICE_NAME;
  std::optional<std::wstring_view> element;
  if (flags & MCI_OPEN_ELEMENT) {
    if (!parameters->lpstrElementName) return MCIERR_MISSING_PARAMETER;
    element = files::text(parameters->lpstrElementName);
  }
  const auto drive = cdDrive(element);
  if (!drive) return MCIERR_INVALID_FILE;
  // The id goes back through the caller's block, and only on success.
  parameters->wDeviceID = devices().open(*drive);
  return 0;
}

MCIERROR setDoor(const CdAudio& drive, DWORD_PTR flags) {
  if (flags & ~(MCI_WAIT | MCI_SET_DOOR_OPEN | MCI_SET_DOOR_CLOSED)) return MCIERR_UNRECOGNIZED_KEYWORD;
  // Exactly one of the two door flags must be set; both and neither fail with different errors.
  const bool open = flags & MCI_SET_DOOR_OPEN, closed = flags & MCI_SET_DOOR_CLOSED;
  if (open && closed) return MCIERR_FLAGS_NOT_COMPATIBLE;
  if (!open && !closed) return MCIERR_MISSING_PARAMETER;
  auto& plugAndPlay = Machine::instance().plugAndPlay();
  const bool done =
      open ? plugAndPlay.openDoor(drive.device, drive.lun) : plugAndPlay.closeDoor(drive.device, drive.lun);
  return done ? 0 : MCIERR_HARDWARE;
}

}  // namespace

MCIERROR mciSendCommandW(MCIDEVICEID IDDevice, UINT uMsg, DWORD_PTR fdwCommand, DWORD_PTR dwParam) {
  // Handled before the id lookup, since an open has no id yet.
  if (uMsg == MCI_OPEN) return open(fdwCommand, reinterpret_cast<MCI_OPEN_PARMSW*>(dwParam));
  if (uMsg != MCI_SET && uMsg != MCI_CLOSE) return MCIERR_UNRECOGNIZED_COMMAND;
  const auto drive = devices().find(IDDevice);
  if (!drive) return MCIERR_INVALID_DEVICE_ID;
  if (uMsg == MCI_SET) return setDoor(*drive, fdwCommand);
  // A close with unknown flags fails and leaves the device open.
  if (fdwCommand & ~MCI_WAIT) return MCIERR_UNRECOGNIZED_KEYWORD;
  devices().close(IDDevice);
  return 0;
}
