// An integer entry of the hidden area.
#pragma once

#include "storage/HAIniEntry.h"

namespace vorn {

// Value type 1: an int32, little-endian.
class CHAIniIntEntry : public CHAIniEntry {
 public:
  // The value type is set even without names, so as a query this matches no stored entry of types
  // 1 to 3.
  CHAIniIntEntry() : CHAIniEntry(nullptr, nullptr, VALUE_INT) {}
  CHAIniIntEntry(const char* section, const char* key, int value = 0)
      : CHAIniEntry(section, key, VALUE_INT), m_value(value) {}

  std::unique_ptr<CHAChunk> create() const override;
  int getValue() const { return m_value; }

 protected:
  // load() calls readValue only when the stored type equals this one; for other types m_value
  // keeps its earlier value.
  BYTE ownValueType() const override { return VALUE_INT; }
  ULONGLONG valueSize() const override { return 4; }
  void writeValue(BYTE* at) const override;
  bool readValue(const BYTE* at, std::size_t left) override;
  void assignValue(const CHAIniEntry& other) override;

 private:
  int m_value = 0;
};

}  // namespace vorn
