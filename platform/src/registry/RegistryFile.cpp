/*
 * Turns the registry hives into line-based text and back. Writing walks each root depth first and
 * puts a key's values directly after its key line, before its subkeys. Reading mirrors this with
 * one piece of state, the current key: a key line sets it, or clears it on failure, and value
 * lines go into it, so the order of lines matters. Paths, names and data are written in
 * hexadecimal, which keeps spaces and line breaks out of the fields that the parser splits on.
 */
#include "registry/RegistryFile.h"

#include <array>
#include <cstring>

namespace platform {
namespace {

// The parser compares the whole first line with this, so changing it makes existing files
// unreadable.
constexpr std::string_view kHeader = "qbregistry 1";
// The position in this array is the index into RegistryHives::roots, so the order must match the
// RegistryRoot values; reordering it would load keys under another root.
constexpr std::array<std::string_view, kRegistryRootCount> kRootNames = {"HKCR", "HKCU", "HKLM", "HKU", "HKDD"};
constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, const BYTE* bytes, std::size_t size) {
  // The dash keeps an empty field visible; decodeHex() refuses a field with no characters at all.
  if (size == 0) {
    out += '-';
    return;
  }
  for (std::size_t i = 0; i < size; ++i) {
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 0xF];
  }
}

void appendUtf16Hex(std::string& out, std::wstring_view text) {
  std::string bytes;
  for (wchar_t c : text) {
    // The low byte goes first whatever the machine's byte order: 'A' (0x41) becomes "4100". Only
    // the low 16 bits are kept, which is why hasUnitText() checks value data beforehand.
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>((c >> 8) & 0xFF);
  }
  appendHex(out, reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
}

bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_LINK || type == REG_MULTI_SZ; }

// String data whose elements are all UTF-16 code units; other data is kept as bytes.
bool hasUnitText(const RegistryValue& value) {
  // String data with an odd tail, such as 3 bytes, can't be split into characters and is written
  // in the "b" form, which keeps it exact.
  if (!isStringType(value.type) || value.data.size() % sizeof(WCHAR) != 0) return false;
  for (std::size_t i = 0; i < value.data.size(); i += sizeof(WCHAR)) {
    WCHAR c;
    std::memcpy(&c, value.data.data() + i, sizeof c);
    // This can only be true where WCHAR is wider than 16 bits; there the "u" form would cut the
    // element short.
    if (static_cast<std::uint32_t>(c) > 0xFFFF) return false;
  }
  return true;
}

