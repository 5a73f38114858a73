// A string entry of the hidden area.
#pragma once

#include "storage/HAIniEntry.h"

namespace vorn {

// Value type 2: UTF-8 text, NUL-terminated (not owned).
class CHAIniStrEntry : public CHAIniEntry {
 public:
  CHAIniStrEntry() : CHAIniEntry(nullptr, nullptr, VALUE_STRING) {}
  CHAIniStrEntry(const char* section, const char* key, const char* value = nullptr)
      : CHAIniEntry(section, key, VALUE_STRING), m_value(value) {}

  std::unique_ptr<CHAChunk> create() const override;
  // Null until set or loaded.
  const char* getValue() const { return m_value; }
  std::size_t getLength() const { return m_length; }

 protected:
  BYTE ownValueType() const override { return VALUE_STRING; }
  ULONGLONG valueSize() const override;
  void writeValue(BYTE* at) const override;
  bool readValue(const BYTE* at, std::size_t left) override;
  void assignValue(const CHAIniEntry& other) override;

 private:
  const char* m_value = nullptr;
  std::size_t m_length = 0;
};

}  // namespace vorn
