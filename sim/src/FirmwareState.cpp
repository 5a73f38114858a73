#include "sim/FirmwareState.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "StateFile.h"
#include "sim/StateError.h"

namespace sim {

namespace {

std::string hexOf(const std::array<std::uint8_t, kHiddenPasswordSize>& bytes) {
  std::string text;
  char pair[3];
  for (const std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

std::array<std::uint8_t, kHiddenPasswordSize> bytesOf(const StateFile& file, const std::string& key) {
  const std::string& text = file.text(key);
  std::array<std::uint8_t, kHiddenPasswordSize> bytes{};
  if (text.size() != 2 * kHiddenPasswordSize) throw StateError("bad value for " + key + ": " + text);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned value = 0;
    int used = 0;
    const std::string pair = text.substr(2 * i, 2);
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])) ||
        std::sscanf(pair.c_str(), "%2x%n", &value, &used) != 1 || used != 2)
      throw StateError("bad value for " + key + ": " + text);
    bytes[i] = static_cast<std::uint8_t>(value);
  }
  return bytes;
}

void savePassword(const HiddenPassword& password, const std::string& key, StateFile& file) {
  file.setNumber(key + ".value", password.value);
  file.set(key + ".bytes", hexOf(password.bytes));
}

HiddenPassword loadPassword(const StateFile& file, const std::string& key) {
  return {static_cast<std::uint16_t>(file.number(key + ".value", 0xFFFF)), bytesOf(file, key + ".bytes")};
}

}  // namespace

bool HiddenPassword::isSet() const {
  return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
}

std::uint32_t FirmwareState::hiddenPageCount() const {
  return hiddenPages ? static_cast<std::uint32_t>(hiddenPages->size() / kHiddenPageSize) : 0;
}

bool FirmwareState::readHiddenPage(std::uint32_t page, std::span<std::uint8_t> out) const {
  if (page >= hiddenPageCount() || refusedHiddenPages.count(static_cast<std::uint16_t>(page)) ||
      out.size() != kHiddenPageSize)
    return false;
  return hiddenPages->read(std::uint64_t{page} * kHiddenPageSize, out);
}

bool FirmwareState::writeHiddenPage(std::uint32_t page, std::span<const std::uint8_t> in) {
  if (page >= hiddenPageCount() || refusedHiddenPages.count(static_cast<std::uint16_t>(page)) ||
      in.size() != kHiddenPageSize)
    return false;
  return hiddenPages->write(std::uint64_t{page} * kHiddenPageSize, in);
}

void FirmwareState::save(StateFile& file) const {
  file.setNumber("firmware.lastError", lastError);
  savePassword(hiddenWritePassword, "firmware.hiddenWritePassword", file);
  savePassword(hiddenReadPassword, "firmware.hiddenReadPassword", file);
}

void FirmwareState::load(const StateFile& file) {
  lastError = static_cast<std::uint32_t>(file.number("firmware.lastError", 0xFFFFFFFF));
  hiddenWritePassword = loadPassword(file, "firmware.hiddenWritePassword");
  hiddenReadPassword = loadPassword(file, "firmware.hiddenReadPassword");
}

}  // namespace sim
