// The chunks of the hidden area's stream.
#pragma once

#include <memory>
#include <windows.h>

#include "vorn/Status.h"

namespace vorn {

class CHAChunkPosition;
class CHAIniEntry;
class CHAPageMgr;

// A typed, variable-length piece of the stream: a 4-byte little-endian
// header (type in bits 28-31, size with the header in bits 0-27) and its
// payload. The position is shared between copies (a walked chunk and its
// copy in the free list work on the same place). Not thread-safe.
class CHAChunk {
 public:
  static constexpr DWORD HA_CHUNKID_ACTIVE = 0;  // a whole-page item
  static constexpr DWORD HA_CHUNKID_EMPTY = 1;   // free space
  static constexpr DWORD HA_CHUNKID_INI = 2;     // an ini-style entry
  static constexpr DWORD HEADER_SIZE = 4;
  static constexpr DWORD MAX_SIZE = 0x0FFFFFFF;

  explicit CHAChunk(DWORD type);
  virtual ~CHAChunk();
  CHAChunk(const CHAChunk&) = default;
  CHAChunk& operator=(const CHAChunk&) = default;

  // Stores the header word at the range's first byte; with `flushNow` puts
  // the range back into its pages (modified, not written). 200 when the
  // range cannot be gathered.
  virtual STATUS writeHeader(bool flushNow);
  // Gathers the whole chunk: whether its bytes can be had.
  virtual bool load();
  virtual std::unique_ptr<CHAChunk> create() const = 0;
  // The size the chunk needs: the header alone here.
  virtual DWORD getSize() const;
  // The bytes after the header; null when they cannot be had.
  virtual BYTE* getPayload();
  // Same chunk type.
  virtual bool compare(const CHAChunk& other) const;
  virtual bool matches(const CHAChunk& other) const;
  virtual bool differs(const CHAChunk& other) const;
  // Takes the other's size (keeping its own type) and its position.
  virtual void assign(const CHAChunk& other);
  // This chunk as an ini-style entry, or null: the class check of every
  // comparison a walk makes, without a dynamic_cast.
  virtual const CHAIniEntry* asIniEntry() const { return nullptr; }

  DWORD get_type() const { return m_header >> 28; }
  DWORD get_size() const { return m_header & MAX_SIZE; }
  void set_type(DWORD type) { m_header = (m_header & MAX_SIZE) | (type << 28); }
  void set_size(DWORD size) { m_header = (m_header & ~MAX_SIZE) | (size & MAX_SIZE); }
  DWORD getHeader() const { return m_header; }
  void setHeader(DWORD header) { m_header = header; }

  CHAChunkPosition* getPosition() const { return m_pPosition.get(); }
  const std::shared_ptr<CHAChunkPosition>& getSharedPosition() const { return m_pPosition; }
  void setPosition(std::shared_ptr<CHAChunkPosition> position) { m_pPosition = std::move(position); }

 private:
  DWORD m_header;
  std::shared_ptr<CHAChunkPosition> m_pPosition;
};

}  // namespace vorn
