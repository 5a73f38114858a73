/*
 * Keeps strings, dialogs, bitmaps and icons by id and then by language, and answers a lookup with
 * the closest language present. The add methods fill the maps, and an entry with the same id and
 * language is overwritten. The four lookups go through find(), which gathers the languages stored
 * under an id and lets chooseLanguage() pick one. They return pointers into the table, so clear()
 * must not run while a caller still uses one.
 */
#include "platform/ResourceTable.h"

#include <algorithm>

#include "win/Resources.h"

namespace platform {

ResourceTable& ResourceTable::program() {
  static ResourceTable table;
  return table;
}

void ResourceTable::addString(WORD language, UINT id, std::wstring text) {
  m_strings[id][language] = std::move(text);
}

void ResourceTable::addDialog(WORD language, UINT id, DialogTemplate dialog) {
  m_dialogs[id][language] = std::move(dialog);
}

void ResourceTable::addBitmap(WORD language, UINT id, ImageResource bitmap) {
  m_bitmaps[id][language] = std::move(bitmap);
}

void ResourceTable::addIcon(WORD language, UINT id, ImageResource icon) { m_icons[id][language] = std::move(icon); }

void ResourceTable::setVersion(FileVersionResource version) { m_version = std::move(version); }

void ResourceTable::clear() {
  m_strings.clear();
  m_dialogs.clear();
  m_bitmaps.clear();
  m_icons.clear();
  m_version.reset();
}

// `present` must not be empty, as the last fallback dereferences min_element. For a wanted 0x0C07
// with 0x0407 and 0x0807 present, 0x0407 wins: same primary language, default sublanguage.
WORD ResourceTable::chooseLanguage(const std::vector<WORD>& present, WORD wanted) {
  const auto has = [&](WORD language) { return std::find(present.begin(), present.end(), language) != present.end(); };
  if (has(wanted)) return wanted;
  const WORD primary = PRIMARYLANGID(wanted);
  if (const WORD preferred = MAKELANGID(primary, SUBLANG_DEFAULT); primary != LANG_NEUTRAL && has(preferred))
    return preferred;
  // Lowest id of the same primary language: a wanted 0x0C07 with 0x1007 and 0x0807 present gives
  // 0x0807. `found` is kept apart from `best` because 0 is itself a possible language id.
  WORD best = 0;
  bool found = false;
  for (WORD language : present) {
    if (PRIMARYLANGID(language) == primary && (!found || language < best)) {
      best = language;
      found = true;
    }
  }
  if (found) return best;
  if (has(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL))) return MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  if (has(0x0409)) return 0x0409;
  return *std::min_element(present.begin(), present.end());
}

template <class T>
const T* ResourceTable::find(const ByLanguage<T>& resources, UINT id, WORD language) {
  const auto it = resources.find(id);
  // The empty check upholds chooseLanguage()'s precondition.
  if (it == resources.end() || it->second.empty()) return nullptr;
  std::vector<WORD> present;
  for (const auto& entry : it->second) present.push_back(entry.first);
  return &it->second.at(chooseLanguage(present, language));
}

template <class T>
std::vector<UINT> ResourceTable::ids(const ByLanguage<T>& resources) {
  std::vector<UINT> ids;
  for (const auto& entry : resources) ids.push_back(entry.first);
  return ids;
}

std::vector<UINT> ResourceTable::stringIds() const { return ids(m_strings); }
std::vector<UINT> ResourceTable::dialogIds() const { return ids(m_dialogs); }

const std::wstring* ResourceTable::string(UINT id, WORD language) const { return find(m_strings, id, language); }
const DialogTemplate* ResourceTable::dialog(UINT id, WORD language) const { return find(m_dialogs, id, language); }
const ImageResource* ResourceTable::bitmap(UINT id, WORD language) const { return find(m_bitmaps, id, language); }
const ImageResource* ResourceTable::icon(UINT id, WORD language) const { return find(m_icons, id, language); }

}  // namespace platform
