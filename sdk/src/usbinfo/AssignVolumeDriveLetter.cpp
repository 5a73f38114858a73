/*
 * Mounts a volume under a drive letter and announces it to running applications.
 * AssignVolumeDriveLetter waits for pending device installation, turns the interface path into a
 * volume name and, by a device tree search, into an expected kind. A preferred root whose drive
 * type fits that kind is kept; otherwise the first unused letter from C to Z is taken. The mount
 * point and device tree calls go through a function table bound on first use, and without the
 * complete table nothing is attempted.
 */
#include "usbinfo/AssignVolumeDriveLetter.h"

#include <array>
#include <cwchar>
#include <mutex>

#include "logger/Log.h"
#include "usbinfo/USBInfoText.h"

namespace vorn {
namespace {

constexpr std::size_t VOLUME_NAME_CHARS = 260;
constexpr DWORD INSTALL_WAIT_MS = 1000;
// Bounds the tree search; a device not met within this many nodes is reported as KIND_NONE.
constexpr int MAX_NODES = 4096;

// The functions of the assignment, bound once from the two libraries and
// kept for the process's life.
struct CBoundFunctions {
  BOOL (*setVolumeMountPoint)(LPCWSTR, LPCWSTR) = nullptr;
  BOOL (*deleteVolumeMountPoint)(LPCWSTR) = nullptr;
  BOOL (*getVolumeNameForVolumeMountPoint)(LPCWSTR, LPWSTR, DWORD) = nullptr;
  DWORD (*waitNoPendingInstallEvents)(DWORD) = nullptr;
  CONFIGRET (*getParent)(PDEVINST, DEVINST, ULONG) = nullptr;
  CONFIGRET (*getChild)(PDEVINST, DEVINST, ULONG) = nullptr;
  CONFIGRET (*getDeviceId)(DEVINST, PWSTR, ULONG, ULONG) = nullptr;
  CONFIGRET (*getSibling)(PDEVINST, DEVINST, ULONG) = nullptr;
  CONFIGRET (*locateRoot)(PDEVINST, DEVINSTID_W, ULONG) = nullptr;
  // Set when every function above was found; the pointers must not be called otherwise.
  bool bound = false;
};

template <class Function>
bool bind(HMODULE library, const char* name, const wchar_t* libraryName, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
  if (!function) VORN_LOG(LOG_ERROR, "Failed to load function %hs from %s", name, libraryName);
  return function != nullptr;
}

// Binds once, also when several threads arrive together. A failed attempt is not repeated, so
// `bound` then stays false for the rest of the process. The libraries are never freed, because the
// pointers stay in use.
const CBoundFunctions& boundFunctions() {
  static CBoundFunctions functions;
  static std::once_flag once;
  std::call_once(once, [] {
    const HMODULE kernel = LoadLibraryW(L"Kernel32.dll");
    if (!kernel) VORN_LOG(LOG_ERROR, "Failed to load library %s", L"Kernel32.dll");
    const HMODULE setupApi = LoadLibraryW(L"Setupapi.dll");
    if (!setupApi) VORN_LOG(LOG_ERROR, "Failed to load library %s", L"Setupapi.dll");
    if (!kernel || !setupApi) return;
    CBoundFunctions f;
    bool ok = bind(kernel, "SetVolumeMountPointW", L"Kernel32.dll", f.setVolumeMountPoint);
    // bind stands left of && so that each missing function gets its own log line, even after an
    // earlier one failed.
    ok = bind(kernel, "DeleteVolumeMountPointW", L"Kernel32.dll", f.deleteVolumeMountPoint) && ok;
    ok = bind(kernel, "GetVolumeNameForVolumeMountPointW", L"Kernel32.dll", f.getVolumeNameForVolumeMountPoint) && ok;
    ok = bind(setupApi, "CMP_WaitNoPendingInstallEvents", L"Setupapi.dll", f.waitNoPendingInstallEvents) && ok;
    ok = bind(setupApi, "CM_Get_Parent", L"Setupapi.dll", f.getParent) && ok;
    ok = bind(setupApi, "CM_Get_Child", L"Setupapi.dll", f.getChild) && ok;
    ok = bind(setupApi, "CM_Get_Device_IDW", L"Setupapi.dll", f.getDeviceId) && ok;
    ok = bind(setupApi, "CM_Get_Sibling", L"Setupapi.dll", f.getSibling) && ok;
    ok = bind(setupApi, "CM_Locate_DevNodeW", L"Setupapi.dll", f.locateRoot) && ok;
    f.bound = ok;
    functions = f;
  });
  return functions;
}

// Index 0 is A, so 2 gives "C:\".
std::wstring rootOf(int index) { return std::wstring{static_cast<WCHAR>(L'A' + index), L':', L'\\'}; }

// The mount point must end in a backslash, as the Windows call demands. The result is the volume's
// GUID name, or empty on failure.
std::wstring volumeNameOf(const CBoundFunctions& f, const std::wstring& mountPoint) {
  std::array<WCHAR, VOLUME_NAME_CHARS + 1> name{};
  if (!f.getVolumeNameForVolumeMountPoint(mountPoint.c_str(), name.data(), VOLUME_NAME_CHARS)) return {};
  return std::wstring(name.data(), wcsnlen(name.data(), name.size()));
}

// The device instance id an interface path names: "\\?\" dropped, the
// class GUID cut, the enumerator's and the device's "#" made "\".
std::wstring instanceIdOfPath(const std::wstring& path) {
  std::wstring id = path.starts_with(L"\\\\?\\") ? path.substr(4) : path;
  // Searches from the end, since the interface class GUID is the last part. A path without one
  // gives an empty id, which kindOfDevice answers with KIND_NONE.
  const std::size_t guid = id.rfind(L"#{");
  if (guid == std::wstring::npos) return {};
  id.resize(guid);
  // Stops after two replacements; a later "#" stays as part of the instance id.
  for (int separators = 0, at = 0; separators < 2 && at < static_cast<int>(id.size()); ++at)
    if (id[at] == L'#') {
      id[at] = L'\\';
      ++separators;
    }
  return UpperText(id);
}

// The kind of the device node whose instance id is `id`, walking the tree
// depth first; KIND_NONE when no node has it.
int kindOfDevice(const CBoundFunctions& f, const std::wstring& id) {
  DEVINST node = 0;
  if (id.empty() || f.locateRoot(&node, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return CUSBVolumeInfo::KIND_NONE;
  for (int visited = 0; node != 0 && visited < MAX_NODES; ++visited) {
    std::array<WCHAR, MAX_DEVICE_ID_LEN + 1> text{};
    // Both sides are in upper case, as `id` comes from instanceIdOfPath; an id in another case
    // would never match.
    if (f.getDeviceId(node, text.data(), static_cast<ULONG>(text.size()), 0) == CR_SUCCESS &&
        UpperText(std::wstring(text.data(), wcsnlen(text.data(), text.size()))) == id) {
      // The kind follows from the id's prefix alone. A matching node with neither prefix ends the
      // search with KIND_NONE.
      if (id.starts_with(L"USBSTOR\\CDROM")) return CUSBVolumeInfo::KIND_CDROM;
      return id.starts_with(L"STORAGE\\") ? CUSBVolumeInfo::KIND_REMOVABLE : CUSBVolumeInfo::KIND_NONE;
    }
    DEVINST next = 0;
    if (f.getChild(&next, node, 0) != CR_SUCCESS) {
      // Climbs until some ancestor has a sibling. When there is no parent left, `next` becomes 0
      // and the outer loop ends.
      for (DEVINST at = node;;) {
        if (f.getSibling(&next, at, 0) == CR_SUCCESS) break;
        DEVINST parent = 0;
        if (f.getParent(&parent, at, 0) != CR_SUCCESS) {
          next = 0;
          break;
        }
        at = parent;
      }
    }
    node = next;
  }
  return CUSBVolumeInfo::KIND_NONE;
}

// KIND_NONE fits no drive type, so a volume of unknown kind does not keep its preferred root and
// moves to a free letter.
bool fitsKind(int kind, UINT type) {
  return (kind == CUSBVolumeInfo::KIND_CDROM && type == DRIVE_CDROM) ||
         (kind == CUSBVolumeInfo::KIND_REMOVABLE && type == DRIVE_REMOVABLE);
}

void broadcastArrival(int index) {
  DEV_BROADCAST_VOLUME volume{};
  volume.dbcv_size = sizeof volume;
  volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  // One bit per letter, with A as bit 0: E has index 4 and gives 0x10.
  volume.dbcv_unitmask = DWORD{1} << index;
  volume.dbcv_flags = DBTF_MEDIA;
  DWORD recipients = BSM_APPLICATIONS;
  BroadcastSystemMessageW(BSF_IGNORECURRENTTASK | BSF_NOHANG | BSF_POSTMESSAGE, &recipients, WM_DEVICECHANGE,
                          DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
}

}  // namespace

bool AssignVolumeDriveLetter(LPCWSTR volumePath, LPCWSTR preferredRoot, std::wstring& root) {
  const CBoundFunctions& f = boundFunctions();
  if (!f.bound || !volumePath) return false;
  // The volume name is looked up after this wait of at most one second, because a drive that is
  // still being installed may have none yet.
  f.waitNoPendingInstallEvents(INSTALL_WAIT_MS);
  CUSBVolumeInfo volume;
  // The interface path comes without the closing backslash, so it is added here.
  volume.volumeNamePath = volumeNameOf(f, std::wstring(volumePath) + L"\\");
  if (volume.volumeNamePath.empty()) return false;
  volume.expectedKind = kindOfDevice(f, instanceIdOfPath(volumePath));
  // A usable root has three characters, such as "E:\"; a string of another length is ignored.
  if (preferredRoot && std::wcslen(preferredRoot) == 3) volume.currentRoot = preferredRoot;

  DWORD networkLetters = 0;
  int firstFree = -1;
  // A and B are left out, so they are neither chosen nor recorded as network letters.
  for (int i = L'C' - L'A'; i <= L'Z' - L'A'; ++i) {
    const UINT type = GetDriveTypeW(rootOf(i).c_str());
    if (type == DRIVE_REMOTE) networkLetters |= DWORD{1} << i;
    // DRIVE_NO_ROOT_DIR means that nothing is mounted at the letter; the lowest such index is
    // kept.
    if (type == DRIVE_NO_ROOT_DIR && firstFree < 0) firstFree = i;
  }
  if (!volume.currentRoot.empty()) {
    const int current = std::towupper(static_cast<wint_t>(volume.currentRoot[0])) - L'A';
    // The range check comes before the shift, because the first character need not be a letter.
    // For "e:\" the index is 4.
    const bool network = current >= 0 && current < 26 && (networkLetters & (DWORD{1} << current));
    if (!network && fitsKind(volume.expectedKind, GetDriveTypeW(volume.currentRoot.c_str()))) {
      root = volume.currentRoot;
      return true;
    }
  }
  // Leaves before any mount point is deleted, so a full alphabet changes nothing.
  if (firstFree < 0) return false;
  // Only a network letter that hides this very volume gives it up.
  for (int i = 0; i < 26; ++i)
    if ((networkLetters & (DWORD{1} << i)) && volumeNameOf(f, rootOf(i)) == volume.volumeNamePath)
      f.deleteVolumeMountPoint(rootOf(i).c_str());
  volume.index = firstFree;
  const std::wstring newRoot = rootOf(firstFree);
  if (!volume.currentRoot.empty()) f.deleteVolumeMountPoint(volume.currentRoot.c_str());
  if (!f.setVolumeMountPoint(newRoot.c_str(), volume.volumeNamePath.c_str())) return false;
  volume.currentRoot = newRoot;
  // `root` is written on success alone; after a false return it still holds the caller's value.
  root = newRoot;
  broadcastArrival(volume.index);
  return true;
}

}  // namespace vorn
