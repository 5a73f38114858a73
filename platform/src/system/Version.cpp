// The OS profile's answers: Windows version, languages, file version resources.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/CaseFold.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "platform/ModuleTable.h"
#include "win/Errors.h"
#include "win/Files.h"
#include "win/Version.h"

namespace {

// The reference is into the shared Machine instance, so each call here sees the profile as it
// stands at that moment.
const platform::OsProfile& profile() { return platform::Machine::instance().profile(); }

// Lets a failing path set the last error and return in one statement. Callers name T explicitly,
// so that FALSE or 0 becomes exactly the type they return.
template <class T>
T fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

// A template because OSVERSIONINFOW and OSVERSIONINFOEXW share these field names without being
// related types. The caller's size field is left alone. Outside the NT platform, version 4.10 with
// build 2222 gives the build number 0x040A08AE: 4, then 10, then 0x08AE.
template <class Info>
void fillVersion(Info& info, const platform::OsProfile& p) {
  info.dwMajorVersion = p.majorVersion;
  info.dwMinorVersion = p.minorVersion;
  // The 9x family keeps major and minor in the build number's high word.
  info.dwBuildNumber = p.platformId == VER_PLATFORM_WIN32_NT
                           ? p.buildNumber
                           : (p.majorVersion << 24) | ((p.minorVersion & 0xFF) << 16) | (p.buildNumber & 0xFFFF);
  info.dwPlatformId = p.platformId;
  // Clearing the whole array first terminates the text whatever its length and leaves nothing of
  // the caller's old contents behind it. The copy below stops one element short for the same
  // reason.
  std::fill(std::begin(info.szCSDVersion), std::end(info.szCSDVersion), L'\0');
  const std::size_t n = std::min(p.csdVersion.size(), std::size(info.szCSDVersion) - 1);
  std::copy_n(p.csdVersion.begin(), n, info.szCSDVersion);
}

// The version information block that GetFileVersionInfoW hands out:
// a header with the fixed information, then one entry per string:
// {key length, value length, key, 0, value, 0}, lengths in WCHARs and keys
// the full sub-block path ("\StringFileInfo\040904b0\FileVersion").
constexpr DWORD kBlockMagic = 0x52564251;
// Stands at the very start of the block. The fixed information is stored in its final form because
// VerQueryValueW returns a pointer to it inside the caller's buffer.
struct BlockHeader {
  DWORD magic;
  DWORD size;  // bytes of the block that are valid
  VS_FIXEDFILEINFO fixed;
};
// Neither count includes the terminator that follows its text, so a reader has to add one for
// each.
struct EntryHeader {
  DWORD keyChars;
  DWORD valueChars;
};
// Headers and texts all take whole WCHARs, so each key and value starts at a multiple of WCHAR
// from the start of the block. VerQueryValueW relies on that when it points straight into the
// block.
static_assert(sizeof(BlockHeader) % sizeof(WCHAR) == 0 && sizeof(EntryHeader) % sizeof(WCHAR) == 0);

// The four parts run from major to revision: {6, 1, 7601, 17514} gives 0x00060001 here and
// 0x1DB1446A from versionLS.
DWORD versionMS(const std::array<WORD, 4>& v) { return static_cast<DWORD>(v[0]) << 16 | v[1]; }
DWORD versionLS(const std::array<WORD, 4>& v) { return static_cast<DWORD>(v[2]) << 16 | v[3]; }

void appendBytes(std::vector<BYTE>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const BYTE*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// The stored terminator is what lets VerQueryValueW hand out a value as an ordinary C string
// without copying it.
void appendText(std::vector<BYTE>& out, std::wstring_view text) {
  appendBytes(out, text.data(), text.size() * sizeof(WCHAR));
  const WCHAR terminator = 0;
  appendBytes(out, &terminator, sizeof terminator);
}

// The result depends on the resource alone, so the size query and the later fetch agree as long as
// the resource stays the same. The key "\StringFileInfo\040904b0\FileVersion" has 36 characters;
// with the value "1.0" its entry is an EntryHeader and 37 + 4 = 41 WCHARs.
std::vector<BYTE> buildBlock(const platform::FileVersionResource& r) {
  BlockHeader header{};
  header.magic = kBlockMagic;
  header.fixed = VS_FIXEDFILEINFO{VS_FFI_SIGNATURE,        VS_FFI_STRUCVERSION,    versionMS(r.fileVersion),
                                  versionLS(r.fileVersion), versionMS(r.productVersion), versionLS(r.productVersion),
                                  VS_FFI_FILEFLAGSMASK,     0,                      VOS_NT_WINDOWS32,
                                  r.fileType,               0,                      0,
                                  0};
  // Room for the header comes first, and the header is copied in at the end, because its size
  // field is known only once all strings are appended.
  std::vector<BYTE> block(sizeof header);
  for (const auto& s : r.strings) {
    const std::wstring key = L"\\StringFileInfo\\" + s.block + L"\\" + s.name;
    const EntryHeader entry{static_cast<DWORD>(key.size()), static_cast<DWORD>(s.value.size())};
    appendBytes(block, &entry, sizeof entry);
    appendText(block, key);
    appendText(block, s.value);
  }
  header.size = static_cast<DWORD>(block.size());
  std::memcpy(block.data(), &header, sizeof header);
  return block;
}

// The resource of an existing file, or the error that GetFileVersionInfo* report.
std::optional<platform::FileVersionResource> resourceOf(LPCWSTR path, DWORD& error) {
  if (!path) {
    error = ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  // Only a missing directory keeps its own error code; any other failure is reported as a missing
  // file.
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
    error = GetLastError() == ERROR_PATH_NOT_FOUND ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    return std::nullopt;
  }
  // With no buffer the call returns the size needed, terminator included; with one it returns the
  // length without it. For "C:\a.dll" that is 9 and then 8, so a second result that is not below
  // the size means the path did not fit.
  std::wstring full(GetFullPathNameW(path, 0, nullptr, nullptr), L'\0');
  if (full.empty() || GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr) >= full.size()) {
    error = ERROR_FILE_NOT_FOUND;
    return std::nullopt;
  }
  // Drops the terminator's element, which would otherwise count as part of the path and defeat the
  // comparisons below.
  full.resize(std::wcslen(full.c_str()));
  auto& machine = platform::Machine::instance();
  // A resource registered for the path takes precedence over the one in the program's own
  // resources.
  auto resource = machine.modules().versions().find(full);
  // The program's own comes from its resources.
  if (!resource && platform::foldCase(full) == platform::foldCase(machine.files().programPath()))
    if (auto table = machine.modules().resources(nullptr)) resource = table->version();
  if (!resource) error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  return resource;
}

// Empty until the thread calls SetThreadLocale; until then GetThreadLocale follows the profile's
// user language.
thread_local std::optional<LCID> t_threadLocale;

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  if (!lpVersionInformation) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  DWORD size;
  // The caller states which structure it passed in the leading size field, so that field is read
  // before the rest is touched. Only the two exact sizes are accepted.
  std::memcpy(&size, lpVersionInformation, sizeof size);
  const bool extended = size == sizeof(OSVERSIONINFOEXW);
  if (!extended && size != sizeof(OSVERSIONINFOW)) return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
  const auto& p = profile();
  // The profile can refuse every query or just the extended one. In the second case a caller that
  // retries with the plain OSVERSIONINFOW succeeds.
  if (p.versionQueryFails || (extended && p.extendedVersionFails)) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  if (!extended) {
    fillVersion(*lpVersionInformation, p);
    return TRUE;
  }
  auto& ex = *reinterpret_cast<LPOSVERSIONINFOEXW>(lpVersionInformation);
  fillVersion(ex, p);
  ex.wServicePackMajor = p.servicePackMajor;
  ex.wServicePackMinor = p.servicePackMinor;
  ex.wSuiteMask = p.suiteMask;
  ex.wProductType = p.productType;
  ex.wReserved = 0;
  return TRUE;
}

