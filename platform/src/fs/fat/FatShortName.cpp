#include "fs/fat/FatShortName.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/CaseFold.h"
#include "win/CodePages.h"

namespace platform {
namespace {

constexpr std::size_t kBaseBytes = 8;
constexpr std::size_t kExtensionBytes = 3;
constexpr unsigned kNumberedTails = 4;

// One UTF-16 unit in the OEM code page; empty when the code page lacks it.
std::string toOem(wchar_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return {};
  char out[4];
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_OEMCP, 0, &c, 1, out, sizeof out, nullptr, &lossy);
  if (n <= 0 || lossy) return {};
  return std::string(out, static_cast<std::size_t>(n));
}

std::wstring fromOem(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int n = static_cast<int>(bytes.size());
  std::wstring out(bytes.size(), L'\0');
  const int got = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), n, out.data(), n);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

// Characters a short name may hold as they are; bytes from 0x80 are the
// code page's own.
bool isShortNameCharacter(const std::string& oem) {
  if (oem.size() != 1) return !oem.empty();
  const auto b = static_cast<unsigned char>(oem[0]);
  if (b >= 0x80 || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(b)) != std::string_view::npos;
}

std::string joined(const std::vector<std::string>& characters, std::size_t limit) {
  std::string out;
  for (const auto& c : characters) {
    if (out.size() + c.size() > limit) break;
    out += c;
  }
  return out;
}

// How a part of a name is cased: lower case can be kept in the flags only
// when every cased character is ASCII and the part is all one case.
struct PartCase {
  bool lower = false;
  bool mixed = false;
};

PartCase caseOf(std::wstring_view part) {
  bool lower = false, upper = false, foreignLower = false;
  for (wchar_t c : part) {
    const wchar_t folded = foldCase(c);
    if (folded != c) {
      lower = true;
      if (c >= 0x80) foreignLower = true;
    } else if ((c >= L'A' && c <= L'Z') || c >= 0x80) {
      upper = true;  // or caseless: either way not lower
    }
  }
  return PartCase{lower && !upper, (lower && upper) || foreignLower};
}

// The name as a short name without loss, when it is one.
std::optional<FatShortName::Choice> exactFit(std::wstring_view name) {
  const std::size_t dot = name.find(L'.');
  if (dot != std::wstring_view::npos && name.find(L'.', dot + 1) != std::wstring_view::npos) return std::nullopt;
  const std::wstring_view base = name.substr(0, dot);
  const std::wstring_view extension = dot == std::wstring_view::npos ? std::wstring_view() : name.substr(dot + 1);
  if (base.empty() || (dot != std::wstring_view::npos && extension.empty())) return std::nullopt;
  auto convert = [](std::wstring_view part, std::size_t limit, std::string& out) {
    for (wchar_t c : part) {
      const std::string oem = toOem(foldCase(c));
      if (!isShortNameCharacter(oem)) return false;
      out += oem;
    }
    return out.size() <= limit;
  };
  std::string baseBytes, extensionBytes;
  if (!convert(base, kBaseBytes, baseBytes) || !convert(extension, kExtensionBytes, extensionBytes))
    return std::nullopt;
  const PartCase baseCase = caseOf(base), extensionCase = caseOf(extension);
  FatShortName::Choice choice{FatShortName::of(baseBytes, extensionBytes)};
  choice.needsLongName = baseCase.mixed || extensionCase.mixed;
  if (!choice.needsLongName) {
    if (baseCase.lower) choice.caseFlags |= FatShortName::kLowerBase;
    if (extensionCase.lower) choice.caseFlags |= FatShortName::kLowerExtension;
  }
  return choice;
}

// The basis of a numbered short name: upper case, without spaces and
// leading dots, the base before the last dot and the extension after it, each
// character the code page lacks or a short name may not hold as '_'.
struct Basis {
  std::vector<std::string> base;  // OEM bytes of each character, at most 8 bytes
  std::string extension;
};

