/*
 * Prepares the machine's drives through the device SDK before they are used: a fresh drive is
 * formatted and filled with the sample user files, and a language entry is written when one is
 * given. setUpDrives waits until the SDK has found the drives, then matches each device to its
 * slot by serial number and passes it to setUpDrive. The first failure ends the work, with `error`
 * naming the drive where one is known; drives done before it stay changed.
 */
#include "DriveSetUp.h"

#include <algorithm>
#include <chrono>

#include "devices/ManagerWaits.h"
#include "devices/Q5DeviceManager.h"
#include "platform/Utf.h"
#include "storage/CookieImpl.h"
#include "vorn/WMListening.h"
#include "vorn/q5/Cookie.h"
#include "windows.h"

namespace program {

namespace {

// The limit for each single wait, not for the whole set-up.
constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

// The cookie facade with the implementation's integer write, which the
// facade lacks: the drive's own software writes the language entry.
class LanguageEntry : public vorn::q5::CCookie {
 public:
  explicit LanguageEntry(const vorn::CUFD& device) : CCookie(device.getImpl()) {}
  vorn::STATUS write(int language) const {
    auto* cookie = impl<vorn::CCookieImpl>();
    return cookie ? cookie->writeHiddenInt("QB App", "Language", language) : vorn::STATUS_NOT_SUPPORTED;
  }
};

// The root is joined to the path as it is, so it must end with a backslash.
bool writeFile(const std::wstring& root, const UserFile& file) {
  const std::wstring relative = platform::fromUtf8(file.path);
  // Makes the parent folders from the outside in: Documents, then Documents\Reports, then
  // Documents\Reports\2026. Results are ignored because a folder may already exist; one that is
  // really missing shows when the file cannot be created.
  for (std::size_t at = relative.find(L'\\'); at != std::wstring::npos; at = relative.find(L'\\', at + 1))
    CreateDirectoryW((root + relative.substr(0, at)).c_str(), nullptr);
  const std::wstring path = root + relative;
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // An empty file is complete once created; otherwise every byte must have been written.
  const bool ok = file.content.empty() ||
                  (WriteFile(handle, file.content.data(), static_cast<DWORD>(file.content.size()), &written, nullptr) &&
                   written == file.content.size());
  CloseHandle(handle);
  // The read-only mark comes last, after the content is written and the handle closed.
  return ok && (!file.readOnly || SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
}

// Gives an empty string when the device is gone or its serial cannot be read.
std::string serialOf(DWORD id) {
  vorn::CUFD device;
  WCHAR serial[80] = {};
  DWORD length = 80;
  if (!vorn::WMListening::getCUFD(id, device) || device.getSerialNumber(serial, length) != vorn::STATUS_OK) return {};
  return platform::toUtf8(serial);
}

bool setUpDrive(const CQ5DeviceManager& manager, DWORD id, bool fresh, std::optional<int> language,
                std::string& error) {
  if (!manager_waits::waitForMountPoints(manager, id, kPatience)) {
    error = "its volumes got no letters";
    return false;
  }
  if (fresh) {
    std::wstring root;
    // The letters are waited for again after formatting, before the root path is asked for.
    if (!manager.FormatDevice(id) || !manager_waits::waitForMountPoints(manager, id, kPatience) ||
        !manager.GetRemovableVolumePath(id, root)) {
      error = "it could not be formatted";
      return false;
    }
    for (const UserFile& file : userFiles()) {
      if (!writeFile(root, file)) {
        error = "cannot write " + file.path;
        return false;
      }
    }
  }
  if (!language) return true;
  vorn::CUFD device;
  int stored = 0;
  // The entry counts as written only when reading it back through the manager gives the same
  // number.
  if (!vorn::WMListening::getCUFD(id, device) || LanguageEntry(device).write(*language) != vorn::STATUS_OK ||
      !manager.ReadHiddenInt(id, L"QB App", L"Language", stored) || stored != *language) {
    error = "its language entry could not be written";
    return false;
  }
  return true;
}

}  // namespace

const std::vector<UserFile>& userFiles() {
  static const std::vector<UserFile> files = {
      {"notes.txt", "Things to take along: the charger, the drive, the notes.\r\n"},
      {"Documents\\Reports\\2026\\Quarterly summary of the regional offices, final reviewed version.txt",
       std::string(150000, 'r') + "\r\nend of the summary\r\n"},
      {"Fotos\\Grüße aus München\\Straße ñ 日本.txt", "non-ASCII names and text: äöü ß ñ 日本語\r\n"},
      {"Documents\\read-only contract.txt", "signed, not to be changed\r\n", true},
      {"empty.dat", ""},
  };
  return files;
}

bool setUpDrives(MachineDrives& drives, std::optional<int> language, std::string& error) {
  auto& slots = drives.slots();
  const bool fresh = std::any_of(slots.begin(), slots.end(), [](const auto& slot) { return slot.fresh; });
  // With no fresh drive and no language there is nothing to do, so the SDK is not started.
  if (slots.empty() || (!fresh && !language)) return true;
  CQ5DeviceManager manager;
  if (!manager.StartListening() ||
      !manager_waits::serveUntil([&] { return manager.GetConnectedDevices().size() == slots.size(); }, kPatience)) {
    error = "the SDK did not see every drive";
    return false;
  }
  for (const DWORD id : manager.GetConnectedDevices()) {
    const std::string serial = serialOf(id);
    const auto slot =
        std::find_if(slots.begin(), slots.end(), [&](const auto& s) { return s.drive->identity().serial == serial; });
    if (slot == slots.end()) {
      error = "the SDK sees an unknown drive " + serial;
      return false;
    }
    if (!setUpDrive(manager, id, slot->fresh, language, error)) {
      error = "drive " + serial + ": " + error;
      return false;
    }
  }
  return true;
}

}  // namespace program
