/*
 * Maps Windows paths to volumes, devices and host folders. A path is first parsed into a drive
 * letter and components, or a device name, then checked for length and valid names, and at last
 * joined with the volume mounted on its letter. Mounts, network marks, standard folders, program
 * path and current directory share one mutex, and no method calls another while holding it. A
 * reset puts C: on a temporary host folder; attach moves it to a folder the caller names.
 */
#include "platform/FileNamespace.h"

#include <algorithm>
#include <system_error>

#include "files/TemporaryDrive.h"
#include "platform/CaseFold.h"
#include "platform/HostFolderFileSystem.h"
#include "platform/Machine.h"
#include "win/Errors.h"

namespace platform {
namespace {

constexpr std::size_t kMaxPathText = 32767;
constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
constexpr std::wstring_view kUserName = L"User";

bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
wchar_t upperLetter(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 0x20) : c; }
bool startsWith(std::wstring_view s, std::wstring_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Tests the part before the first dot, in any letter case and without trailing spaces: nul.txt and
// "con .log" are reserved, COM1 to COM9 too, but not COM0 or COM10.
bool isReservedDeviceName(std::wstring_view name) {
  const std::wstring base = foldCase(name.substr(0, name.find(L'.')));
  std::wstring_view b(base);
  while (!b.empty() && b.back() == L' ') b.remove_suffix(1);
  if (b == L"CON" || b == L"PRN" || b == L"AUX" || b == L"NUL") return true;
  return b.size() == 4 && (b.substr(0, 3) == L"COM" || b.substr(0, 3) == L"LPT") && b[3] >= L'1' && b[3] <= L'9';
}

// Adds the components of `text` to `components` as Windows normalises them:
// empty ones and "." dropped, ".." climbing but never above the root,
// trailing dots and spaces cut.
void appendComponents(std::wstring_view text, VolumePath& components) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(L'\\', start), text.size());
    std::wstring_view part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == L".") continue;
    // From an empty list, a\..\..\b ends as b alone: the second climb finds nothing to remove.
    if (part == L"..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.remove_suffix(1);
    if (!part.empty()) components.emplace_back(part);
  }
}

// Splits an extended path's text literally; an empty inner component is a bad name.
bool splitLiterally(std::wstring_view text, VolumePath& components, bool& trailing) {
  trailing = false;
  if (text.empty()) return true;
  if (text.back() == L'\\') {
    trailing = true;
    text.remove_suffix(1);
    if (text.empty()) return true;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(L'\\', start), text.size());
    if (end == start) return false;
    components.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

std::wstring joinDrivePath(std::wstring_view prefix, WCHAR letter, const VolumePath& components, bool trailing) {
  std::wstring text(prefix);
  text += letter;
  text += L":\\";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) text += L'\\';
    text += components[i];
  }
  if (trailing && !components.empty()) text += L'\\';
  return text;
}

// Wildcards are replaced by a plain letter so that the rest is held to the usual name rules.
bool isValidPattern(std::wstring name) {
  for (auto& c : name)
    if (c == L'*' || c == L'?') c = L'a';
  return isValidFileName(name);
}

// Ensures every folder of a full drive path exists on `volume`.
void ensureFolders(FileSystem& volume, std::wstring_view full) {
  VolumePath path;
  VolumePath components;
  // Skips the drive part, such as C:\. Folders are then made from the top down, Games first and
  // then Games\Save, as the path grows by one component each time.
  appendComponents(full.substr(3), components);
  for (auto& component : components) {
    path.push_back(std::move(component));
    volume.createDirectory(path);
  }
}

// "\\.\C:": the fixed drive's volume, for control only. Write access needs an
// administrator profile.
DeviceOpener fixedVolumeOpener() {
  ShareAccess share;
  return [share](const DeviceOpenRequest& request, DWORD& error) mutable -> std::shared_ptr<FileObject> {
    if (ShareAccess::writesData(request.access) && !Machine::instance().profile().administrator) {
      error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    // Held over both check and reserve, so that two opens cannot both pass the check before either
    // has its share booked.
    auto lock = share.lock();
    if ((error = share.check(L"", request.access, request.share))) return nullptr;
    auto volume = std::make_shared<FileObject>(request.access);
    volume->holdShare(share.reserve(L"", request.access, request.share));
    return volume;
  };
}

}  // namespace