// Major is in the low byte, minor in the next, the build in the high word: 5.1 build 2600 gives
// 0x0A280105. The top bit marks a platform other than NT, which gets no build number, and the
// 0x7FFF mask keeps that bit clear on NT.
DWORD GetVersion() {
  const auto& p = profile();
  const DWORD version = (p.majorVersion & 0xFF) | (p.minorVersion & 0xFF) << 8;
  if (p.platformId != VER_PLATFORM_WIN32_NT) return version | 0x80000000u;
  return version | (p.buildNumber & 0x7FFF) << 16;
}

LANGID GetSystemDefaultLangID() { return profile().systemLanguage; }
LANGID GetUserDefaultLangID() { return profile().userLanguage; }
LANGID GetUserDefaultUILanguage() { return profile().userLanguage; }

LCID GetThreadLocale() { return t_threadLocale.value_or(profile().userLanguage); }

BOOL SetThreadLocale(LCID Locale) {
  if (Locale == 0) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  t_threadLocale = Locale;
  return TRUE;
}

// Builds the whole block just to measure it. The handle is zeroed before anything can fail.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  DWORD error = ERROR_SUCCESS;
  const auto resource = resourceOf(lptstrFilename, error);
  if (!resource) return fail<DWORD>(error, 0);
  return static_cast<DWORD>(buildBlock(*resource).size());
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  DWORD error = ERROR_SUCCESS;
  const auto resource = resourceOf(lptstrFilename, error);
  if (!resource) return fail<BOOL>(error, FALSE);
  // A shorter buffer could not hold the header, which is patched below and read whole by
  // VerQueryValueW.
  if (dwLen < sizeof(BlockHeader)) return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
  const auto block = buildBlock(*resource);
  const auto size = static_cast<DWORD>(std::min<std::size_t>(dwLen, block.size()));
  std::memcpy(lpData, block.data(), size);
  // A buffer shorter than the block gets a truncated copy and still succeeds. Its size field must
  // then give the bytes really copied, or VerQueryValueW would walk past the end of the buffer.
  std::memcpy(static_cast<BYTE*>(lpData) + offsetof(BlockHeader, size), &size, sizeof size);
  return TRUE;
}