// Writes the key line even when the key has no values, so empty keys survive a round trip. A key A
// under HKLM with a REG_SZ value A holding "B" and its terminator gives "key HKLM 4100" and "value
// 1 4100 u 42000000".
void appendKey(std::string& out, std::string_view root, const std::wstring& path, const RegistryKey& key) {
  out += "key ";
  out += root;
  out += ' ';
  appendUtf16Hex(out, path);
  out += '\n';
  for (const auto& [name, value] : key.values()) {
    out += "value " + std::to_string(value.type) + ' ';
    appendUtf16Hex(out, name);
    if (hasUnitText(value)) {
      out += " u ";
      const auto* units = reinterpret_cast<const WCHAR*>(value.data.data());
      appendUtf16Hex(out, std::wstring_view(units, value.data.size() / sizeof(WCHAR)));
    } else {
      out += " b ";
      appendHex(out, value.data.data(), value.data.size());
    }
    out += '\n';
  }
  key.forEachSubkey([&](const RegistryKey& sub) {
    appendKey(out, root, path.empty() ? sub.name() : path + L'\\' + sub.name(), sub);
  });
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Nullopt for a malformed field or one that decodes to more than `maxBytes`.
std::optional<std::vector<BYTE>> decodeHex(std::string_view field, std::size_t maxBytes) {
  if (field == "-") return std::vector<BYTE>{};
  // The size limit is applied before the vector is allocated, so an oversized field costs no
  // memory.
  if (field.empty() || field.size() % 2 != 0 || field.size() / 2 > maxBytes) return std::nullopt;
  std::vector<BYTE> bytes(field.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int hi = hexDigit(field[2 * i]);
    const int lo = hexDigit(field[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<BYTE>(hi << 4 | lo);
  }
  return bytes;
}

std::optional<std::wstring> decodeUtf16Hex(std::string_view field, std::size_t maxChars) {
  auto bytes = decodeHex(field, maxChars * 2);
  // Hexadecimal pairs can still add up to half a character: "410042" is 3 bytes and is rejected.
  if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
  std::wstring text(bytes->size() / 2, L'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<wchar_t>((*bytes)[2 * i] | ((*bytes)[2 * i + 1] << 8));
  return text;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Stopping at six is enough: the longest valid line has five fields, so a sixth already makes
  // the count checks fail. Two spaces in a row yield an empty field between them.
  while (start < line.size() && fields.size() < 6) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::optional<DWORD> parseDword(std::string_view field) {
  // Ten digits hold the largest DWORD and can't overflow the 64-bit sum, so 4294967295 passes and
  // 4294967296 fails at the range test below.
  if (field.empty() || field.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<DWORD>(v);
}

RegistryKey* parseKeyLine(RegistryHives& hives, const std::vector<std::string_view>& f) {
  if (f.size() != 3) return nullptr;
  std::size_t root = 0;
  while (root < kRootNames.size() && kRootNames[root] != f[1]) ++root;
  if (root == kRootNames.size()) return nullptr;
  const auto path = decodeUtf16Hex(f[2], kRegistryMaxPathChars);
  if (!path) return nullptr;
  const auto parts = splitRegistryPath(*path);
  if (!parts) return nullptr;
  RegistryKey* key = &hives.roots[root];
  // Missing parents are created on the way, and a repeated key line leads to the existing key. The
  // pointer stays valid while more keys are added, because each subkey is held by its own
  // unique_ptr.
  for (const auto& part : *parts) key = &key->addSubkey(part);
  return key;
}

bool parseValueLine(RegistryKey& key, const std::vector<std::string_view>& f) {
  if (f.size() != 5) return false;
  const auto type = parseDword(f[1]);
  const auto name = decodeUtf16Hex(f[2], kRegistryMaxValueNameChars);
  if (!type || !name || !isValidValueName(*name)) return false;
  RegistryValue value{*type, {}};
  if (f[3] == "u") {
    const auto text = decodeUtf16Hex(f[4], kRegistryMaxValueBytes / sizeof(WCHAR));
    if (!text) return false;
    // Each code unit is widened to the platform's WCHAR, so the size in memory may differ from the
    // size in the file.
    value.data.resize(text->size() * sizeof(WCHAR));
    std::memcpy(value.data.data(), text->data(), value.data.size());
  } else if (f[3] == "b") {
    auto bytes = decodeHex(f[4], kRegistryMaxValueBytes);
    if (!bytes) return false;
    value.data = std::move(*bytes);
  } else {
    return false;
  }
  // A later line with the same name, ignoring case, replaces the earlier value.
  key.setValue(*name, std::move(value));
  return true;
}

}  // namespace

std::string formatRegistryFile(const RegistryHives& hives) {
  std::string out(kHeader);
  out += '\n';
  for (std::size_t r = 0; r < kRegistryRootCount; ++r) appendKey(out, kRootNames[r], L"", hives.roots[r]);
  return out;
}

std::optional<RegistryHives> parseRegistryFile(std::string_view text, std::size_t* skippedLines) {
  if (text.size() > kRegistryMaxFileBytes) return std::nullopt;
  std::size_t skipped = 0;
  RegistryHives hives;
  RegistryKey* current = nullptr;
  bool first = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Accepts files saved with CRLF line ends; otherwise the carriage return would spoil the
    // header comparison and the last field.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kHeader) return std::nullopt;
      first = false;
      continue;
    }
    if (line.empty() || line.front() == '#') continue;
    const auto fields = splitFields(line);
    bool ok = false;
    if (fields[0] == "key") {
      // A bad key line sets `current` to null, so the values below it are skipped and counted
      // instead of landing in the previous key.
      current = parseKeyLine(hives, fields);
      ok = current != nullptr;
    } else if (fields[0] == "value" && current) {
      ok = parseValueLine(*current, fields);
    }
    if (!ok) ++skipped;
  }
  // Text without any line never reached the header check.
  if (first) return std::nullopt;
  if (skippedLines) *skippedLines = skipped;
  return hives;
}

}  // namespace platform
