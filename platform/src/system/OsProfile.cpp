/*
 * Describes the Windows version and settings that the machine presents. Factory functions build
 * profiles for particular releases from two shared starting points, one for the NT line and one
 * for the 9x line, and fields they leave alone keep their defaults. A profile can be written to a
 * text file and read back, with reading tolerant of absent or malformed entries. The key names in
 * the writer and the reader must match, or a setting is silently lost between runs.
 */
#include "platform/OsProfile.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace platform {
namespace {

OsProfile nt(DWORD major, DWORD minor, DWORD build, int servicePack) {
  OsProfile p;
  p.majorVersion = major;
  p.minorVersion = minor;
  p.buildNumber = build;
  p.platformId = 2;
  p.servicePackMajor = static_cast<WORD>(servicePack);
  p.servicePackMinor = 0;
  // Service pack 3 gives "Service Pack 3"; zero gives empty text.
  p.csdVersion = servicePack > 0 ? L"Service Pack " + std::to_wstring(servicePack) : L"";
  return p;
}

// Common base of the 9x releases: the major version is 4 throughout, and minor tells them apart,
// 10 for Windows 98 and 90 for Me.
OsProfile nineX(DWORD minor, DWORD build, std::wstring csd) {
  OsProfile p;
  p.majorVersion = 4;
  p.minorVersion = minor;
  p.buildNumber = build;
  p.platformId = 1;  // VER_PLATFORM_WIN32_WINDOWS
  p.csdVersion = std::move(csd);
  p.servicePackMajor = 0;
  p.suiteMask = 0;
  p.extendedVersionFails = true;
  p.systemFileRevision = 0;
  return p;
}

// Profile files are ASCII key=value lines; wide values are kept to ASCII.
std::string narrow(const std::wstring& w) {
  std::string s;
  // Anything outside printable ASCII becomes '?'. That includes line breaks, which would otherwise
  // split the value over two lines of the file.
  for (wchar_t c : w) s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return s;
}

// Widens byte by byte, which is enough for the ASCII that narrow() writes.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

OsProfile OsProfile::windows98(bool secondEdition) {
  return nineX(10, secondEdition ? 2222 : 1998, secondEdition ? L" A " : L" ");
}
OsProfile OsProfile::windowsMe() { return nineX(90, 3000, L" "); }
OsProfile OsProfile::windowsNT4() {
  OsProfile p = nt(4, 0, 1381, 6);
  p.systemFileRevision = 0;
  return p;
}
OsProfile OsProfile::windows2000(int servicePack) {
  // Indexed by service pack number: windows2000(4) gets 6891.
  static constexpr WORD kRevisions[] = {1, 1620, 2951, 5652, 6891};
  OsProfile p = nt(5, 0, 2195, servicePack);
  // Clamping keeps the index inside the table; the service pack fields still hold the number as
  // passed.
  p.systemFileRevision = kRevisions[std::clamp(servicePack, 0, 4)];
  return p;
}
OsProfile OsProfile::windowsXP(int servicePack) {
  static constexpr WORD kRevisions[] = {0, 1106, 2180, 5512};
  OsProfile p = nt(5, 1, 2600, servicePack);
  // Service pack 2 selects 2180; numbers above 3 use the last entry, 5512.
  p.systemFileRevision = kRevisions[std::clamp(servicePack, 0, 3)];
  return p;
}
OsProfile OsProfile::windowsServer2003() {
  OsProfile p = nt(5, 2, 3790, 2);
  p.systemFileRevision = 3959;
  return p;
}
OsProfile OsProfile::windowsVista() {
  OsProfile p = nt(6, 0, 6002, 2);
  p.systemFileRevision = 18005;
  return p;
}

// Replaces the whole file. Flags are written as 0 or 1, which load() reads as numbers, and
// productType is cast so that it prints as a number even if its type is a character type.
bool OsProfile::save(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::trunc);
  if (!out) return false;
  out << "majorVersion=" << majorVersion << "\n"
      << "minorVersion=" << minorVersion << "\n"
      << "buildNumber=" << buildNumber << "\n"
      << "platformId=" << platformId << "\n"
      << "csdVersion=" << narrow(csdVersion) << "\n"
      << "servicePackMajor=" << servicePackMajor << "\n"
      << "servicePackMinor=" << servicePackMinor << "\n"
      << "suiteMask=" << suiteMask << "\n"
      << "productType=" << static_cast<unsigned>(productType) << "\n"
      << "extendedVersionFails=" << extendedVersionFails << "\n"
      << "versionQueryFails=" << versionQueryFails << "\n"
      << "administrator=" << administrator << "\n"
      << "ibmLaptop=" << ibmLaptop << "\n"
      << "mountedDevicesAdminOnly=" << mountedDevicesAdminOnly << "\n"
      << "wow64=" << wow64 << "\n"
      << "ansiCodePage=" << ansiCodePage << "\n"
      << "userLanguage=" << userLanguage << "\n"
      << "systemLanguage=" << systemLanguage << "\n"
      << "systemFileRevision=" << systemFileRevision << "\n"
      << "screenDpi=" << screenDpi << "\n"
      << "internetConnected=" << internetConnected << "\n";
  return static_cast<bool>(out);
}