// The returned pointer leads into pBlock and lasts only as long as the caller keeps that buffer.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  const auto* base = static_cast<const BYTE*>(pBlock);
  BlockHeader header;
  std::memcpy(&header, base, sizeof header);
  if (header.magic != kBlockMagic || header.size < sizeof header) return fail<BOOL>(ERROR_INVALID_DATA, FALSE);
  const std::wstring_view sub(lpSubBlock);
  if (sub.empty() || sub == L"\\") {
    *lplpBuffer = const_cast<BYTE*>(base + offsetof(BlockHeader, fixed));
    *puLen = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  std::size_t pos = sizeof header;
  // The subtraction cannot wrap: pos starts no higher than header.size and advances only by
  // lengths that were checked against the remainder.
  while (header.size - pos >= sizeof(EntryHeader)) {
    EntryHeader entry;
    std::memcpy(&entry, base + pos, sizeof entry);
    // Computed in 64 bits so that very large character counts cannot wrap round to a small length.
    const std::uint64_t length =
        sizeof entry + (std::uint64_t{entry.keyChars} + 1 + std::uint64_t{entry.valueChars} + 1) * sizeof(WCHAR);
    // An entry cut off by truncation ends the search, and its string is reported as not found.
    if (length > header.size - pos) break;
    const auto* key = reinterpret_cast<const WCHAR*>(base + pos + sizeof entry);
    if (platform::equalsIgnoreCase(std::wstring_view(key, entry.keyChars), sub)) {
      *lplpBuffer = const_cast<WCHAR*>(key + entry.keyChars + 1);
      *puLen = entry.valueChars + 1;
      return TRUE;
    }
    pos += static_cast<std::size_t>(length);
  }
  return fail<BOOL>(ERROR_RESOURCE_TYPE_NOT_FOUND, FALSE);
}
