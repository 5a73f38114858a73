/*
 * Remembers drives by the mere existence of a registry key; no values are written. markPath turns
 * a record into a path, and insert, find and remove work on that path under a given root. The
 * device methods first choose the root by privilege O, so marks made with and without it lie in
 * different hives.
 */
#include "discovery/RegistryHandler.h"

#include <cstdio>

#include "core/DeviceParams.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"

namespace vorn {
namespace {

// Longest key name the registry takes.
constexpr std::size_t MAX_KEY_NAME = 255;

// A backslash would split the text into several keys. Empty text passes: markPath refuses an empty
// serial itself and leaves out an empty description.
bool isKeyName(const std::wstring& text) {
  if (text.size() > MAX_KEY_NAME) return false;
  for (const wchar_t c : text)
    if (c == L'\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// No leading zeros: 0x0A1B gives "a1b". The cast to DWORD keeps a negative value to eight digits,
// -1 giving "ffffffff", which fits the buffer.
std::wstring hex(LONG value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%lx", static_cast<unsigned long>(static_cast<DWORD>(value)));
  return text;
}

// The key opens (and is closed again).
bool opens(HKEY root, const std::wstring& path) {
  // MAXIMUM_ALLOWED asks for whatever rights the account has, so a mark that may only be read is
  // still found.
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, MAXIMUM_ALLOWED, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

struct MarkPlace {
  HKEY root;
  std::wstring base;
};

MarkPlace placeOfProcess() {
  if (TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O))
    return {HKEY_LOCAL_MACHINE, L"SOFTWARE\\"};
  return {HKEY_CURRENT_USER, L"Software\\"};
}

void checkTexts(const CDeviceParams& record) {
  if (!record.vendorString()) KavAssertFailed("params.vendorString() && params.serialNumber()", __FILE__, __LINE__);
}

}  // namespace

std::optional<std::wstring> CRegistryHandler::markPath(const CDeviceParams& record, const std::wstring& base) {
  const std::wstring& serial = record.serialNumber();
  const std::wstring& description = record.getDescription();
  if (serial.empty() || !isKeyName(serial) || !isKeyName(description)) return std::nullopt;
  // With base "B", vendor 0x0A1B, serial "S1", product 0x1600, interface types 2 and no
  // description the path is "B\a1b\S1\1600\2"; a description becomes a further key below it.
  std::wstring path = base + L"\\" + hex(record.getVendorID()) + L"\\" + serial + L"\\" + hex(record.getProductID()) +
                      L"\\" + std::to_wstring(record.interfaceTypes());
  if (!description.empty()) path += L"\\" + description;
  return path;
}

bool CRegistryHandler::insert(const CDeviceParams& record, HKEY root, const std::wstring& base) {
  const auto path = markPath(record, base);
  if (!path) return false;
  HKEY key = nullptr;
  DWORD disposition = 0;
  bool inserted = false;
  // Creates the missing parent keys as well. An existing key is opened and counts as inserted, so
  // a repeated call also returns true.
  if (RegCreateKeyExW(root, path->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr, &key,
                      &disposition) == ERROR_SUCCESS) {
    kav_assert(disposition == REG_CREATED_NEW_KEY || disposition == REG_OPENED_EXISTING_KEY);
    inserted = disposition == REG_CREATED_NEW_KEY || disposition == REG_OPENED_EXISTING_KEY;
    RegCloseKey(key);
  }
  VORN_LOG(LOG_DEBUG, "CRegistryHandler::insert - %s was %s", path->c_str(), inserted ? L"inserted" : L"NOT inserted");
  return inserted;
}

bool CRegistryHandler::find(const CDeviceParams& record, HKEY root, const std::wstring& base) {
  const auto path = markPath(record, base);
  if (!path || !opens(root, *path)) return false;
  VORN_LOG(LOG_DEBUG, "CRegistryHandler::find - %s was found", path->c_str());
  return true;
}

bool CRegistryHandler::remove(const CDeviceParams& record, HKEY root, const std::wstring& base) {
  const auto path = markPath(record, base);
  // RegDeleteKeyW takes the last key only and refuses one that has subkeys; the serial and vendor
  // keys above it remain.
  return path && opens(root, *path) && RegDeleteKeyW(root, path->c_str()) == ERROR_SUCCESS;
}

bool CRegistryHandler::isDeviceSeen(const CDeviceParams& record) {
  checkTexts(record);
  if (record.serialNumber().empty()) return false;
  const MarkPlace place = placeOfProcess();
  return find(record, place.root, place.base);
}

bool CRegistryHandler::markDeviceSeen(const CDeviceParams& record) {
  checkTexts(record);
  if (record.serialNumber().empty()) return false;
  const MarkPlace place = placeOfProcess();
  // Looking first means a drive already marked needs no create call.
  return find(record, place.root, place.base) || insert(record, place.root, place.base);
}

bool CRegistryHandler::forgetDevice(const CDeviceParams& record) {
  checkTexts(record);
  // Stricter than the other two methods: a null or empty vendor text ends the call here, although
  // the path does not contain it.
  if (!record.vendorString() || !*record.vendorString() || record.serialNumber().empty()) return false;
  const MarkPlace place = placeOfProcess();
  return remove(record, place.root, place.base);
}

}  // namespace vorn
