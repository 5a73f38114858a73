// An 8.3 name as a FAT directory entry stores it: eleven bytes of the OEM
// code page, the base padded to 8 and the extension to 3 with spaces.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class FatShortName {
 public:
  using Bytes = std::array<std::uint8_t, 11>;

  // Case flags of an entry (its NT byte): base or extension shown in lower case.
  static constexpr std::uint8_t kLowerBase = 0x08;
  static constexpr std::uint8_t kLowerExtension = 0x10;

  FatShortName() { m_bytes.fill(' '); }
  explicit FatShortName(const Bytes& bytes) : m_bytes(bytes) {}
  static FatShortName of(std::string_view base, std::string_view extension);

  const Bytes& bytes() const { return m_bytes; }
  bool operator==(const FatShortName&) const = default;

  // The name Windows shows for an entry without a long name: "BASE.EXT",
  // with the parts the flags name in lower case.
  std::wstring display(std::uint8_t caseFlags) const;
  // The eleven bytes as a volume label, without trailing spaces.
  std::wstring label() const;
  // The checksum long-name entries carry of the short entry they belong to.
  std::uint8_t checksum() const;

  // What a new entry named `name` stores: the short name, the case flags,
  // and whether a long name is needed as well. `taken` tells whether another
  // entry of the folder has a short name already; a name that is not a plain
  // 8.3 name gets a numeric tail ("LONGNA~1.TXT" to "~4", then "LO1A2B~1.TXT"
  // with hex digits from the name). Nothing when every candidate is taken.
  struct Choice;
  static std::optional<Choice> choose(std::wstring_view name, const std::function<bool(const FatShortName&)>& taken);

 private:
  Bytes m_bytes;
};

struct FatShortName::Choice {
  FatShortName name;
  std::uint8_t caseFlags = 0;
  bool needsLongName = false;
};

}  // namespace platform