WindowsFolders WindowsFolders::of(const OsProfile& profile) {
  const bool nineX = profile.platformId == 1;
  const bool nt4 = !nineX && profile.majorVersion < 5;
  const bool win2000 = !nineX && profile.majorVersion == 5 && profile.minorVersion == 0;
  const bool vista = !nineX && profile.majorVersion >= 6;
  const std::wstring user(kUserName);
  WindowsFolders f;
  f.windows = (nt4 || win2000) ? L"C:\\WINNT" : vista ? L"C:\\Windows" : L"C:\\WINDOWS";
  f.system = f.windows + (nineX ? L"\\SYSTEM" : L"\\system32");
  f.programFiles = L"C:\\Program Files";
  if (nineX) {
    f.profile = f.windows;
    f.appData = f.windows + L"\\Application Data";
    f.localAppData = f.windows + L"\\Local Settings\\Application Data";
    f.personal = L"C:\\My Documents";
    f.temp = f.windows + L"\\TEMP";
  } else if (nt4) {
    f.profile = f.windows + L"\\Profiles\\" + user;
    f.appData = f.profile + L"\\Application Data";
    f.localAppData = f.appData;
    f.personal = f.profile + L"\\Personal";
    f.temp = L"C:\\TEMP";
  } else if (vista) {
    f.profile = L"C:\\Users\\" + user;
    f.appData = f.profile + L"\\AppData\\Roaming";
    f.localAppData = f.profile + L"\\AppData\\Local";
    f.personal = f.profile + L"\\Documents";
    f.temp = f.localAppData + L"\\Temp";
  } else {
    f.profile = L"C:\\Documents and Settings\\" + user;
    f.appData = f.profile + L"\\Application Data";
    f.localAppData = f.profile + L"\\Local Settings\\Application Data";
    f.personal = f.profile + L"\\My Documents";
    f.temp = f.profile + L"\\Local Settings\\Temp";
  }
  return f;
}

FileNamespace::FileNamespace() = default;

FileNamespace::~FileNamespace() { removeTemporaryFolder(); }

void FileNamespace::removeTemporaryFolder() {
  // Declared before the lock, so it is destroyed after the lock is released and the drive's
  // cleanup does not run under m_mutex.
  std::unique_ptr<TemporaryDrive> drive;
  std::lock_guard lock(m_mutex);
  drive.swap(m_temporaryDrive);
}

// Puts everything back to the profile's starting state. Folders and program path must be stored
// before mapSystemDrive runs, because it creates them on the new drive; it also takes m_mutex, so
// the locked block is closed first.
void FileNamespace::reset(const OsProfile& profile) {
  removeTemporaryFolder();
  auto drive = TemporaryDrive::make();
  const std::optional<std::filesystem::path> host =
      drive ? std::optional<std::filesystem::path>(drive->folder()) : std::nullopt;
  {
    std::lock_guard lock(m_mutex);
    m_temporaryDrive = std::move(drive);
    for (auto& mount : m_mounts) mount = Mount{};
    m_network = {};
    m_folders = WindowsFolders::of(profile);
    m_programPath = std::wstring(kDefaultProgramPath);
    m_currentDirectory = L"C:\\";
  }
  m_devices.clear();
  m_devices.add(L"C:", fixedVolumeOpener());
  // Without a host folder C: stays unmapped and every path on it is missing.
  if (host) mapSystemDrive(*host);
}

// Moves C: to drives/C below `folder`, creating it if needed. On false the present drive stays in
// place.
bool FileNamespace::attach(const std::filesystem::path& folder) {
  const auto drive = folder / "drives" / "C";
  std::error_code ec;
  std::filesystem::create_directories(drive, ec);
  // Decides success instead of create_directories, which also returns false for a folder that
  // already exists.
  if (!std::filesystem::is_directory(drive, ec)) return false;
  // The new drive is mounted before the temporary one is dropped, so C: does not point at a
  // dropped folder in between.
  mapSystemDrive(drive);
  removeTemporaryFolder();
  return true;
}

