// The older family's encrypted token as a whole-page hidden-area item.
#pragma once

#include <memory>
#include <windows.h>

#include "storage/HAActiveChunk.h"
#include "vorn/SecureBuffer.h"

namespace vorn {

// A token (its stored, enciphered form) and its id, on a page that the index
// lists with the id. Its own page read and page write are not supported
// (501), so a token is never found and never written; the placement around
// them still runs. The token bytes are wiped with the object. Not
// thread-safe.
class CHAEncCookie : public CHAActiveChunk {
 public:
  static constexpr DWORD TOKEN_SIZE = 63;
  static constexpr DWORD EXPORT_SIZE = 64;
  using Export = TSecureArray<BYTE, EXPORT_SIZE>;

  // `token`: TOKEN_SIZE bytes.
  CHAEncCookie(const BYTE* token, DWORD id);
  // Zero token bytes.
  explicit CHAEncCookie(DWORD id = 0) : m_id(id) {}

  // No header of its own: with `flushNow` the range goes back to its pages.
  STATUS writeHeader(bool flushNow) override;
  // Nothing to read: true.
  bool load() override { return true; }
  // A token of id 0.
  std::unique_ptr<CHAChunk> create() const override;
  // One whole data area.
  DWORD getSize() const override;
  STATUS readWholePage(CHAPageMgr& mgr, WORD page) override;
  STATUS writeWholePage(CHAPageMgr& mgr, WORD page, bool flushNow) override;
  DWORD getId() const override { return m_id; }

  // The token bytes and a closing zero.
  Export exportToken() const;

 private:
  DWORD m_id;
  TSecureArray<BYTE, TOKEN_SIZE> m_token{};
};

}  // namespace vorn
