// The machine's drive letters and folders: which file system each letter
// reaches, how a Win32 path names a file on one of them, the process's
// virtual current directory, the Windows folders of the OS profile, the
// running program's path and the device namespace.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DeviceNamespace.h"
#include "platform/FileSystem.h"
#include "platform/OsProfile.h"
#include "win/Files.h"

namespace platform {

class TemporaryDrive;

// A Win32 path taken apart.
struct ResolvedPath {
  enum class Kind { File, Device };
  Kind kind = Kind::File;
  // GetFullPathNameW's answer.
  std::wstring fullPath;
  // File: the volume at `letter` (upper case) and the path under its root.
  WCHAR letter = 0;
  std::shared_ptr<FileSystem> volume;
  VolumePath components;
  bool trailingSeparator = false;
  // Device: the name after "\\.\" or "\\?\".
  std::wstring device;
};

// The Windows folders of a profile, as full paths without trailing backslash.
struct WindowsFolders {
  std::wstring windows;       // C:\WINDOWS, C:\WINNT, C:\Windows
  std::wstring system;        // its system32 (SYSTEM on Windows 9x)
  std::wstring profile;       // the user's profile folder
  std::wstring appData;       // CSIDL_APPDATA
  std::wstring localAppData;  // CSIDL_LOCAL_APPDATA
  std::wstring personal;      // CSIDL_PERSONAL
  std::wstring temp;          // GetTempPathW without its trailing backslash
  std::wstring programFiles;  // C:\Program Files

  static WindowsFolders of(const OsProfile& profile);
};

// Thread-safe. Lifecycle (called by Machine only): reset() maps C: to a new
// temporary host folder (the previous one is removed, and so is the last one
// when the namespace ends, but never by a forked child; one left by a process
// that was killed goes with the first reset of a later one) and unmounts every
// other letter; attach(folder) maps C: to <folder>/drives/C instead. Either
// way C: holds the profile's Windows folders and the program folder, and
// "\\.\C:" opens as a fixed volume without data I/O (write access only for an
// administrator profile). The current directory starts as the program's folder.
class FileNamespace {
 public:
  static constexpr std::wstring_view kDefaultProgramPath = L"C:\\Program Files\\qbinstaller\\qbinstaller.exe";

  FileNamespace();
  ~FileNamespace();
  FileNamespace(const FileNamespace&) = delete;
  FileNamespace& operator=(const FileNamespace&) = delete;

  void reset(const OsProfile& profile);
  bool attach(const std::filesystem::path& folder);

  // Volumes. mount() fails when the letter is taken or not A to Z.
  bool mount(WCHAR letter, std::shared_ptr<FileSystem> volume, UINT driveType);
  bool unmount(WCHAR letter);
  std::shared_ptr<FileSystem> volume(WCHAR letter) const;
  // DRIVE_NO_ROOT_DIR when nothing is mounted there.
  UINT driveType(WCHAR letter) const;
  // A network drive of the user's session at a letter: the letter reports
  // DRIVE_REMOTE and reaches no volume (network paths are not served), and a
  // volume mounted there stays hidden under it. False for a letter not A to Z.
  bool mapNetworkDrive(WCHAR letter);
  bool unmapNetworkDrive(WCHAR letter);
  // Bit n: letter 'A' + n is mounted.
  DWORD logicalDrives() const;

  // GetFullPathNameW: the full form of `path`, without looking at files.
  // ERROR_PATH_NOT_FOUND for an empty path, ERROR_FILENAME_EXCED_RANGE beyond
  // 32767 characters.
  DWORD fullPath(std::wstring_view path, std::wstring& full) const;
  // The file or device that `path` names, with the limits of the file calls:
  // a full path of MAX_PATH or more without "\\?\" is ERROR_PATH_NOT_FOUND,
  // as are network paths and unmounted letters; a bad component is
  // ERROR_INVALID_NAME (the last may hold * and ? when `wildcards`).
  DWORD resolve(std::wstring_view path, ResolvedPath& resolved, bool wildcards = false) const;
  // The host path of a file on a host-folder volume, for code that writes
  // host files itself (log files). Empty for other paths.
  std::optional<std::filesystem::path> hostPath(std::wstring_view path) const;

  // The virtual current directory (full path, no trailing backslash but on a
  // root). It starts as the program's folder.
  std::wstring currentDirectory() const;
  void setCurrentDirectory(std::wstring full);

  WindowsFolders folders() const;
  // The running program (GetModuleFileNameW(NULL)). Setting it makes its
  // folder and an empty file of its name when missing, and makes that folder
  // the current directory; false when the path names no file on a mounted
  // volume.
  std::wstring programPath() const;
  bool setProgramPath(std::wstring_view path);
  // The program's path as its parent named it, on a volume this process
  // does not have (a child started from a simulated volume): no file is made
  // and the current directory stays. False for a path that is not full.
  bool nameProgram(std::wstring_view full);

  DeviceNamespace& devices() { return m_devices; }

  // The host folder of the current C: mapping.
  std::filesystem::path driveFolder() const;

 private:
  void mapSystemDrive(const std::filesystem::path& host);
  // Creates an empty file (and its folders) when missing.
  bool ensureFile(std::wstring_view path);
  void removeTemporaryFolder();

  mutable std::mutex m_mutex;
  struct Mount {
    std::shared_ptr<FileSystem> volume;
    UINT driveType = DRIVE_NO_ROOT_DIR;
  };
  std::array<Mount, 26> m_mounts;
  std::array<bool, 26> m_network{};
  WindowsFolders m_folders;
  std::wstring m_currentDirectory;
  std::wstring m_programPath;
  std::filesystem::path m_driveFolder;
  std::unique_ptr<TemporaryDrive> m_temporaryDrive;
  DeviceNamespace m_devices;
};

}  // namespace platform
