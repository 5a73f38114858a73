// The drive's small state file: one "key=value" a line, keys sorted, "#"
// starts a comment line. Values are single-line text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace sim {

// Every read error and every missing or malformed value throws StateError.
class StateFile {
 public:
  // Files above 16 MiB and lines above 64 KiB are refused.
  static StateFile read(const std::filesystem::path& path);
  // Written to a temporary file and renamed over `path`.
  void write(const std::filesystem::path& path) const;

  void set(const std::string& key, std::string value);
  void setNumber(const std::string& key, std::uint64_t value);
  bool has(const std::string& key) const;
  const std::string& text(const std::string& key) const;
  // Decimal or 0x-prefixed hexadecimal, at most `max`.
  std::uint64_t number(const std::string& key, std::uint64_t max) const;
  bool flag(const std::string& key) const;

 private:
  std::map<std::string, std::string> m_values;
};

}  // namespace sim