Basis basisOf(std::wstring_view name) {
  Basis basis;
  std::wstring stripped;
  for (wchar_t c : name) {
    if (c == L' ' || (c == L'.' && stripped.empty())) continue;
    stripped += c;
  }
  const std::size_t lastDot = stripped.rfind(L'.');
  const std::wstring_view all(stripped);
  const std::wstring_view base = all.substr(0, lastDot);
  const std::wstring_view extension = lastDot == std::wstring::npos ? std::wstring_view() : all.substr(lastDot + 1);
  std::size_t baseBytes = 0;
  bool full = false;
  for (wchar_t c : base) {
    if (c == L'.') continue;
    std::string oem = toOem(foldCase(c));
    if (!isShortNameCharacter(oem)) oem.assign(1, '_');
    if (full || baseBytes + oem.size() > kBaseBytes) {
      full = true;
      continue;
    }
    baseBytes += oem.size();
    basis.base.push_back(std::move(oem));
  }
  for (wchar_t c : extension) {
    std::string oem = toOem(foldCase(c));
    if (!isShortNameCharacter(oem)) oem.assign(1, '_');
    if (basis.extension.size() + oem.size() > kExtensionBytes) break;
    basis.extension += oem;
  }
  if (basis.base.empty()) basis.base.push_back("_");
  return basis;
}

}  // namespace

FatShortName FatShortName::of(std::string_view base, std::string_view extension) {
  FatShortName name;
  std::copy_n(base.begin(), std::min(base.size(), kBaseBytes), name.m_bytes.begin());
  std::copy_n(extension.begin(), std::min(extension.size(), kExtensionBytes), name.m_bytes.begin() + kBaseBytes);
  // 0xE5 marks a free entry; a name starting with it stores 0x05.
  if (name.m_bytes[0] == 0xE5) name.m_bytes[0] = 0x05;
  return name;
}

std::wstring FatShortName::display(std::uint8_t caseFlags) const {
  auto part = [&](std::size_t from, std::size_t length, bool lower) {
    std::string bytes(m_bytes.begin() + from, m_bytes.begin() + from + length);
    while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
    if (from == 0 && !bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0x05) bytes[0] = '\xE5';
    std::wstring text = fromOem(bytes);
    if (lower)
      for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
  };
  std::wstring name = part(0, kBaseBytes, caseFlags & kLowerBase);
  const std::wstring extension = part(kBaseBytes, kExtensionBytes, caseFlags & kLowerExtension);
  if (!extension.empty()) name += L'.' + extension;
  return name;
}

std::wstring FatShortName::label() const {
  std::string bytes(m_bytes.begin(), m_bytes.end());
  while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  return fromOem(bytes);
}

std::uint8_t FatShortName::checksum() const {
  std::uint8_t sum = 0;
  for (std::uint8_t b : m_bytes) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
  return sum;
}

std::optional<FatShortName::Choice> FatShortName::choose(std::wstring_view name,
                                                         const std::function<bool(const FatShortName&)>& taken) {
  const auto exact = exactFit(name);
  if (exact && !taken(exact->name)) return exact;
  const Basis basis = basisOf(name);
  for (unsigned n = 1; n <= kNumberedTails; ++n) {
    const std::string tail = std::string(1, '~').append(std::to_string(n));
    const FatShortName candidate = of(joined(basis.base, kBaseBytes - tail.size()) + tail, basis.extension);
    if (!taken(candidate)) return Choice{candidate, 0, true};
  }
  // Then, as Windows does, two characters, four hex digits from the long
  // name and "~1"; a folder cannot hold names enough to take them all.
  std::uint16_t hash = 0;
  for (wchar_t c : name) hash = static_cast<std::uint16_t>(hash * 31 + static_cast<std::uint16_t>(c));
  const std::string head = joined(basis.base, 2);
  for (unsigned n = 0; n <= 0xFFFF; ++n) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>((hash + n) & 0xFFFF));
    const FatShortName candidate = of(head + digits + "~1", basis.extension);
    if (!taken(candidate)) return Choice{candidate, 0, true};
  }
  return std::nullopt;
}

}  // namespace platform
