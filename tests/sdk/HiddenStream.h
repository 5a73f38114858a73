// The hidden area's chunk stream as the tests lay it out and read it back,
// independently of the SDK: the data areas of the unlisted data pages in
// page order, 4-byte headers (type << 28 | size).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>
#include <windows.h>

#include "HiddenAreaFixture.h"

namespace hatest {

struct StreamChunk {
  std::size_t at;  // stream offset
  DWORD type;
  DWORD size;
};

class Stream {
 public:
  static constexpr std::size_t kDataArea = 508;

  // The stream over data pages 1 .. sdkPages - 1, skipping `listed`.
  explicit Stream(std::uint32_t sdkPages, std::set<std::uint16_t> listed = {}) : m_listed(std::move(listed)) {
    for (std::uint16_t n = 1; n < sdkPages; ++n)
      if (!m_listed.count(n)) m_pages.push_back(n);
    m_bytes.assign(m_pages.size() * kDataArea, 0);
  }

  std::size_t size() const { return m_bytes.size(); }
  std::size_t at() const { return m_at; }
  Bytes& bytes() { return m_bytes; }

  Stream& chunk(DWORD type, DWORD size, const Bytes& payload = {}) {
    put32(m_at, type << 28 | size);
    std::copy(payload.begin(), payload.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at + 4));
    m_at += size;
    return *this;
  }
  Stream& free(DWORD size) { return chunk(1, size); }
  Stream& entry(const Bytes& payload) { return chunk(2, static_cast<DWORD>(payload.size() + 4), payload); }
  // A free chunk over the rest of the stream.
  Stream& rest() { return free(static_cast<DWORD>(m_bytes.size() - m_at)); }

  // Written over the drive's data pages with `dataType`.
  void write(sim::Drive& drive, DWORD dataType) const {
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
      Bytes data(m_bytes.begin() + static_cast<std::ptrdiff_t>(i * kDataArea),
                 m_bytes.begin() + static_cast<std::ptrdiff_t>((i + 1) * kDataArea));
      drive.setHiddenPage(m_pages[i], page(dataType, data));
    }
  }
  // Read back from the drive.
  void read(const sim::Drive& drive) {
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
      const Bytes p = drive.hiddenPage(m_pages[i]);
      std::copy(p.begin() + 4, p.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(i * kDataArea));
    }
  }

  // The chunks from the start to a size below 4 or the end.
  std::vector<StreamChunk> chunks() const {
    std::vector<StreamChunk> out;
    for (std::size_t at = 0; at + 4 <= m_bytes.size();) {
      const DWORD header = get32(at);
      const DWORD size = header & 0x0FFFFFFF;
      if (size < 4 || at + size > m_bytes.size()) break;
      out.push_back({at, header >> 28, size});
      at += size;
    }
    return out;
  }

  DWORD get32(std::size_t at) const {
    return static_cast<DWORD>(m_bytes[at]) | static_cast<DWORD>(m_bytes[at + 1]) << 8 |
           static_cast<DWORD>(m_bytes[at + 2]) << 16 | static_cast<DWORD>(m_bytes[at + 3]) << 24;
  }
  void put32(std::size_t at, DWORD value) {
    for (int i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }

 private:
  std::set<std::uint16_t> m_listed;
  std::vector<std::uint16_t> m_pages;
  Bytes m_bytes;
  std::size_t m_at = 0;
};

// Entry payloads: value type, section, NUL, key, NUL, value.
inline Bytes names(BYTE type, const std::string& section, const std::string& key) {
  Bytes out{type};
  out.insert(out.end(), section.begin(), section.end());
  out.push_back(0);
  out.insert(out.end(), key.begin(), key.end());
  out.push_back(0);
  return out;
}

inline Bytes intEntry(const std::string& section, const std::string& key, int value) {
  Bytes out = names(1, section, key);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<DWORD>(value) >> (8 * i)));
  return out;
}

inline Bytes binEntry(const std::string& section, const std::string& key, const Bytes& value) {
  Bytes out = names(3, section, key);
  const auto length = static_cast<DWORD>(value.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

}  // namespace hatest
