/*
 * Selects one driver entry from the registry and finds the version of the driver file it names.
 * The constructor reads each class subkey in full, filters by vendor through
 * ParseMatchingDeviceId() and keeps the best entry in m_record. getDriverVersion() later builds a
 * file path from that record, without going back to the registry.
 */
#include "transport/DriverWin98.h"

#include <optional>
#include <string_view>

#include "logger/Log.h"
#include "os/FileVersionInfo.h"
#include "transport/RegistryValues.h"

namespace vorn {
namespace {

constexpr const wchar_t* USB_CLASS_KEY = L"System\\CurrentControlSet\\Services\\Class\\USB\\";

constexpr const wchar_t* FIELD_NAMES[CDriverWin98::FIELD_COUNT] = {
    L"MatchingDeviceId", L"InfSection", L"InfPath",    L"EnumName",     L"DriverDesc",
    L"DriverDate",       L"DevLoader",  L"NTMPDriver", L"ProviderName",
};

// Up to eight hex digits from `pos`; advances past them. None: nullopt.
std::optional<DWORD> parseHex(std::wstring_view text, std::size_t& pos) {
  DWORD value = 0;
  const std::size_t start = pos;
  // Eight digits fill a DWORD, so the limit keeps the shift from losing high bits. A ninth digit
  // stays unread and makes the caller's check for "&PID_" fail after a vendor id.
  for (; pos < text.size() && pos - start < 8; ++pos) {
    const wchar_t c = text[pos];
    DWORD digit;
    if (c >= L'0' && c <= L'9') digit = static_cast<DWORD>(c - L'0');
    else if (c >= L'A' && c <= L'F') digit = static_cast<DWORD>(c - L'A' + 10);
    else if (c >= L'a' && c <= L'f') digit = static_cast<DWORD>(c - L'a' + 10);
    else break;
    value = value << 4 | digit;
  }
  if (pos == start) return std::nullopt;
  return value;
}

}  // namespace

bool ParseMatchingDeviceId(const std::wstring& text, DWORD& vendorId, DWORD& productId) {
  constexpr std::wstring_view VENDOR_PREFIX = L"USB\\VID_";
  constexpr std::wstring_view PRODUCT_PREFIX = L"&PID_";
  const std::wstring_view view(text);
  if (!view.starts_with(VENDOR_PREFIX)) return false;
  std::size_t pos = VENDOR_PREFIX.size();
  const auto vendor = parseHex(view, pos);
  // For "USB\VID_1F&PID_2" the vendor is 0x1F and pos stands on "&". pos never passes the end of
  // the text, so substr() cannot throw.
  if (!vendor || view.substr(pos, PRODUCT_PREFIX.size()) != PRODUCT_PREFIX) return false;
  pos += PRODUCT_PREFIX.size();
  const auto product = parseHex(view, pos);
  if (!product) return false;
  // The outputs are written only once both numbers are parsed, so a false result leaves the
  // caller's values unchanged.
  vendorId = *vendor;
  productId = *product;
  return true;
}

CDriverWin98::CDriverWin98(DWORD vendorId) : m_vendorId(vendorId) {
  m_record[MATCHING_DEVICE_ID] = L"USB\\VID_0&PID_0";
  DWORD keptVendor = 0;
  DWORD keptProduct = 0;
  for (const std::wstring& subkey : ListRegistrySubkeys(HKEY_LOCAL_MACHINE, USB_CLASS_KEY, MAX_TEXT_LENGTH)) {
    const std::wstring path = USB_CLASS_KEY + subkey;
    std::array<std::wstring, FIELD_COUNT> entry;
    bool usable = true;
    // The first missing value stops the reading, and the partly filled entry is discarded below.
    for (std::size_t i = 0; i < FIELD_COUNT && usable; ++i) {
      auto text = ReadRegistryText(HKEY_LOCAL_MACHINE, path.c_str(), FIELD_NAMES[i], MAX_TEXT_LENGTH);
      usable = text.has_value();
      if (usable) entry[i] = std::move(*text);
    }
    DWORD nThisVID = 0;
    DWORD product = 0;
    if (!usable || !ParseMatchingDeviceId(entry[MATCHING_DEVICE_ID], nThisVID, product) || nThisVID != m_vendorId) {
      continue;
    }
    const DWORD nOtherVID = keptVendor;
    // This holds for each entry that gets here: nThisVID equals m_vendorId, and keptVendor is
    // either 0 or the same id from an earlier round.
    kav_assert(nThisVID == nOtherVID || nThisVID == 0 || nOtherVID == 0);
    // Equal ids pass, so products 0x10, 0x20, 0x20 leave the third entry in the record. Starting
    // from 0 also lets a first entry with product 0 in.
    if (product < keptProduct) continue;
    m_record = std::move(entry);
    keptVendor = nThisVID;
    keptProduct = product;
  }
}

std::wstring CDriverWin98::getDriverVersion() const {
  WCHAR system[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
  // GetSystemDirectoryW returns 0 on failure and the needed size when the buffer is too small, so
  // in both cases there is no path to use.
  if (length == 0 || length > MAX_PATH) {
    kav_assert(false);
    return {};
  }
  return CFileVersionInfo::getVersionText(std::wstring(system, length) + L"\\" + m_record[NTMP_DRIVER]);
}

}  // namespace vorn
