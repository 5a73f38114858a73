// A byte-string entry of the hidden area.
#pragma once

#include "storage/HAIniEntry.h"

namespace vorn {

// Value type 3: a uint32 length L, little-endian, then L bytes (not owned).
class CHAIniBinEntry : public CHAIniEntry {
 public:
  CHAIniBinEntry() : CHAIniEntry(nullptr, nullptr, VALUE_BINARY) {}
  CHAIniBinEntry(const char* section, const char* key, const BYTE* data = nullptr, DWORD length = 0)
      : CHAIniEntry(section, key, VALUE_BINARY), m_data(data), m_length(length) {}

  std::unique_ptr<CHAChunk> create() const override;
  const BYTE* getData() const { return m_data; }
  DWORD getLength() const { return m_length; }

 protected:
  BYTE ownValueType() const override { return VALUE_BINARY; }
  ULONGLONG valueSize() const override { return 4ull + m_length; }
  void writeValue(BYTE* at) const override;
  bool readValue(const BYTE* at, std::size_t left) override;
  void assignValue(const CHAIniEntry& other) override;

 private:
  const BYTE* m_data = nullptr;
  DWORD m_length = 0;
};

}  // namespace vorn
