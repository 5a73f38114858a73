// The registry's text form in a machine folder ("registry.txt"):
//
//   qbregistry 1
//   key <root> <path>
//   value <type> <name> <form> <data>
//
// <root> is HKCR, HKCU, HKLM, HKU or HKDD; <path> and <name> are UTF-16LE
// text in hexadecimal ("-" when empty); <type> is the value type in decimal.
// <form> "u" says <data> is WCHAR text stored as UTF-16LE code units, "b"
// that it is the value's bytes as they are. A value belongs to the key line
// above it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "registry/RegistryTree.h"

namespace platform {

inline constexpr std::size_t kRegistryMaxFileBytes = 64 * 1024 * 1024;

std::string formatRegistryFile(const RegistryHives& hives);
// Nullopt when the text does not start with the header or is over the size
// bound. Lines that do not parse are skipped, a key line with the values
// below it; `skippedLines` (may be null) receives their count.
std::optional<RegistryHives> parseRegistryFile(std::string_view text, std::size_t* skippedLines = nullptr);

}  // namespace platform