// Writes the mount directly, so unlike mount() it replaces a volume already on C:. It ends in
// setProgramPath, which also sets the current directory to the program's folder.
void FileNamespace::mapSystemDrive(const std::filesystem::path& host) {
  auto volume = std::make_shared<HostFolderFileSystem>(host);
  WindowsFolders folders;
  std::wstring program;
  {
    std::lock_guard lock(m_mutex);
    m_mounts['C' - 'A'] = Mount{volume, DRIVE_FIXED};
    m_driveFolder = host;
    // Copied out so that the folder and file work below runs without the lock, which resolve() and
    // volume() take again.
    folders = m_folders;
    program = m_programPath;
  }
  for (const auto* folder : {&folders.windows, &folders.system, &folders.profile, &folders.appData,
                             &folders.localAppData, &folders.personal, &folders.temp, &folders.programFiles})
    ensureFolders(*volume, *folder);
  ensureFolders(*volume, folders.windows + L"\\system32\\drivers");
  // The USB storage driver, whose version the SDK checks on NT systems.
  if (folders.system.ends_with(L"system32")) ensureFile(folders.system + L"\\drivers\\usbstor.sys");
  setProgramPath(program);
}

// Makes the file and its missing folders; true also if it was there. A device, a bare root, a path
// ending in a separator or an invalid one gives false.
bool FileNamespace::ensureFile(std::wstring_view path) {
  ResolvedPath resolved;
  if (resolve(path, resolved) != ERROR_SUCCESS || resolved.kind != ResolvedPath::Kind::File ||
      resolved.components.empty() || resolved.trailingSeparator)
    return false;
  ensureFolders(*resolved.volume, resolved.fullPath.substr(0, resolved.fullPath.rfind(L'\\')));
  std::shared_ptr<FileObject> file;
  bool existed = false;
  FileOpenRequest request;
  request.disposition = OPEN_ALWAYS;
  request.share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return resolved.volume->open(resolved.components, request, file, existed) == ERROR_SUCCESS;
}

// Takes a free letter only: false for a non-letter, a null volume or a letter that already has
// one. A network mark on the letter does not stop the mount.
bool FileNamespace::mount(WCHAR letter, std::shared_ptr<FileSystem> volume, UINT driveType) {
  letter = upperLetter(letter);
  if (letter < L'A' || letter > L'Z' || !volume) return false;
  std::lock_guard lock(m_mutex);
  auto& mount = m_mounts[letter - L'A'];
  if (mount.volume) return false;
  mount = Mount{std::move(volume), driveType};
  return true;
}

bool FileNamespace::unmount(WCHAR letter) {
  letter = upperLetter(letter);
  if (letter < L'A' || letter > L'Z') return false;
  std::lock_guard lock(m_mutex);
  auto& mount = m_mounts[letter - L'A'];
  if (!mount.volume) return false;
  mount = Mount{};
  return true;
}

std::shared_ptr<FileSystem> FileNamespace::volume(WCHAR letter) const {
  letter = upperLetter(letter);
  if (letter < L'A' || letter > L'Z') return nullptr;
  std::lock_guard lock(m_mutex);
  // A network drive hides the local volume without unmounting it, so unmapNetworkDrive brings it
  // back.
  return m_network[letter - L'A'] ? nullptr : m_mounts[letter - L'A'].volume;
}

bool FileNamespace::mapNetworkDrive(WCHAR letter) {
  letter = upperLetter(letter);
  if (letter < L'A' || letter > L'Z') return false;
  std::lock_guard lock(m_mutex);
  m_network[letter - L'A'] = true;
  return true;
}

bool FileNamespace::unmapNetworkDrive(WCHAR letter) {
  letter = upperLetter(letter);
  if (letter < L'A' || letter > L'Z') return false;
  std::lock_guard lock(m_mutex);
  m_network[letter - L'A'] = false;
  return true;
}

UINT FileNamespace::driveType(WCHAR letter) const {
  letter = upperLetter(letter);
  if (letter < L'A' || letter > L'Z') return DRIVE_NO_ROOT_DIR;
  std::lock_guard lock(m_mutex);
  if (m_network[letter - L'A']) return DRIVE_REMOTE;
  const auto& mount = m_mounts[letter - L'A'];
  return mount.volume ? mount.driveType : DRIVE_NO_ROOT_DIR;
}

DWORD FileNamespace::logicalDrives() const {
  std::lock_guard lock(m_mutex);
  DWORD mask = 0;
  // Bit 0 is A:, so a machine with only C: gives 4.
  for (std::size_t i = 0; i < m_mounts.size(); ++i)
    if (m_mounts[i].volume || m_network[i]) mask |= 1u << i;
  return mask;
}

