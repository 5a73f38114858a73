/*
 * Translates between notice numbers and window message ids. Windows gives every process of a
 * session the same id for the same name, but the id is known only at run time, hence the map.
 */
#include "discovery/SenderNameMessageMap.h"

#include <string>

namespace vorn {
namespace {

constexpr int NAME_COUNT = 17;

// Made before the program's entry.
[[maybe_unused]] const SenderNameMessageMap& s_registered = SenderNameMessageMap::instance();

}  // namespace

const SenderNameMessageMap& SenderNameMessageMap::instance() {
  static const SenderNameMessageMap map;
  return map;
}

SenderNameMessageMap::SenderNameMessageMap() {
  for (int n = NAME_COUNT; n >= 1; --n) {
    const std::wstring name = L"SDK_SenderName_" + std::to_wstring(n);
    const UINT id = RegisterWindowMessageW(name.c_str());
    // emplace keeps an existing entry, so the higher number would win if two names shared an id.
    if (id != 0) m_numbers.emplace(id, n);
  }
}

int SenderNameMessageMap::number(UINT message) const {
  const auto it = m_numbers.find(message);
  return it == m_numbers.end() ? 0 : it->second;
}

UINT SenderNameMessageMap::message(int number) const {
  for (const auto& [id, n] : m_numbers)
    if (n == number) return id;
  return 0;
}

}  // namespace vorn
