// The header block of one response as it arrives, line by line, bounded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

class ResponseHeaders {
 public:
  static constexpr std::size_t kLimit = 64 * 1024;

  enum class Added { More, Complete, Malformed, TooLarge };
  // One line with or without its CR LF; the first is the status line, an
  // empty one ends the block.
  Added add(std::string_view line);
  void clear();

  bool complete() const { return m_complete; }
  unsigned status() const { return m_status; }
  const std::string& version() const { return m_version; }
  const std::string& statusText() const { return m_statusText; }
  // The first header of that name (any case), its value trimmed.
  std::optional<std::string> find(std::string_view name) const;
  // Every line ending in CR LF, then an empty line.
  const std::string& raw() const { return m_raw; }

 private:
  std::string m_raw;
  std::string m_version;
  std::string m_statusText;
  unsigned m_status = 0;
  bool m_complete = false;
};

}  // namespace platform::net