namespace {

// A path taken apart, before the limits and names are checked.
struct ParsedPath {
  ResolvedPath path;
  bool extended = false;
  bool network = false;
};

DWORD parsePath(std::wstring_view input, const std::wstring& currentDirectory, ParsedPath& out) {
  if (input.size() > kMaxPathText) return ERROR_FILENAME_EXCED_RANGE;
  if (input.empty()) return ERROR_PATH_NOT_FOUND;
  ResolvedPath& r = out.path;

  if (startsWith(input, kExtendedPrefix)) {
    out.extended = true;
    r.fullPath = std::wstring(input);
    const std::wstring_view rest = input.substr(kExtendedPrefix.size());
    if (rest.size() >= 2 && isLetter(rest[0]) && rest[1] == L':') {
      if (rest.size() == 2) {
        r.kind = ResolvedPath::Kind::Device;
        r.device = std::wstring(rest);
        return ERROR_SUCCESS;
      }
      if (rest[2] != L'\\') return ERROR_INVALID_NAME;
      r.letter = upperLetter(rest[0]);
      return splitLiterally(rest.substr(3), r.components, r.trailingSeparator) ? ERROR_SUCCESS : ERROR_INVALID_NAME;
    }
    if (equalsIgnoreCase(rest.substr(0, 4), L"UNC\\")) {
      out.network = true;
      return ERROR_SUCCESS;
    }
    if (rest.empty()) return ERROR_PATH_NOT_FOUND;
    r.kind = ResolvedPath::Kind::Device;
    r.device = std::wstring(rest);
    return ERROR_SUCCESS;
  }

  std::wstring s(input);
  // Done only from here on: in the extended form a slash stays an ordinary character.
  for (auto& c : s)
    if (c == L'/') c = L'\\';
  std::wstring_view v(s);

  std::wstring_view prefix;
  if (startsWith(v, kDevicePrefix)) {
    const std::wstring_view rest = v.substr(kDevicePrefix.size());
    // \\.\C:\dir is handled as a file path with the prefix put back at the end; \\.\C: and other
    // names are devices.
    if (rest.size() >= 3 && isLetter(rest[0]) && rest[1] == L':' && rest[2] == L'\\') {
      prefix = kDevicePrefix;
      v = rest;
    } else {
      if (rest.empty()) return ERROR_PATH_NOT_FOUND;
      r.kind = ResolvedPath::Kind::Device;
      r.device = std::wstring(rest);
      r.fullPath = s;
      return ERROR_SUCCESS;
    }
  } else if (startsWith(v, L"\\\\")) {
    out.network = true;
    r.fullPath = s;
    return ERROR_SUCCESS;
  }

  std::wstring_view base, rest;
  if (v.size() >= 2 && isLetter(v[0]) && v[1] == L':') {
    r.letter = upperLetter(v[0]);
    if (v.size() >= 3 && v[2] == L'\\') {
      rest = v.substr(3);
    } else {
      // C:save with current directory C:\Games gives C:\Games\save. No directory is remembered for
      // other drives, so D:save then gives D:\save.
      if (!currentDirectory.empty() && upperLetter(currentDirectory[0]) == r.letter)
        base = std::wstring_view(currentDirectory).substr(3);
      rest = v.substr(2);
    }
  } else {
    if (currentDirectory.size() < 3) return ERROR_PATH_NOT_FOUND;
    r.letter = upperLetter(currentDirectory[0]);
    // \save starts at the current drive's root, plain save in the current directory. v has a first
    // character because empty input was refused above.
    if (v[0] == L'\\')
      rest = v.substr(1);
    else
      base = std::wstring_view(currentDirectory).substr(3), rest = v;
  }
  appendComponents(base, r.components);
  appendComponents(rest, r.components);
  r.trailingSeparator = !rest.empty() && rest.back() == L'\\' && !r.components.empty();

  if (prefix.empty() && !r.components.empty() && isReservedDeviceName(r.components.back())) {
    const std::wstring& last = r.components.back();
    std::wstring name = foldCase(last.substr(0, last.find(L'.')));
    while (!name.empty() && name.back() == L' ') name.pop_back();
    // `last` refers into r, so the name is copied out before r is cleared.
    r = ResolvedPath{};
    r.kind = ResolvedPath::Kind::Device;
    r.device = name;
    r.fullPath = std::wstring(kDevicePrefix) + name;
    return ERROR_SUCCESS;
  }
  r.fullPath = joinDrivePath(prefix, r.letter, r.components, r.trailingSeparator);
  return ERROR_SUCCESS;
}

}  // namespace

