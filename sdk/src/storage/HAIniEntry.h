// The hidden area's ini-style entries: a named value in a chunk of type 2.
#pragma once

#include <cstddef>
#include <memory>
#include <windows.h>

#include "storage/HAChunk.h"

namespace vorn {

// An entry, or a query for entries: after the chunk header come the value
// type (1 integer, 2 string, 3 byte string; 0, any type, only in queries),
// the section and the key (UTF-8, each NUL-terminated; no key is a single
// NUL) and the value. The names point to the caller's text (writing,
// querying) or into the chunk's gathered bytes (after load); they are not
// owned. This class carries no value: it serves as query, for deletions
// and dumps; the typed forms derive from it.
class CHAIniEntry : public CHAChunk {
 public:
  enum ValueType : BYTE { VALUE_ANY = 0, VALUE_INT = 1, VALUE_STRING = 2, VALUE_BINARY = 3 };

  // A query without names that matches every entry.
  CHAIniEntry();
  // `key` may be null.
  CHAIniEntry(const char* section, const char* key, BYTE valueType = VALUE_ANY);

  // Type 2; the header and the whole payload, put back with `flushNow`. 200
  // when the chunk's bytes cannot be had or the chunk is shorter than the
  // entry.
  STATUS writeHeader(bool flushNow) override;
  // Reads the value type and names, and, when the stored type is this
  // class's, the value. False when the bytes cannot be had or the entry does
  // not fit its chunk (a name without NUL, a value past the end).
  bool load() override;
  std::unique_ptr<CHAChunk> create() const override;
  // 4 + 1 + s + 1 + k + 1 + the value's size; 0xFFFFFFFF when that does not
  // fit 32 bits.
  DWORD getSize() const override;
  // The value's first byte (past the key); null when the entry cannot be
  // loaded.
  BYTE* getPayload() override;
  // The matching rule, this entry stored and `other` the query: with no
  // section on either side (and any type) the chunk types decide, with no
  // key the sections; else keys, sections and value types (or any type)
  // must all be equal. Names byte for byte.
  bool compare(const CHAChunk& other) const override;
  bool matches(const CHAChunk& other) const override;
  bool differs(const CHAChunk& other) const override;
  // The chunk's size and place, and the names and value of an entry of the
  // same class.
  void assign(const CHAChunk& other) override;
  const CHAIniEntry* asIniEntry() const override { return this; }

  const char* getSection() const { return m_section; }
  const char* getKey() const { return m_key; }
  BYTE getValueType() const { return m_valueType; }

 protected:
  // The value type of the class's values (0: none).
  virtual BYTE ownValueType() const { return VALUE_ANY; }
  virtual ULONGLONG valueSize() const { return 0; }
  virtual void writeValue(BYTE*) const {}
  // Takes the value from `at`, with `left` bytes of the chunk after it;
  // false when it does not fit.
  virtual bool readValue(const BYTE*, std::size_t) { return true; }
  virtual void assignValue(const CHAIniEntry&) {}

 private:
  ULONGLONG namesSize() const;

  const char* m_section = nullptr;
  const char* m_key = nullptr;
  BYTE m_valueType = VALUE_ANY;
};

}  // namespace vorn
