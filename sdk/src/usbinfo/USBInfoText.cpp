/*
 * Picks the identity of a USB drive out of device path and instance id strings. ParseStoragePath
 * uses most of the rest: it cuts the marked fields with extractField, then walks backwards from
 * the last brace to the LUN, which ParseLun reads, and to the serial number. Searches run on
 * upper-cased text, while a result that must keep its case is cut from the original at the same
 * positions, so both texts must have the same length.
 */
#include "usbinfo/USBInfoText.h"

#include <cwctype>

#include "usbinfo/USBInfo.h"

namespace vorn {

namespace {
constexpr unsigned long LUN_LIMIT = 254;
constexpr std::size_t DIGITS_LIMIT = 8;
}  // namespace

bool extractField(const std::wstring& text, const std::wstring& prefix, const std::wstring& terminator,
                  std::wstring& field) {
  const std::size_t start = text.find(prefix);
  if (start == std::wstring::npos) return false;
  const std::size_t from = start + prefix.size();
  const std::size_t end = terminator.empty() ? std::wstring::npos : text.find(terminator, from);
  field = text.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from);
  return true;
}

std::vector<std::wstring> SplitText(const std::wstring& text, const std::wstring& delimiters) {
  std::vector<std::wstring> pieces;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find_first_of(delimiters, from);
    const std::size_t stop = end == std::wstring::npos ? text.size() : end;
    if (stop > from) pieces.push_back(text.substr(from, stop - from));
    from = stop + 1;
  }
  return pieces;
}

std::wstring UpperText(const std::wstring& text) {
  std::wstring upper = text;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return upper;
}

BYTE ParseLun(const std::wstring& text) {
  unsigned long value = 0;
  std::size_t digits = 0;
  for (; digits < text.size() && text[digits] >= L'0' && text[digits] <= L'9'; ++digits) {
    // A ninth digit makes the number unknown, even after leading zeros. Eight digits reach
    // 99999999 at most, which cannot wrap an unsigned long.
    if (digits == DIGITS_LIMIT) return CUSBInfo::LUN_UNKNOWN;
    value = value * 10 + static_cast<unsigned long>(text[digits] - L'0');
  }
  if (digits == 0 || value > LUN_LIMIT) return CUSBInfo::LUN_UNKNOWN;
  return static_cast<BYTE>(value);
}

LONG ParseHexId(const std::wstring& text) {
  LONG value = 0;
  std::size_t digits = 0;
  // Four digits at most keep the result within 0xFFFF, apart from the -1 for no digits: "1a2B5"
  // gives 0x1A2B, which is 6699.
  for (; digits < text.size() && digits < 4 && std::iswxdigit(static_cast<wint_t>(text[digits])); ++digits) {
    const wchar_t c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(text[digits])));
    value = value * 16 + (c <= L'9' ? c - L'0' : c - L'A' + 10);
  }
  return digits == 0 ? -1 : value;
}

void ParseStoragePath(const std::wstring& original, const std::wstring& upper, CUSBInfo& info) {
  if (!extractField(upper, L"VEN_", L"&", info.vendor) || !extractField(upper, L"PROD_", L"&", info.product) ||
      !extractField(upper, L"REV_", L"#", info.revision))
    return;
  // For a tail of "#Ab12&0#{...}" the steps find the brace, the "#" before it, the "&" before
  // that, and then the "#" in front of the serial number: LUN 0, serial "Ab12". The checks for
  // position 0 keep each "- 1" from wrapping round. Fields set before an early return stay set.
  const std::size_t brace = upper.rfind(L'{');
  if (brace == std::wstring::npos || brace == 0) return;
  const std::size_t hash = upper.rfind(L'#', brace - 1);
  if (hash == std::wstring::npos || hash == 0) return;
  const std::size_t amp = upper.rfind(L'&', hash - 1);
  if (amp == std::wstring::npos || amp == 0) return;
  if (hash > amp + 1) info.lun = ParseLun(upper.substr(amp + 1, hash - amp - 1));
  const std::size_t before = upper.find_last_of(L"&#", amp - 1);
  if (before == std::wstring::npos) return;
  info.serialNumber = original.substr(before + 1, amp - before - 1);
}

std::wstring SerialInCaseOf(const std::wstring& instanceId, const std::wstring& serial) {
  if (serial.empty()) return serial;
  const std::wstring upperId = UpperText(instanceId);
  const std::wstring upperSerial = UpperText(serial);
  // A hit with the wrong neighbours may lie inside a longer id, so the search resumes one
  // character further on.
  for (std::size_t at = upperId.find(upperSerial); at != std::wstring::npos; at = upperId.find(upperSerial, at + 1)) {
    const std::size_t end = at + serial.size();
    if (at > 0 && (upperId[at - 1] == L'\\' || upperId[at - 1] == L'#') && end < upperId.size() &&
        upperId[end] == L'&')
      return instanceId.substr(at, serial.size());
  }
  return serial;
}

}  // namespace vorn