// Gives the full text without checking that names are valid or a volume is mounted; network paths
// are answered too.
DWORD FileNamespace::fullPath(std::wstring_view path, std::wstring& full) const {
  ParsedPath parsed;
  if (const DWORD error = parsePath(path, currentDirectory(), parsed)) {
    // The extended form is answered as given even when it names nothing.
    if (!startsWith(path, kExtendedPrefix) || path.size() > kMaxPathText) return error;
    full = std::wstring(path);
    return ERROR_SUCCESS;
  }
  full = parsed.path.fullPath;
  return ERROR_SUCCESS;
}

// `resolved` is written only on success. For a device no volume is looked up and the name is not
// checked here.
DWORD FileNamespace::resolve(std::wstring_view path, ResolvedPath& resolved, bool wildcards) const {
  ParsedPath parsed;
  if (const DWORD error = parsePath(path, currentDirectory(), parsed)) return error;
  if (parsed.network) return ERROR_PATH_NOT_FOUND;
  ResolvedPath& r = parsed.path;
  if (r.kind == ResolvedPath::Kind::File) {
    if (!parsed.extended && r.fullPath.size() >= MAX_PATH) return ERROR_PATH_NOT_FOUND;
    for (std::size_t i = 0; i < r.components.size(); ++i) {
      const bool pattern = wildcards && i + 1 == r.components.size();
      if (!(pattern ? isValidPattern(r.components[i]) : isValidFileName(r.components[i]))) return ERROR_INVALID_NAME;
    }
    r.volume = volume(r.letter);
    if (!r.volume) return ERROR_PATH_NOT_FOUND;
  }
  resolved = std::move(r);
  return ERROR_SUCCESS;
}

// Empty if the path names a device or its volume is not backed by a host folder.
std::optional<std::filesystem::path> FileNamespace::hostPath(std::wstring_view path) const {
  ResolvedPath resolved;
  if (resolve(path, resolved) != ERROR_SUCCESS || resolved.kind != ResolvedPath::Kind::File) return std::nullopt;
  const auto host = std::dynamic_pointer_cast<HostFolderFileSystem>(resolved.volume);
  if (!host) return std::nullopt;
  return host->hostPath(resolved.components);
}

std::wstring FileNamespace::currentDirectory() const {
  std::lock_guard lock(m_mutex);
  return m_currentDirectory;
}

// Stored unchecked. parsePath reads the drive from the first character and cuts the first three,
// so this must be a full path such as C:\Games.
void FileNamespace::setCurrentDirectory(std::wstring full) {
  std::lock_guard lock(m_mutex);
  m_currentDirectory = std::move(full);
}

WindowsFolders FileNamespace::folders() const {
  std::lock_guard lock(m_mutex);
  return m_folders;
}

std::wstring FileNamespace::programPath() const {
  std::lock_guard lock(m_mutex);
  return m_programPath;
}

// Creates the file if needed, then makes its folder the current directory. The stored path and
// directory change only once the file exists.
bool FileNamespace::setProgramPath(std::wstring_view path) {
  ResolvedPath resolved;
  if (resolve(path, resolved) != ERROR_SUCCESS || resolved.kind != ResolvedPath::Kind::File ||
      resolved.components.empty() || resolved.trailingSeparator)
    return false;
  const std::wstring& full = resolved.fullPath;
  const std::wstring folder = full.substr(0, full.rfind(L'\\'));
  if (!ensureFile(full)) return false;
  std::lock_guard lock(m_mutex);
  m_programPath = full;
  m_currentDirectory = folder.size() == 2 ? folder + L'\\' : folder;
  return true;
}

// Unlike setProgramPath it neither creates the file nor moves the current directory; it only
// checks the shape, at least as long as C:\x and shorter than MAX_PATH.
bool FileNamespace::nameProgram(std::wstring_view full) {
  if (full.size() < 4 || full[1] != L':' || full[2] != L'\\' || full.size() >= MAX_PATH) return false;
  std::lock_guard lock(m_mutex);
  m_programPath = std::wstring(full);
  return true;
}

std::filesystem::path FileNamespace::driveFolder() const {
  std::lock_guard lock(m_mutex);
  return m_driveFolder;
}

}  // namespace platform