// Returns false only if the file cannot be opened. Fields without a usable entry keep the value
// they had before the call.
bool OsProfile::load(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return false;
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 4096) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so a value may contain more of them. Spaces are kept, which
    // preserves a csdVersion such as " A ". If a key is repeated, the last line wins.
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Parses a decimal number and converts it to the field's own type: for a bool, 0 is false and
  // other values are true. stoul throws on text without a leading number or on overflow, and the
  // field then stays unchanged.
  auto number = [&](const char* key, auto& field) {
    auto it = values.find(key);
    if (it == values.end()) return;
    try {
      field = static_cast<std::remove_reference_t<decltype(field)>>(std::stoul(it->second));
    } catch (...) {
    }
  };
  number("majorVersion", majorVersion);
  number("minorVersion", minorVersion);
  number("buildNumber", buildNumber);
  number("platformId", platformId);
  // Text beyond 127 characters is dropped.
  if (auto it = values.find("csdVersion"); it != values.end()) csdVersion = widen(it->second.substr(0, 127));
  number("servicePackMajor", servicePackMajor);
  number("servicePackMinor", servicePackMinor);
  number("suiteMask", suiteMask);
  number("productType", productType);
  number("extendedVersionFails", extendedVersionFails);
  number("versionQueryFails", versionQueryFails);
  number("administrator", administrator);
  number("ibmLaptop", ibmLaptop);
  number("mountedDevicesAdminOnly", mountedDevicesAdminOnly);
  number("wow64", wow64);
  number("ansiCodePage", ansiCodePage);
  number("userLanguage", userLanguage);
  number("systemLanguage", systemLanguage);
  number("systemFileRevision", systemFileRevision);
  number("screenDpi", screenDpi);
  number("internetConnected", internetConnected);
  // An out-of-range value is replaced, not clamped: 600 becomes 96, while 48 and 480 are kept.
  if (screenDpi < 48 || screenDpi > 480) screenDpi = 96;
  return true;
}

std::wstring OsProfile::describe() const {
  // std::hex stays in force once set, so it covers both languages, and 1033 prints as 0x409. A
  // decimal field added after them would need std::dec.
  std::wostringstream out;
  out << L"Windows version: " << majorVersion << L"." << minorVersion << L"." << buildNumber
      << L" (platform id " << platformId << L")\n"
      << L"Service pack: \"" << csdVersion << L"\" (" << servicePackMajor << L"." << servicePackMinor << L")\n"
      << L"Administrator: " << (administrator ? L"yes" : L"no") << L"\n"
      << L"WOW64: " << (wow64 ? L"yes" : L"no") << L"\n"
      << L"IBM laptop: " << (ibmLaptop ? L"yes" : L"no") << L"\n"
      << L"MountedDevices for administrators only: " << (mountedDevicesAdminOnly ? L"yes" : L"no") << L"\n"
      << L"ANSI code page: " << ansiCodePage << L"\n"
      << L"User language: 0x" << std::hex << userLanguage << L"\n"
      << L"System language: 0x" << systemLanguage << L"\n";
  return out.str();
}

}  // namespace platform
